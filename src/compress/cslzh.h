/* LZH method: encoder and decoder state records kept in a slot's state block. */
#ifndef CSLZH_H
#define CSLZH_H

#include <stdint.h>
#include "zortypes.h"

#define LZH_WSIZE 16384             /* reach of a match, decoder window */
#define LZH_WMASK (LZH_WSIZE - 1)
#define LZH_WINDOW (2 * LZH_WSIZE)  /* encoder window: two halves */
#define LZH_HASH_SIZE 16384
#define LZH_HASH_MASK (LZH_HASH_SIZE - 1)
#define LZH_HASH_SHIFT 5
#define LZH_MIN_MATCH 3
#define LZH_MAX_MATCH 258
#define LZH_MIN_LOOKAHEAD (LZH_MAX_MATCH + LZH_MIN_MATCH + 1) /* 262 */
#define LZH_MAX_DIST (LZH_WSIZE - LZH_MIN_LOOKAHEAD)         /* 16122 */
#define LZH_TOO_FAR 4096
#define LZH_LIT_BUFSIZE 16384      /* 16383 entries at most */
#define LZH_DIST_BUFSIZE 16384
#define LZH_L_CODES 286
#define LZH_D_CODES 30
#define LZH_BL_CODES 19
#define LZH_HEAP_SIZE (2 * LZH_L_CODES + 1) /* 573 */
#define LZH_MAX_BITS 15
#define LZH_MAX_BL_BITS 7
#define LZH_OVERFLOW 122880
#define LZH_POOL 4096               /* decoder table pool entries */

typedef struct LzhLevel {
  uint16_t good_length;
  uint16_t max_lazy;
  uint16_t max_chain;
  uint16_t unused;
} LzhLevel;

typedef struct LzhNode {
  uint16_t freq;     /* frequency, or code once assigned */
  uint16_t dad;      /* parent, or code length once assigned */
} LzhNode;

typedef struct LzhDistCodes {
  uint32_t code;     /* code less its base shifted over its length */
  uint8_t shift;     /* code length */
  uint8_t bits;      /* code length and extra bits */
} LzhDistCodes;

typedef struct LzhTree {
  LzhNode* dyn;              /* the tree */
  const LzhNode* fixed;      /* fixed code lengths, or null */
  const uint8_t* extra_bits; /* extra bits per code, or null */
  int extra_base;            /* first code with extra bits */
  int elems;                 /* number of codes */
  int max_length;            /* length limit */
  int max_code;              /* highest code with non-zero frequency */
} LzhTree;

/* Hash head: the last position of a hash (0 = none) and the set of 4-bit
 * digests of the 3-byte values inserted under it since the entry was last
 * cleared (at the stream start, or by a slide that left its chain wholly
 * out of reach), one bit each. */
typedef struct LzhHead {
  uint16_t pos;
  uint16_t digests;
} LzhHead;

typedef struct LzhEncoder {
  /* window and matcher */
  uint8_t window[LZH_WINDOW + LZH_MAX_MATCH + 8];
  LzhHead head[LZH_HASH_SIZE];
  /* Chain links: the previous position of the same hash, one per window
   * position (so that a walk along the chain needs no masking). */
  uint16_t prev[LZH_WINDOW];
  unsigned strstart;
  unsigned lookahead;
  long block_start;
  unsigned match_start;
  unsigned match_length;
  unsigned prev_length;
  int match_available;
  unsigned ins_h;
  int level;
  LzhLevel cfg;

  /* symbol buffer */
  uint8_t l_buf[LZH_LIT_BUFSIZE];
  uint16_t d_buf[LZH_DIST_BUFSIZE];       /* distance - 1 of each match */
  uint8_t dc_buf[LZH_DIST_BUFSIZE];       /* and its distance code */
  uint8_t flag_buf[LZH_LIT_BUFSIZE / 8];  /* bit k of byte i: entry 8i + k is a match */
  unsigned last_lit;
  unsigned last_dist;
  unsigned tally_test;  /* entry count of the block's next end test */

  /* trees */
  LzhNode dyn_ltree[LZH_HEAP_SIZE];
  LzhNode dyn_dtree[2 * LZH_D_CODES + 1];
  LzhNode bl_tree[2 * LZH_BL_CODES + 1];
  LzhTree l_desc, d_desc, bl_desc;
  uint16_t bl_count[LZH_MAX_BITS + 1];
  uint64_t heap_keys[LZH_L_CODES + 2];  /* heap of a tree under construction */
  int heap[LZH_HEAP_SIZE];               /* its nodes as they leave, from the end */
  int heap_max;                          /* first of them */
  uint32_t opt_len;
  uint32_t static_len;
  uint32_t len_codes[256];                /* a block's length codes with extra bits */
  LzhDistCodes dist_codes[LZH_D_CODES];  /* and its distance codes */

  /* bit writer and output */
  uint64_t bi_buf;
  int bi_valid;
  uint8_t* out;
  int outsize;
  int outpos;
  int ovf_len;        /* bytes waiting in the overflow area */
  int ovf_pos;        /* where they start */
  uint8_t ovf[LZH_OVERFLOW];

  /* stream */
  int total;
  int consumed;        /* before this call */
  int in_used;         /* in this call */
  int in_avail;        /* input available in this call */
  const uint8_t* in;
  int eofile;
  int need_input;
  int first_fill;
  int final_sent;      /* the block marked last has been emitted */
  unsigned high;       /* highest window index filled in this stream */
} LzhEncoder;

typedef struct LzhEntry {
  uint8_t op;        /* 16 literal, 15 end of block, 0..13 extra bits, 17.. link, 99 invalid */
  uint8_t bits;      /* code width */
  uint16_t val;      /* literal, base value, or sub-table offset in the pool */
} LzhEntry;

typedef struct LzhDecoder {
  uint64_t bb;       /* bit buffer */
  unsigned bk;       /* bits in it */
  const uint8_t* in;
  unsigned inlen;
  unsigned inpos;
  uint8_t* out;
  unsigned outsize;
  unsigned outpos;   /* bytes written in this call */
  uint32_t produced; /* bytes delivered in the stream */
  uint32_t decoded;  /* bytes decoded into the window in the stream */
  int32_t orglen;

  uint8_t window[LZH_WSIZE];
  unsigned wp;
  unsigned flush_count;  /* pending flush: bytes left */
  unsigned flush_off;    /* and where they start */

  int state;
  int last;
  int filler_done;
  int failed_rc;     /* error that ended the stream */

  /* dynamic header */
  unsigned nl, nd, nb, idx;
  unsigned prev_len;
  uint8_t lens[LZH_L_CODES + LZH_D_CODES + 2];
  uint16_t lcount[2][16]; /* lengths read so far by value: literal/length, distance code */
  uint16_t lsyms[2][16][LZH_L_CODES]; /* and the symbols of each non-zero length */

  /* tables of the current block */
  const LzhEntry* tl;
  const LzhEntry* td;
  const LzhEntry* tb;
  unsigned wl, wd, wb;   /* root lookup widths */
  const LzhEntry* cur;   /* sub-table being decoded from */
  unsigned curw;         /* its width */
  unsigned need;         /* extra bits of the pending length or distance */

  /* inside a block */
  unsigned len;     /* copy length */
  unsigned dist;
  unsigned src;     /* copy source in the window */

  unsigned pool_used;
  LzhEntry pool[LZH_POOL];
} LzhDecoder;

#ifdef __cplusplus
/* The encoder's code for the frequencies in desc->dyn[0 .. elems - 1] (.freq):
 * code lengths go to .dad and the bit-reversed codes to .freq, the highest
 * used code to desc->max_code, and the tree's bits are added to s->opt_len
 * and s->static_len. The step every block takes for each of its trees. */
void LzhTreeBuild(LzhEncoder* s, LzhTree* desc);
/* Decoding table for a canonical code: 0, 1 (incomplete code), -52 or -53. */
int LzhBuildTable(LzhDecoder* d, const uint8_t* lens, unsigned n, unsigned simple,
                  const uint16_t* base, const uint8_t* extra, unsigned limit,
                  const LzhEntry** table, unsigned* width);
/* Delivers count window bytes from the flush offset: 0, or 2 when only part fitted. */
int LzhFlushWindow(LzhDecoder* d, unsigned count);
/* Symbol loops of the decoder: one for every x86-64 processor, one with the
 * BMI2 shift and mask instructions. LzhSelectLoop(0) takes the best the
 * processor has (done by the first decoding anyway); LZH_LOOP_PLAIN forces
 * the first, LZH_LOOP_BMI2 asks for the second. Returns the loop in use. */
#define LZH_LOOP_PLAIN 1
#define LZH_LOOP_BMI2 2
int LzhSelectLoop(int loop);
#endif

#endif
