// Test helper: the process trace (tf, ct_level) redirected into a temporary
// file for the life of the object, read back as one string.
#ifndef ZOR_TESTS_TRACECAPTURE_H
#define ZOR_TESTS_TRACECAPTURE_H

#include <stdio.h>

#include <string>

#include "dptrc.h"
#include "teststream.h"

class TraceCapture {
 public:
  explicit TraceCapture(int level) : file_(tmpfile()), oldTf_(tf), oldLevel_(ct_level) {
    tf = file_;
    ct_level = level;
  }
  ~TraceCapture() {
    tf = oldTf_;
    ct_level = oldLevel_;
    fclose(file_);
  }
  std::string Text() {
    std::string out = ReadAll(file_);
    fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  FILE* file_;
  CTrcHandle oldTf_;
  int oldLevel_;
};

#endif
