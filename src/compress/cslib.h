/* Cs compression library: public interface.
 *
 * A compressed stream is an 8-byte CsHeader followed by the output of one of
 * two methods, LZC (LZW, 9 to 13 bit codes) or LZH (LZ77 with Huffman codes,
 * RFC 1951 blocks behind a short random prefix). The streaming calls work on
 * caller buffers of any size and are called again until they return
 * CS_END_OF_STREAM. All lengths and counts are signed 32-bit integers.
 */
#ifndef CSLIB_H
#define CSLIB_H

#include <stdint.h>
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Stream header (stored format, little-endian)                        */
/* ------------------------------------------------------------------ */

#define CS_HEAD_SIZE 8           /* bytes of CsHeader at the stream start */
#define CS_MAGIC_1 0x1F          /* header byte 5 */
#define CS_MAGIC_2 0x9D          /* header byte 6 */
#define CS_VERSION 1             /* high nibble of header byte 4 */
#define CS_ALGORITHM_LZC 1       /* low nibble of header byte 4 */
#define CS_ALGORITHM_LZH 2
#define CS_ALGORITHM_SEGCRC 0x08 /* added to the method in segment-CRC mode */
#define CS_LZC_BLOCK_MODE 0x80   /* header byte 7 of LZC: block mode + max width */
#define CS_LZC_MAXBITS 13        /* width the LZC encoder writes */
#define CS_LZC_MAXBITS_READ 14   /* widest LZC code the decoder accepts */

typedef struct CsHeader {
  ZOR_RAW orglen[4];   /* original length, signed 32-bit little-endian */
  ZOR_RAW algorithm;   /* version << 4 | method (| 0x08 segment-CRC mode) */
  ZOR_RAW magic[2];    /* 0x1F 0x9D */
  ZOR_RAW parameter;   /* LZC: 0x80 | max width; LZH: level 1..9 */
} CsHeader;

/* ------------------------------------------------------------------ */
/* Handles, options, return codes                                      */
/* ------------------------------------------------------------------ */

typedef int CsHandle;
typedef int CsOption;
typedef int CsReturnCode;

#define CS_HANDLE_MIN 300
#define CS_HANDLE_MAX 799
#define CS_HANDLE_COUNT 500
#define CS_HANDLE_COMPR 300      /* fixed handle of CsCompr / CsInitCompr */
#define CS_HANDLE_DECOMPR 301    /* fixed handle of CsDecompr / CsInitDecompr */

/* Option bits */
#define CS_O_NEW_STREAM 0x01     /* start a new stream */
#define CS_O_LZH 0x02            /* compress with LZH (clear: LZC) */
#define CS_O_NO_METHOD 0x04      /* must be clear when compressing */
#define CS_O_SEGCRC 0x08         /* compress in segment-CRC mode */
#define CS_O_LEVEL(l) ((l) << 4) /* LZH level 1..9 */

/* Debug flags (CsDebugFlags) */
#define CS_DEBUG_TRACE 0x01      /* trace each call of the streaming core */
#define CS_DEBUG_EARLYDEC 0x02   /* decompress every compressed piece at once */
#define CS_DEBUG_DUMP 0x04       /* hex dump of input and output */
#define CS_DEBUG_CALLS 0x10      /* (exactly 16) trace the fixed-handle calls */

/* CsReturnCode values */
#define CS_CALL_AGAIN 0          /* input left and output not full (segment/debug path) */
#define CS_END_OF_STREAM 1
#define CS_END_OUTBUFFER 2       /* output full: call again with fresh output space */
#define CS_END_INBUFFER 3        /* input used up: call again with more input */
#define CS_E_NO_OUTBUFFER (-2)   /* output size 0 after a result 2 */
#define CS_E_NO_INBUFFER (-3)    /* LZH: input length 0 after a result 3 */
#define CS_E_OUTBUFFER_SMALL (-10)
#define CS_E_IN_BUFFER_LEN (-11)
#define CS_E_MEM_ORGLEN (-13)    /* negative original length */
#define CS_E_IN_EQU_OUT (-14)
#define CS_E_NULL_POINTER (-15)
#define CS_E_HASH_INDEX (-19)    /* LZC encoder internal consistency */
#define CS_E_BOTH_ZERO (-20)     /* LZH decompress: no input and no output */
#define CS_E_UNKNOWN_ALG (-21)
#define CS_E_UNKNOWN_TYPE (-22)  /* LZH block type other than 1 or 2 */
#define CS_E_FILENOTCOMPRESSED (-50) /* bad magic or negative length */
#define CS_E_MAXBITS_TOO_BIG (-51)
#define CS_E_BAD_HUF_TREE (-52)
#define CS_E_NO_STACKMEM (-53)   /* LZH decoding-table pool exhausted */
#define CS_E_INVALIDCODE (-54)
#define CS_E_BADLENGTH (-55)     /* too many literal/length or distance codes */
#define CS_E_CRC (-56)
#define CS_E_STACK_OVERFLOW (-60) /* LZC corrupt code sequence */
#define CS_E_NO_SEGBUFFER (-71)
#define CS_E_INVALID_HANDLE (-81)
#define CS_E_NO_MEMORY (-82)
#define CS_E_NO_HANDLE (-85)
#define CS_E_TEST_OPEN_IN (-100) /* test drivers: input file not opened */
#define CS_E_TEST_OPEN_OUT (-101) /* output file not opened */
#define CS_E_TEST_READ (-102)    /* header not read / stream not started */
#define CS_E_TEST_WRITE (-103)   /* short write */
#define CS_E_TEST_EMPTY (-104)   /* empty input file */
#define CS_E_TEST_HANDLE (-105)  /* no handle */
#define CS_E_TEST_DIFFER (-106)  /* compared files differ */

/* Name and text of a return code ("CS_END_OF_STREAM", "end of stream"). */
const char* CsReturnCodeName(int rc);
const char* CsReturnCodeText(int rc);

/* ------------------------------------------------------------------ */
/* Streaming core (any handle)                                         */
/* ------------------------------------------------------------------ */

CsReturnCode CsRCompress(CsHandle handle, int orglen, const ZOR_RAW* in, int inlen,
                         ZOR_RAW* out, int outsize, CsOption option,
                         int* bytes_read, int* bytes_written);
CsReturnCode CsRDecompress(CsHandle handle, const ZOR_RAW* in, int inlen,
                           ZOR_RAW* out, int outsize, CsOption option,
                           int* bytes_read, int* bytes_written);
/* Only the 8 header bytes: 0 or a negative code. */
int CsRInitCompress(CsHandle handle, ZOR_RAW* header, int orglen, CsOption option);
int CsRInitDecompress(CsHandle handle, const ZOR_RAW* header);

/* ------------------------------------------------------------------ */
/* Fixed-handle calls: traced (caller's file and line) and untraced    */
/* ------------------------------------------------------------------ */

CsReturnCode CsCompr(int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                     CsOption option, int* bytes_read, int* bytes_written,
                     const char* file, int line);
CsReturnCode CsDecompr(const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                       CsOption option, int* bytes_read, int* bytes_written,
                       const char* file, int line);
int CsInitCompr(ZOR_RAW* header, int orglen, CsOption option, const char* file, int line);
int CsInitDecompr(const ZOR_RAW* header, const char* file, int line);

CsReturnCode CsComprUntraced(int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                             int outsize, CsOption option, int* bytes_read,
                             int* bytes_written);
CsReturnCode CsDecomprUntraced(const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                               CsOption option, int* bytes_read, int* bytes_written);
int CsInitComprUntraced(ZOR_RAW* header, int orglen, CsOption option);
int CsInitDecomprUntraced(const ZOR_RAW* header);

/* ------------------------------------------------------------------ */
/* Handles                                                             */
/* ------------------------------------------------------------------ */

/* 0 and *handle in 302..799, or -82/-85 (also stored in *handle). */
int CsGetHandle(CsHandle* handle);
void CsFreeHandle(CsHandle handle);
void CsFreeAllHandles(void);

/* ------------------------------------------------------------------ */
/* Header functions (and their plain forwarders)                       */
/* ------------------------------------------------------------------ */

int CsSetHeader(ZOR_RAW* header, int orglen, int algorithm, int parameter);
int CsGetOrigLen(const ZOR_RAW* header);
int CsGetAlgorithm(const ZOR_RAW* header);
int CsGetVersion(const ZOR_RAW* header);
void CsPutLe32(ZOR_RAW* place, uint32_t value);
uint32_t CsGetLe32(const ZOR_RAW* place);

int CsSetHeaderFwd(ZOR_RAW* header, int orglen, int algorithm, int parameter);
int CsGetOrigLenFwd(const ZOR_RAW* header);
int CsGetAlgorithmFwd(const ZOR_RAW* header);
int CsGetVersionFwd(const ZOR_RAW* header);
void CsPutLe32Fwd(ZOR_RAW* place, uint32_t value);
uint32_t CsGetLe32Fwd(const ZOR_RAW* place);

/* ------------------------------------------------------------------ */
/* Debug flags, trace                                                  */
/* ------------------------------------------------------------------ */

typedef void (*CsTraceFunc)(const char* format, ...);

extern int CsDebugFlags;              /* 0 at start; the program never sets it */
extern CsTraceFunc CsTraceFunction;   /* null at start */

/* Default trace sink: writes to "cstrace.trc" in the current directory. */
void CsDefaultTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* Hex dump of count bytes ending at stream offset pos, through CsTraceFunction. */
void CsHexDump(const ZOR_RAW* data, int count, int pos);

/* ------------------------------------------------------------------ */
/* CRC-32 accumulator (reflected, polynomial 0xEDB88320)               */
/* ------------------------------------------------------------------ */

#define CS_CRC_SEGLEN_ORIG 65536
#define CS_CRC_SEGLEN_COMPR 1024

typedef struct CsCrcAccumulator {
  uint32_t reg;        /* register, 0xFFFFFFFF at creation, never inverted */
  int pos;             /* position in the current segment */
  int seglen;          /* segment length */
  int total;           /* bytes added so far */
} CsCrcAccumulator;

CsCrcAccumulator* CsCrcNew(int seglen);
int CsCrcAdd(CsCrcAccumulator* acc, const ZOR_RAW* data, int count, int limit);
uint32_t CsCrcUpdate(uint32_t reg, const ZOR_RAW* data, int count);
uint32_t CsCrcFree(CsCrcAccumulator* acc);

/* ------------------------------------------------------------------ */
/* File test drivers                                                   */
/* ------------------------------------------------------------------ */

typedef struct CsTestParam {
  int option;          /* in: option (negative: 0x23) */
  int in_chunk;        /* in: input chunk size (default 8096 when <= 50) */
  int out_chunk;       /* in: output chunk size (default 8096 when <= 50) */
  int bytes_written;   /* out */
  int bytes_read;      /* out */
  int millis;          /* out: processor time of the last call */
} CsTestParam;

int CsTestCompressFile(const char* inpath, const char* outpath, CsTestParam* param);
int CsTestDecompressFile(const char* inpath, const char* outpath, CsTestParam* param);
int CsTestCompareFiles(const char* path1, const char* path2);

/* ------------------------------------------------------------------ */
/* Methods over a slot's state block (used inside the library)         */
/* ------------------------------------------------------------------ */

struct CsState;

int LzhCompress(struct CsState* st, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                int outsize, CsOption option, int* bytes_read, int* bytes_written);
int LzhDecompress(struct CsState* st, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                  int outsize, CsOption option, int* bytes_read, int* bytes_written);
int LzcCompress(struct CsState* st, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                int outsize, CsOption option, int* bytes_read, int* bytes_written);
int LzcDecompress(struct CsState* st, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                  int outsize, CsOption option, int* bytes_read, int* bytes_written);

#ifdef __cplusplus
}
#endif

#endif
