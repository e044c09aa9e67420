/* LZC method: LZW encoder and decoder, resumable over any split of input
 * and output. Codes are packed least significant bit first in groups of
 * eight codes (width bytes); a group is closed early when the width changes
 * or a clear code has been written. */
#include <string.h>

#include "cslib.h"
#include "cslzc.h"
#include "csstate.h"

static_assert(sizeof(LzcState) <= CS_LZC_AREA, "LZC state does not fit the slot's area");

static LzcState* LzcOf(CsState* st) {
  return reinterpret_cast<LzcState*>(st->m.lzc);
}

/* Checks common to both directions. */
static int LzcCheckArgs(const ZOR_RAW* in, int inlen, const ZOR_RAW* out, int outsize) {
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outsize < 0) return CS_E_OUTBUFFER_SMALL;
  /* An empty area may come without a buffer (header-only calls). */
  if ((in == nullptr && inlen > 0) || (out == nullptr && outsize > 0)) return CS_E_NULL_POINTER;
  if (in != nullptr && in == out) return CS_E_IN_EQU_OUT;
  return 0;
}

/* ------------------------------------------------------------------ */
/* Encoder                                                             */
/* ------------------------------------------------------------------ */

/* Moves waiting group bytes into the output area as far as they fit. */
static void LzcDeliver(LzcEncoder* e) {
  int n = e->pend_cnt;
  int room = e->outsize - e->outpos;
  if (n > room) n = room;
  if (n > 0) {
    memcpy(e->out + e->outpos, e->pend + e->pend_pos, (size_t)n);
    e->outpos += n;
    e->pend_pos += n;
    e->pend_cnt -= n;
  }
  if (e->pend_cnt == 0) e->pend_pos = 0;
}

/* Emits n bytes of the group buffer: into the output, the rest waits. */
static int LzcEmit(LzcEncoder* e, int n) {
  e->bytes_out += n;
  int direct = 0;
  if (e->pend_cnt == 0) {
    direct = e->outsize - e->outpos;
    if (direct > n) direct = n;
    memcpy(e->out + e->outpos, e->buf, (size_t)direct);
    e->outpos += direct;
  }
  int rest = n - direct;
  if (rest > 0) {
    if (e->pend_pos + e->pend_cnt + rest > LZC_PEND_MAX) return CS_E_OUTBUFFER_SMALL;
    memcpy(e->pend + e->pend_pos + e->pend_cnt, e->buf + direct, (size_t)rest);
    e->pend_cnt += rest;
  }
  return 0;
}

extern "C" int LzcPutCode(LzcEncoder* e, int code) {
  int rc;
  if (code < 0) {
    if (e->offset > 0) {
      rc = LzcEmit(e, (e->offset + 7) / 8);
      if (rc) return rc;
    }
    e->offset = 0;
    return 0;
  }
  /* Place the code at the bit offset; the bits above it in the last byte
   * touched are cleared, bytes beyond it keep what the buffer held. */
  int r = e->offset & 7;
  uint8_t* bp = e->buf + (e->offset >> 3);
  uint32_t c = (uint32_t)code;
  int bits = e->n_bits;
  *bp = (uint8_t)((*bp & ((1u << r) - 1)) | ((c << r) & 0xFF));
  bp++;
  bits -= 8 - r;
  c >>= 8 - r;
  while (bits > 0) {
    *bp++ = (uint8_t)c;
    c >>= 8;
    bits -= 8;
  }
  e->offset += e->n_bits;
  if (e->offset == e->n_bits * 8) {
    rc = LzcEmit(e, e->n_bits);
    if (rc) return rc;
    e->offset = 0;
  }
  if (e->free_ent > e->maxcode || e->clear_flg) {
    if (e->offset > 0) {
      rc = LzcEmit(e, e->n_bits);
      if (rc) return rc;
    }
    e->offset = 0;
    if (e->clear_flg) {
      e->n_bits = LZC_INIT_BITS;
      e->maxcode = (1 << LZC_INIT_BITS) - 1;
      e->clear_flg = 0;
    } else {
      e->n_bits++;
      e->maxcode = e->n_bits == e->maxbits ? e->maxmaxcode : (1 << e->n_bits) - 1;
    }
  }
  return 0;
}

static void LzcClearHash(LzcEncoder* e) {
  for (int i = 0; i < LZC_HSIZE; i++) e->htab[i] = -1;
}

/* Ratio check once the table is full: 1 when the dictionary must be cleared. */
static int LzcRatioDrops(LzcEncoder* e) {
  int64_t in = e->in_count;
  int64_t rat;
  e->checkpoint = (int64_t)e->in_count + LZC_CHECK_GAP;
  if (in < 8388608) {
    rat = (in << 8) / e->bytes_out;
  } else if (e->bytes_out < 256) {
    rat = 2147483647;
  } else {
    rat = in / (e->bytes_out >> 8);
  }
  if (rat > e->ratio) {
    e->ratio = (int32_t)rat;
    return 0;
  }
  e->ratio = 0;
  return 1;
}

/* The end of the stream: last code, then the partial last group.
 * 1 when everything is out, 2 while bytes wait, or a negative code. */
static int LzcFinish(LzcEncoder* e) {
  int rc;
  if (e->endstate == LZC_RUNNING) {
    rc = LzcPutCode(e, e->ent);
    if (rc) return rc;
    e->endstate = LZC_LAST_CODE_PUT;
    if (e->pend_cnt > 0) return CS_END_OUTBUFFER;
  }
  if (e->endstate == LZC_LAST_CODE_PUT) {
    rc = LzcPutCode(e, -1);
    if (rc) return rc;
    e->endstate = LZC_FLUSH_PUT;
    if (e->pend_cnt > 0) return CS_END_OUTBUFFER;
  }
  e->endstate = LZC_DONE;
  return CS_END_OF_STREAM;
}

extern "C" int LzcCompress(CsState* st, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                           int outsize, CsOption option, int* bytes_read, int* bytes_written) {
  LzcEncoder* e = &LzcOf(st)->enc;
  *bytes_read = 0;
  *bytes_written = 0;
  int rc = LzcCheckArgs(in, inlen, out, outsize);
  if (rc) return rc;

  e->out = out;
  e->outsize = outsize;
  e->outpos = 0;
  int inpos = 0;

  if (option & CS_O_NEW_STREAM) {
    if (outsize < CS_HEAD_SIZE) return CS_E_OUTBUFFER_SMALL;
    if (total <= 0) return CS_E_MEM_ORGLEN;
    e->clear_flg = 0;
    e->ratio = 0;
    e->block_mode = CS_LZC_BLOCK_MODE;
    e->maxbits = LZC_MAXBITS_WRITE;
    e->checkpoint = LZC_CHECK_GAP;
    e->n_bits = LZC_INIT_BITS;
    e->maxcode = (1 << LZC_INIT_BITS) - 1;
    e->maxmaxcode = 1 << LZC_MAXBITS_WRITE;
    e->free_ent = LZC_FIRST;
    LzcClearHash(e);
    e->ent = -1;
    e->total = total;
    e->in_count = 0;
    e->endstate = LZC_RUNNING;
    e->offset = 0;
    memset(e->buf, 0, sizeof e->buf);
    e->pend_pos = 0;
    e->pend_cnt = 0;
    int algo = (CS_VERSION << 4) | CS_ALGORITHM_LZC | (option & CS_O_SEGCRC);
    rc = CsSetHeader(out, total, algo, CS_LZC_BLOCK_MODE | LZC_MAXBITS_WRITE);
    if (rc) return rc;
    e->outpos = CS_HEAD_SIZE;
    e->bytes_out = CS_HEAD_SIZE;
    if (inlen == 0) {
      *bytes_written = e->outpos;
      return CS_END_INBUFFER;
    }
  }

  /* Bytes that did not fit last time go first. */
  LzcDeliver(e);
  if (e->pend_cnt > 0) {
    *bytes_written = e->outpos;
    return e->endstate == LZC_DONE ? CS_END_OF_STREAM : CS_END_OUTBUFFER;
  }
  if (e->endstate == LZC_FLUSH_PUT) e->endstate = LZC_DONE;
  if (e->endstate == LZC_DONE) {
    *bytes_written = e->outpos;
    return CS_END_OF_STREAM;
  }
  if (e->endstate == LZC_CLEAR_PENDING) {
    e->endstate = LZC_RUNNING;
    rc = LzcPutCode(e, LZC_CLEAR);
    if (rc) return rc;
    if (e->pend_cnt > 0) {
      *bytes_written = e->outpos;
      return CS_END_OUTBUFFER;
    }
  }

  /* Never read past the end of the stream. */
  int avail = e->total - e->in_count;
  if (avail > inlen) avail = inlen;
  if (e->endstate == LZC_RUNNING && e->ent < 0 && avail > 0) {
    e->ent = in[inpos++];
    e->in_count++;
  }

  while (e->endstate == LZC_RUNNING && inpos < avail) {
    int c = in[inpos++];
    e->in_count++;
    int64_t fcode = ((int64_t)c << LZC_MAXBITS_WRITE) + e->ent;
    int i = (c << LZC_HSHIFT) ^ e->ent;
    if (i < 0 || i >= LZC_HSIZE) return CS_E_HASH_INDEX;
    if (e->htab[i] == fcode) {
      e->ent = e->codetab[i];
      continue;
    }
    if (e->htab[i] >= 0) {
      /* Secondary probe; the table always has empty slots, the bound only
       * guards the loop. */
      int disp = i == 0 ? 1 : LZC_HSIZE - i;
      int hit = 0;
      for (int n = 0; n < LZC_HSIZE; n++) {
        i -= disp;
        if (i < 0) i += LZC_HSIZE;
        if (e->htab[i] == fcode) {
          hit = 1;
          break;
        }
        if (e->htab[i] <= 0) break;
      }
      if (hit) {
        e->ent = e->codetab[i];
        continue;
      }
    }
    rc = LzcPutCode(e, e->ent);
    if (rc) return rc;
    e->ent = c;
    if (e->free_ent < e->maxmaxcode) {
      e->codetab[i] = (uint16_t)e->free_ent++;
      e->htab[i] = fcode;
    } else if (e->block_mode && e->in_count >= e->checkpoint && LzcRatioDrops(e)) {
      LzcClearHash(e);
      e->free_ent = LZC_FIRST;
      e->clear_flg = 1;
      if (e->pend_cnt > 0) {
        e->endstate = LZC_CLEAR_PENDING;
      } else {
        rc = LzcPutCode(e, LZC_CLEAR);
        if (rc) return rc;
      }
    }
    if (e->pend_cnt > 0) {
      *bytes_read = inpos;
      *bytes_written = e->outpos;
      return CS_END_OUTBUFFER;
    }
  }

  *bytes_read = inpos;
  if (e->endstate == LZC_RUNNING && e->in_count < e->total) {
    *bytes_written = e->outpos;
    return CS_END_INBUFFER;
  }
  if (e->endstate == LZC_CLEAR_PENDING) {
    *bytes_written = e->outpos;
    return CS_END_OUTBUFFER;
  }
  rc = LzcFinish(e);
  *bytes_written = e->outpos;
  return rc;
}

/* ------------------------------------------------------------------ */
/* Decoder                                                             */
/* ------------------------------------------------------------------ */

extern "C" int LzcGetCode(LzcDecoder* d) {
  int n = d->n_bits;
  if (!d->gopen || d->clear_flg || d->free_ent > d->maxcode || d->goff + n > n * 8) {
    if (d->free_ent > d->maxcode) {
      d->n_bits++;
      d->maxcode = d->n_bits == d->maxbits ? d->maxmaxcode : (1 << d->n_bits) - 1;
    }
    if (d->clear_flg) {
      d->n_bits = LZC_INIT_BITS;
      d->maxcode = (1 << LZC_INIT_BITS) - 1;
      d->clear_flg = 0;
    }
    /* The rest of a closed group (padding) has not arrived yet when the
     * input comes in small pieces: pass over it first. */
    if (d->gopen && d->ghave < n) d->gskip = n - d->ghave;
    n = d->n_bits;
    d->gopen = 1;
    d->ghave = 0;
    d->goff = 0;
  }
  /* Take the group's bytes as they come; a code is read only once all of
   * its bits are present, so a group cut anywhere resumes exactly. */
  if (d->gskip > 0) {
    int skip = d->inlen - d->inpos;
    if (skip > d->gskip) skip = d->gskip;
    d->inpos += skip;
    d->gskip -= skip;
    if (d->gskip > 0) return CS_E_NO_INBUFFER;
  }
  int need = (d->goff + n + 7) >> 3;
  if (d->ghave < need) {
    int take = n - d->ghave;
    int avail = d->inlen - d->inpos;
    if (take > avail) take = avail;
    memcpy(d->gbuf + d->ghave, d->in + d->inpos, (size_t)take);
    d->ghave += take;
    d->inpos += take;
    if (d->ghave < need) return CS_E_NO_INBUFFER;
  }
  const uint8_t* bp = d->gbuf + (d->goff >> 3);
  uint32_t v = (uint32_t)bp[0] | ((uint32_t)bp[1] << 8) | ((uint32_t)bp[2] << 16);
  int code = (int)((v >> (d->goff & 7)) & ((1u << n) - 1));
  d->goff += n;
  return code;
}

/* Decodes one code onto the stack: 0 or -60 for a corrupt sequence. */
static int LzcExpand(LzcDecoder* d, int code) {
  int incode = code;
  int sp = 0;
  if (code > d->free_ent) return CS_E_STACK_OVERFLOW;
  if (code == d->free_ent) {
    d->stack[sp++] = (uint8_t)d->finchar;
    code = d->oldcode;
  }
  while (code >= 256) {
    if (code >= LZC_TABLE_SIZE || sp >= LZC_STACK_SIZE - 1) return CS_E_STACK_OVERFLOW;
    d->stack[sp++] = d->suffix[code];
    code = d->prefix[code];
  }
  d->finchar = d->suffix[code];
  d->stack[sp++] = (uint8_t)d->finchar;
  d->stackcnt = sp;
  if (d->free_ent < d->maxmaxcode) {
    d->prefix[d->free_ent] = (uint16_t)d->oldcode;
    d->suffix[d->free_ent] = (uint8_t)d->finchar;
    d->free_ent++;
  }
  d->oldcode = incode;
  return 0;
}

extern "C" int LzcDecompress(CsState* st, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                             int outsize, CsOption option, int* bytes_read, int* bytes_written) {
  LzcDecoder* d = &LzcOf(st)->dec;
  *bytes_read = 0;
  *bytes_written = 0;
  int rc = LzcCheckArgs(in, inlen, out, outsize);
  if (rc) return rc;

  d->in = in;
  d->inlen = inlen;
  d->inpos = 0;

  if (option & CS_O_NEW_STREAM) {
    if (inlen < CS_HEAD_SIZE) return CS_E_IN_BUFFER_LEN;
    int orglen = CsGetOrigLen(in);
    if (orglen < 0) return CS_E_FILENOTCOMPRESSED;
    int maxbits = in[7] & 0x1F;
    if (maxbits > LZC_MAXBITS_READ) return CS_E_MAXBITS_TOO_BIG;
    d->maxbits = maxbits;
    d->block_mode = in[7] & CS_LZC_BLOCK_MODE;
    d->maxmaxcode = 1 << maxbits;
    d->n_bits = LZC_INIT_BITS;
    d->maxcode = (1 << LZC_INIT_BITS) - 1;
    for (int c = 0; c < 256; c++) {
      d->prefix[c] = 0;
      d->suffix[c] = (uint8_t)c;
    }
    d->free_ent = d->block_mode ? LZC_FIRST : 256;
    d->clear_flg = 0;
    d->next_kind = LZC_K_FIRST;
    d->oldcode = 0;
    d->finchar = 0;
    d->stackcnt = 0;
    d->remaining = orglen;
    d->gopen = 0;
    d->ghave = 0;
    d->goff = 0;
    d->gskip = 0;
    memset(d->gbuf, 0, sizeof d->gbuf);
    d->inpos = CS_HEAD_SIZE;
    if (outsize == 0 || (d->inpos == inlen && d->remaining > 0)) {
      *bytes_read = d->inpos;
      return outsize > 0 ? CS_END_INBUFFER : CS_END_OUTBUFFER;
    }
  } else if (outsize < 1) {
    return CS_E_OUTBUFFER_SMALL;
  }

  int outpos = 0;
  for (;;) {
    while (d->stackcnt > 0 && d->remaining > 0 && outpos < outsize) {
      out[outpos++] = d->stack[--d->stackcnt];
      d->remaining--;
    }
    if (d->remaining == 0) {
      rc = CS_END_OF_STREAM;
      break;
    }
    if (outpos == outsize) {
      rc = CS_END_OUTBUFFER;
      break;
    }
    int code = LzcGetCode(d);
    if (code < 0) {
      rc = CS_END_INBUFFER;
      break;
    }
    if (d->next_kind == LZC_K_FIRST) {
      /* The first code is a literal: nothing is defined yet. */
      if (code >= 256) {
        rc = CS_E_STACK_OVERFLOW;
        break;
      }
      d->oldcode = d->finchar = code;
      d->stack[0] = (uint8_t)code;
      d->stackcnt = 1;
      d->next_kind = LZC_K_NORMAL;
      continue;
    }
    /* In block mode every code 256 clears, a second one in a row too (as
     * compress(1) and gzip read it). */
    if (code == LZC_CLEAR && d->block_mode) {
      for (int c = 0; c < 256; c++) d->prefix[c] = 0;
      d->clear_flg = 1;
      d->free_ent = LZC_FIRST - 1;
      continue;
    }
    rc = LzcExpand(d, code);
    if (rc) break;
  }
  *bytes_read = d->inpos;
  *bytes_written = outpos;
  return rc;
}
