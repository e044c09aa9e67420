// One call of the code-page converter into an output of a given room, with
// a guard byte behind the room that must stay untouched; the conversion
// tests build their cases on it.
#ifndef RSCPCALL_H
#define RSCPCALL_H

#include <gtest/gtest.h>

#include <string>

#include "rscpc.h"

struct ConvOut {
  int rc;
  std::string out;
  size_t consumed;
};

inline ConvOut convertOnce(rscpCObj_t& c, const std::string& in, size_t room)
{
  std::string src(in), dst(room + 1, '\x5a');
  char* i = src.data();
  char* o = dst.data();
  int rc = rscpCConvert(&c, &o, dst.data() + room, &i, src.data() + src.size());
  EXPECT_EQ(dst[room], '\x5a') << "wrote past the output end";
  return {rc, dst.substr(0, (size_t)(o - dst.data())), (size_t)(i - src.data())};
}

#endif
