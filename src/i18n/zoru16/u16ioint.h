/* Internal helpers shared by the UTF-16 stream readers and the scan engine. */
#ifndef U16IOINT_H
#define U16IOINT_H

#include <stdio.h>

#include "zortypes.h"

/* One character read from f without locking, with every byte it consumed. */
struct U16RawChar {
  int c;                   /* code point, '#' when invalid, -1 at end of file or error */
  int err;                 /* 84 when the bytes were invalid */
  int nraw;                /* bytes consumed */
  unsigned char raw[4];    /* those bytes */
};

U16RawChar u16ReadRaw(FILE* f);
/* Puts the bytes of ch back in front of the stream, last byte first. */
void u16Unread(FILE* f, const U16RawChar& ch);
/* One unit of fgetcU16 without taking the lock: a character above U+FFFF
 * gives U+FFFD; errors are reported under the rate limit. */
int u16GetcNolock(FILE* f, U16RawChar* ch);

#endif
