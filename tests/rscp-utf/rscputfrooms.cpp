// Streams standard input through one converter object of the UTF family,
// once for each room of a list:
//   rscputfrooms FROM TO ROOMS CTRL
// ROOMS is a comma-separated list of output rooms in bytes per call (0: one
// call with room for all of it); the input cursor is kept from call to call
// while a call answers 32 and moves a cursor. Misses are substituted, broken
// input like a miss; CTRL 0 leaves control codes illegal (each one
// substituted), 1 converts them. For each room standard output gets a line
// "rc=R in=N out=L" (the last call's result, the input bytes taken, the
// output bytes) and then the L bytes. Exit code 2 on a set-up failure or a
// call that wrote past its room.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rscpapi.h"
#include "rscpc.h"

int main(int argc, char** argv)
{
  if (argc != 5) {
    fprintf(stderr, "usage: rscputfrooms FROM TO ROOMS CTRL\n");
    return 2;
  }
  std::string in;
  char buf[65536];
  for (ssize_t n; (n = read(0, buf, sizeof buf)) > 0;)
    in.append(buf, (size_t)n);
  if (rscpi_init(-1) != 0)
    return 2;
  rscpCObj_t c;
  int rc = rscpCInit(&c, argv[1], argv[2], rscpmiss_substitute, rscpbroken_like_miss, rscpfill_never);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&c, atoi(argv[4]));
  if (rc == 0)
    rc = rscpCActivate(&c);
  if (rc != 0) {
    fprintf(stderr, "set-up rc=%d\n", rc);
    return 2;
  }
  // Input in memory aligned for any unit width; a guard byte behind the room.
  std::vector<uint32_t> src(in.size() / 4 + 1);
  memcpy(src.data(), in.data(), in.size());
  for (const char* r = argv[3]; *r != '\0';) {
    char* next = nullptr;
    const long asked = strtol(r, &next, 10);
    r = *next == ',' ? next + 1 : next;
    const size_t room = asked > 0 ? (size_t)asked : in.size() * 4 + 16;
    std::vector<char> dst(room + 1);
    char* i = (char*)src.data();
    char* const e = i + in.size();
    std::string out;
    rscpCResetState(&c);
    rc = RSCPETOOLONG;
    /* Every call moves a cursor or ends the run: bounded by the bytes. */
    for (size_t calls = 0; rc == RSCPETOOLONG && calls < 4 * in.size() + 64; ++calls) {
      dst[room] = '\x5a';
      char* o = dst.data();
      char* const before = i;
      rc = rscpCConvert(&c, &o, dst.data() + room, &i, e);
      if (dst[room] != '\x5a') {
        fprintf(stderr, "overrun\n");
        return 2;
      }
      out.append(dst.data(), (size_t)(o - dst.data()));
      if (rc == RSCPETOOLONG && i == before && o == dst.data())
        break;
    }
    printf("rc=%d in=%ld out=%zu\n", rc, (long)(i - (char*)src.data()), out.size());
    fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
