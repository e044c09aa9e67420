/* Packed form of the built-in byte maps and of the Unicode map rows, and
 * their unpacking into the row arrays that the map descriptors point to. */
#ifndef RSCPF5MB_H
#define RSCPF5MB_H

#include "rscpf5.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A byte map kept packed until first use. The row arrays of `desc` stay
 * NULL until rscpF5MbUnpack has run.
 * Streams (printable digits, see rscpf5mb.cpp): 0 single-byte rows,
 * 1 double-byte rows not taken from the base, 2 rows of three bytes,
 * 3 rows of four bytes; `n` gives the rows of each stream. `take` selects
 * double-byte rows of `base` by alternating run lengths (taken, skipped,
 * taken, ...). */
typedef struct RscpF5PackedMap {
  RscpF5MapDesc desc;
  const char* packed[4];
  unsigned n[4];
  struct RscpF5PackedMap* base;
  const char* take;
  int ready;
} RscpF5PackedMap;

/* Fills the row arrays of the map (and of its base) once; thread-safe.
 * When memory runs out the map stays unready (`ready` 0, rows NULL) and is
 * unpacked at a later call. */
void rscpF5MbUnpack(RscpF5PackedMap* map);

/* Builds once the 5-byte Unicode map rows: numbers 1-255 for U+0001-U+00FF,
 * then `extraCount` numbers whose scalar values the packed runs give, then
 * the closing zero row; NULL when memory runs out (a later call builds). */
const unsigned char* rscpF5MbUnicodeRows(const char* extraPacked, unsigned extraCount);

/* The same rows as runs: `run` gets the first number, the first scalar
 * value and the length of each run of consecutive numbers with consecutive
 * values, in number order; a nonzero result of `run` ends the walk and is
 * returned. */
int rscpF5MbUnicodeRuns(const char* extraPacked, unsigned extraCount, RscpF5MapRun run, void* arg);

/* Decodes one number of a packed stream and advances the cursor; answers
 * -1 at a malformed or ended stream. */
long rscpF5MbNumber(const char** cursor);

#ifdef __cplusplus
}
#endif

#endif
