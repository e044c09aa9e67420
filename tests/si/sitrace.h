// Test helper for the socket layer's trace: the exact error line a call of
// the layer writes, stamped with the file and line of the call in the
// sources, and a search for one whole line in a captured trace.
#ifndef ZOR_TESTS_SI_SITRACE_H
#define ZOR_TESTS_SI_SITRACE_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "srcdir.h"

// "*** ERROR => text [file   line]" where line is the line of src/si/<file>.cpp
// that holds call (a piece of the trace call found once in that file).
inline std::string SiErrorLine(const std::string& text, const std::string& file, const std::string& call) {
  std::ifstream in(ZorSourceDir() + "/src/si/" + file + ".cpp");
  std::string l;
  int no = 0, at = 0, hits = 0;
  while (std::getline(in, l)) {
    ++no;
    if (l.find(call) != std::string::npos) {
      at = no;
      ++hits;
    }
  }
  EXPECT_EQ(1, hits) << call << " in " << file;
  char stamp[64];
  snprintf(stamp, sizeof stamp, " [%-12.12s %d]", file.c_str(), at);
  return "*** ERROR => " + text + stamp;
}

inline bool SiHasLine(const std::string& t, const std::string& line) {
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

#endif
