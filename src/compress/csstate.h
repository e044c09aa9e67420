/* State block of a handle slot, shared by the parts of the Cs library.
 * Not for users of the library: they see only cslib.h. */
#ifndef CSSTATE_H
#define CSSTATE_H

#include "cslib.h"
#include "cslzh.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for the LZC encoder and decoder state (the LZC code keeps its own
 * record type there and checks that it fits). */
#define CS_LZC_AREA (256 * 1024)

typedef struct CsState {
  int option_word;      /* compress: option & 0x0E; decompress: header byte 4 & 0x0F */
  int last_rc;          /* last result of the slot */
  int handle;           /* handle of the slot */
  int stream;           /* kind of the running stream: CS_STREAM_* */

  /* segment-CRC and debug path */
  CsCrcAccumulator* crc_orig;   /* original data */
  CsCrcAccumulator* crc_compr;  /* compressed data */
  ZOR_RAW* segbuf;              /* segment buffer */
  int segfill;                  /* fill count of the segment buffer */
  int segword;                  /* pending result (compress) / expected CRC (decompress) */

  union {
    LzhEncoder enc;
    LzhDecoder dec;
    alignas(16) unsigned char lzc[CS_LZC_AREA];
  } m;
} CsState;

/* Kinds of stream a slot runs; a continuation call must meet the kind its
 * starting call set up, else the method state is not its own. */
#define CS_STREAM_NONE 0
#define CS_STREAM_COMPR 1
#define CS_STREAM_DECOMPR 2

/* Runs the method that the slot's option word names on one piece:
 * -21 when it names no method, -81 for a continuation call on a slot whose
 * last successful start was not of this direction. */
int CsMethodCompress(CsState* st, int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                     int outsize, CsOption option, int* bytes_read, int* bytes_written);
int CsMethodDecompress(CsState* st, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                       CsOption option, int* bytes_read, int* bytes_written);

/* Rules after every call: -3 for an LZH call without input that would again
 * wait for input, -2 for a call without output space after a 2; otherwise
 * the result becomes the slot's last code. */
int CsCallRules(CsState* st, int inlen, int outsize, int rc);

/* Segment-CRC and debug path of one streaming call (taken when CsDebugFlags
 * or the option word's bit 0x08 is set). The start of a stream has already
 * set the option word and cleared the last code. */
int CsSegRCompress(CsHandle handle, CsState* st, int orglen, const ZOR_RAW* in, int inlen,
                   ZOR_RAW* out, int outsize, CsOption option, int* bytes_read,
                   int* bytes_written);
int CsSegRDecompress(CsHandle handle, CsState* st, const ZOR_RAW* in, int inlen,
                     ZOR_RAW* out, int outsize, CsOption option, int* bytes_read,
                     int* bytes_written);

/* Releases what the segment path keeps for a stream (accumulators, buffer). */
void CsSegRelease(CsState* st);

#ifdef __cplusplus
}
#endif

#endif
