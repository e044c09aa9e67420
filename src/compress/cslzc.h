/* LZC method: LZW with 9 to 13 bit codes (14 accepted when reading), block
 * mode with a clear code and a compression-ratio watch. The state records
 * live in the LZC area of a slot's state block. */
#ifndef CSLZC_H
#define CSLZC_H

#include <stdint.h>
#include "zortypes.h"

#define LZC_INIT_BITS 9
#define LZC_CLEAR 256              /* clear code (block mode only) */
#define LZC_FIRST 257              /* first dictionary code in block mode */
#define LZC_HSIZE 9001             /* encoder hash table slots (prime) */
#define LZC_HSHIFT 5               /* 8 - number of doublings of 9001 up to 65536 */
#define LZC_CHECK_GAP 4096         /* input bytes between two ratio checks */
#define LZC_MAXBITS_WRITE 13
#define LZC_MAXBITS_READ 14
#define LZC_TABLE_SIZE (1 << LZC_MAXBITS_READ) /* decoder prefix/suffix entries */
/* The longest string a legal stream can decode into: one byte per code that
 * can be defined above the literals, plus one for the code not yet defined. */
#define LZC_STACK_SIZE (LZC_TABLE_SIZE - 256 + 1)
#define LZC_GROUP_MAX 16           /* group buffer: 8 codes of at most 14 bits */
#define LZC_PEND_MAX 32            /* group bytes waiting for output space */

/* End states of the encoder. */
#define LZC_RUNNING 0
#define LZC_CLEAR_PENDING 1
#define LZC_LAST_CODE_PUT 3        /* last code placed; final flush next */
#define LZC_FLUSH_PUT 4            /* final group placed; delivery ends the stream */
#define LZC_DONE 5

typedef struct LzcEncoder {
  int64_t htab[LZC_HSIZE];         /* key: prefix + (suffix << 13); -1 = empty */
  uint16_t codetab[LZC_HSIZE];
  int32_t ent;                     /* current code, -1 before the first byte */
  int32_t free_ent;                /* next free code */
  int32_t n_bits;                  /* current width */
  int32_t maxcode;                 /* largest code of the current width */
  int32_t maxbits;
  int32_t maxmaxcode;              /* no new entries from here on */
  int32_t block_mode;              /* 0x80 or 0 */
  int32_t clear_flg;
  int32_t ratio;                   /* best ratio so far */
  int64_t checkpoint;              /* input count of the next ratio check */
  int32_t total;                   /* length of the whole stream */
  int32_t in_count;                /* bytes read over the stream */
  int64_t bytes_out;               /* bytes produced over the stream, header included */
  int32_t endstate;
  int32_t offset;                  /* bit offset in the group buffer */
  uint8_t buf[LZC_GROUP_MAX];
  uint8_t pend[LZC_PEND_MAX];
  int32_t pend_pos;
  int32_t pend_cnt;
  /* output area of the running call */
  ZOR_RAW* out;
  int32_t outsize;
  int32_t outpos;
} LzcEncoder;

typedef struct LzcDecoder {
  uint16_t prefix[LZC_TABLE_SIZE];
  uint8_t suffix[LZC_TABLE_SIZE];
  uint8_t stack[LZC_STACK_SIZE];
  int32_t stackcnt;                /* bytes on the stack not yet put out */
  int32_t free_ent;
  int32_t n_bits;
  int32_t maxcode;
  int32_t maxbits;
  int32_t maxmaxcode;              /* limit: 1 << maximum width */
  int32_t block_mode;
  int32_t clear_flg;
  int32_t next_kind;               /* what the next code is: LZC_K_* */
  int32_t oldcode;
  int32_t finchar;
  int32_t remaining;               /* original bytes still to produce */
  int32_t gopen;                   /* a group has been started */
  int32_t ghave;                   /* bytes of the group present */
  int32_t goff;                    /* bit offset in the group */
  int32_t gskip;                   /* bytes of a closed group still to pass over */
  uint8_t gbuf[LZC_GROUP_MAX + 4];
  /* input area of the running call */
  const ZOR_RAW* in;
  int32_t inlen;
  int32_t inpos;
} LzcDecoder;

#define LZC_K_FIRST 0              /* first code of the stream: a literal */
#define LZC_K_NORMAL 1

typedef union LzcState {
  LzcEncoder enc;
  LzcDecoder dec;
} LzcState;

#ifdef __cplusplus
extern "C" {
#endif

/* Appends one code to the group (-1: writes the partial last group).
 * 0, or -10 when the bytes waiting for output space overflow. */
int LzcPutCode(LzcEncoder* e, int code);
/* Next code of the stream, or -3 when more input is needed. */
int LzcGetCode(LzcDecoder* d);

#ifdef __cplusplus
}
#endif

#endif
