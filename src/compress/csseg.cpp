/* Segment-CRC and debug path of the streaming calls.
 *
 * Segment-CRC stream: the 8-byte header (bit 0x08 in byte 4), then one
 * record per compress call that produced data: length n, CRC (the
 * compressed-data register after the n bytes, running from the header on),
 * n bytes of method output; after the last record an end record with the
 * original length and the original-data register. Integers are 32-bit
 * little-endian. The same path traces, dumps and cross-checks calls when
 * CsDebugFlags is set. */
#include <stdlib.h>
#include <string.h>

#include "cslib.h"
#include "csstate.h"

#define CS_SEG_REC_HEAD 8          /* length + CRC in front of each record */
#define CS_SEG_END_REC 8           /* original length + CRC behind the last */
#define CS_SEG_INPLACE_MIN 1024    /* smaller output areas use the segment buffer */
#define CS_SEG_BUF_COMPR (CS_SEG_REC_HEAD + 1016 + CS_SEG_END_REC)
#define CS_SEG_BUF_DECOMPR 8
#define CS_EARLY_BUF 100000

/* Decompress-side states kept in segfill (segword then holds the CRC that
 * the current record or the end record carries, whatever its value). */
#define CS_DSEG_IN_RECORD 8        /* 0..7: record header bytes collected */
#define CS_DSEG_TAIL 9             /* the method has ended: passing over the rest of a record */
#define CS_DSEG_END_BASE 16        /* 16..23: end-record bytes collected */

/* Handle of the early-decompress check, process-wide. */
static CsHandle cs_early_handle = -1;

/* Trace line of the debug path (flag 0x01). */
#define CS_TRC(flags, ...)                                          \
  do {                                                              \
    if (((flags) & CS_DEBUG_TRACE) && CsTraceFunction != nullptr)   \
      CsTraceFunction(__VA_ARGS__);                                 \
  } while (0)
/* Error message: written whenever a trace function is set. */
#define CS_ERR(...)                                                 \
  do {                                                              \
    if (CsTraceFunction != nullptr) CsTraceFunction(__VA_ARGS__);   \
  } while (0)

extern "C" void CsSegRelease(CsState* st) {
  CsCrcFree(st->crc_orig);
  CsCrcFree(st->crc_compr);
  free(st->segbuf);
  st->crc_orig = nullptr;
  st->crc_compr = nullptr;
  st->segbuf = nullptr;
  st->segfill = 0;
  st->segword = 0;
}

/* Creates both accumulators for a new stream: 0 or -82. */
static int CsSegStart(CsState* st, int compr_seglen) {
  CsSegRelease(st);
  st->crc_orig = CsCrcNew(CS_CRC_SEGLEN_ORIG);
  st->crc_compr = CsCrcNew(compr_seglen);
  if (st->crc_orig == nullptr || st->crc_compr == nullptr) {
    CsSegRelease(st);
    return CS_E_NO_MEMORY;
  }
  return 0;
}

/* Adds data to an accumulator one segment at a time, tracing each piece. */
static void CsSegAddTraced(CsCrcAccumulator* acc, const ZOR_RAW* data, int count, int flags,
                           const char* line) {
  int done = 0;
  while (done < count) {
    int n = CsCrcAdd(acc, data + done, count - done, 1);
    if (n <= 0) break;
    done += n;
    CS_TRC(flags, line, acc->total, acc->reg);
  }
}

static void CsSegEndLines(const CsState* st, int flags, const char* first, const char* second) {
  if (st->crc_orig == nullptr || st->crc_compr == nullptr) return;
  CS_TRC(flags, first, st->crc_orig->reg, st->crc_orig->total);
  CS_TRC(flags, second, st->crc_compr->reg, st->crc_compr->total);
}

/* The -3 and -2 rules after the method. */
static int CsSegRules(const CsState* st, int inlen, int outsize, int rc, const char* noin,
                      const char* noout) {
  if (inlen == 0 && st->last_rc == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
      (st->option_word & CS_O_LZH)) {
    CS_ERR("%s", noin);
    return CS_E_NO_INBUFFER;
  }
  if (outsize == 0 && st->last_rc == CS_END_OUTBUFFER) {
    CS_ERR("%s", noout);
    return CS_E_NO_OUTBUFFER;
  }
  return rc;
}

/* Decompresses what a compress call just wrote on a second handle. The
 * check's decoder may end its stream before the compressor has delivered
 * all of it (an LZH stream ends with a 0x00 byte behind its last block,
 * which a small output room hands over in a later call): once the check's
 * stream has ended, what follows is not checked. */
static bool cs_early_ended = false;

static int CsEarlyDecompress(const ZOR_RAW* data, int count, CsOption option, int flags) {
  if (!(option & CS_O_NEW_STREAM) && cs_early_ended) return 0;
  ZOR_RAW* buf = static_cast<ZOR_RAW*>(malloc(CS_EARLY_BUF));
  if (buf == nullptr) {
    CS_ERR("\nERROR: CsRCompress: early decompress: Could not allocate internal buffer");
    return CS_E_NO_MEMORY;
  }
  if (option & CS_O_NEW_STREAM) {
    if (cs_early_handle >= 0) CsFreeHandle(cs_early_handle);
    cs_early_handle = -1;
    cs_early_ended = false;
    CsHandle h;
    if (CsGetHandle(&h) != 0) {
      CS_TRC(flags, "\nERROR: CsRCompress: early decompress: Invalid handle\n");
      free(buf);
      return CS_E_INVALID_HANDLE;
    }
    cs_early_handle = h;
  }
  int saved = CsDebugFlags;
  CsDebugFlags = 0;
  int rc = CS_END_INBUFFER;
  int pos = 0;
  CsOption opt = option;
  /* Each piece is fed whole: the output area is the buffer, reused. */
  for (int guard = 0; guard < 1000000; guard++) {
    int rd = 0, wr = 0;
    rc = CsRDecompress(cs_early_handle, data + pos, count - pos, buf, CS_EARLY_BUF, opt, &rd, &wr);
    opt = 0;
    if (rc < 0 || rc == CS_END_OF_STREAM) break;
    pos += rd;
    if (rc == CS_END_INBUFFER || (pos >= count && rc != CS_END_OUTBUFFER)) break;
    if (rd == 0 && wr == 0 && rc != CS_END_OUTBUFFER) break;
  }
  CsDebugFlags = saved;
  free(buf);
  if (rc == CS_END_OF_STREAM) {
    CsFreeHandle(cs_early_handle);
    cs_early_handle = -1;
    cs_early_ended = true;
  }
  CS_TRC(flags, "    early decompress: rc = %d\n", rc);
  return rc < 0 ? rc : 0;
}

static void CsSegDump(const char* title, const ZOR_RAW* data, int count, int pos) {
  if (CsTraceFunction == nullptr) return;
  CsTraceFunction(title, count);
  CsHexDump(data, count, pos);
}

extern "C" int CsSegRCompress(CsHandle handle, CsState* st, int orglen, const ZOR_RAW* in,
                              int inlen, ZOR_RAW* out, int outsize, CsOption option,
                              int* bytes_read, int* bytes_written) {
  const int flags = CsDebugFlags | (st->option_word & CS_O_SEGCRC);
  const int seg = st->option_word & CS_O_SEGCRC;
  const int start = option & CS_O_NEW_STREAM;
  int rc;
  *bytes_read = 0;
  *bytes_written = 0;
  CS_TRC(flags, "\n>>CsRCompress: handle = %3d   options = %x\n", handle - CS_HANDLE_MIN, option);
  CS_TRC(flags, "    user: inlen = %d    outlen = %d\n", inlen, outsize);

  /* No output space after a 2: refused before the method runs, so that
   * nothing it would produce is held back unseen. */
  if (!start && outsize == 0 && st->last_rc == CS_END_OUTBUFFER) {
    CS_ERR("%s", "\nERROR: CsRCompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTBUFFER;
  }
  int rd = 0, wr = 0;
  int inplace = 1;             /* the record is built in the caller's output */
  int produced = 0;            /* the method ran and may have written */
  ZOR_RAW* mout = out;
  if (start) {
    CS_TRC(flags, "    stream length = %d\n", orglen);
    rc = CsSegStart(st, seg ? CS_HEAD_SIZE : CS_CRC_SEGLEN_COMPR);
    if (rc) return st->last_rc = rc;
    if (seg) {
      st->segbuf = static_cast<ZOR_RAW*>(malloc(CS_SEG_BUF_COMPR));
      if (st->segbuf == nullptr) {
        CS_ERR("\nERROR: CsRCompress: Could not allocate internal buffer");
        CsSegRelease(st);
        return st->last_rc = CS_E_NO_MEMORY;
      }
      st->segfill = 0;
      st->segword = 0;
    }
    /* In segment mode the starting call writes the header only; input that
     * came with it stays unread for the next call, and the method gets no
     * room beyond the header (an empty LZH stream would otherwise put its
     * block there, outside any record). */
    rc = CsMethodCompress(st, orglen, in, seg ? 0 : inlen, out,
                          seg && outsize > CS_HEAD_SIZE ? CS_HEAD_SIZE : outsize, option, &rd, &wr);
    produced = 1;
  } else if (seg && st->segbuf == nullptr) {
    CS_ERR("\nERROR: CsRCompress: internal buffer is not initialised");
    return st->last_rc = CS_E_NO_SEGBUFFER;
  } else if (seg && st->segword != 0) {
    rc = 0;                    /* a record waits in the buffer: deliver it */
  } else {
    int msize = outsize;
    if (seg) {
      if (outsize >= CS_SEG_INPLACE_MIN) {
        mout = out + CS_SEG_REC_HEAD;
        msize = outsize - CS_SEG_REC_HEAD;
      } else {
        CS_TRC(flags, "    using temporary buffer... \n");
        inplace = 0;
        mout = st->segbuf + CS_SEG_REC_HEAD;
        msize = CS_SEG_BUF_COMPR - CS_SEG_REC_HEAD - CS_SEG_END_REC;
      }
    }
    rc = CsMethodCompress(st, orglen, in, inlen, mout, msize, option, &rd, &wr);
    produced = 1;
  }

  if (produced) {
    if (rc == CS_E_UNKNOWN_ALG) CS_ERR("\n>>ERROR: CsRCompress: Unknow Algorithmus.\n");
    if (rc < 0) {
      CS_ERR("\n>>ERROR: CsRCompress: return value = %d\n", rc);
      *bytes_read = rd;
      *bytes_written = inplace ? wr : 0;
      return st->last_rc = rc;
    }
    rc = CsSegRules(st, inlen, outsize, rc, "\nERROR: CsRCompress: Expect input but not provided.",
                    "\nERROR: CsRCompress: Expect out buffer but not provided.");
    if (rc < 0) return st->last_rc = rc;

    /* Flags set in the middle of a stream find no accumulators. */
    if (rd > 0 && st->crc_orig != nullptr) {
      CsCrcAdd(st->crc_orig, in, rd, 0);
      CS_TRC(flags, "    original data: pos = %6d   CRC = %8x\n", st->crc_orig->total,
             st->crc_orig->reg);
    }
    *bytes_read = rd;
    if (start) {
      CsSegAddTraced(st->crc_compr, out, wr, flags, "    compress data: pos = %6d   CRC = %8x\n");
      *bytes_written = wr;
      if (seg) rc = inlen > 0 ? CS_CALL_AGAIN : CS_END_INBUFFER;
    } else if (!seg) {
      CsSegAddTraced(st->crc_compr, out, wr, flags, "    compress data: pos = %6d   CRC = %8x\n");
      *bytes_written = wr;
    } else {
      int len = 0;
      if (wr > 0) {
        st->crc_compr->seglen = wr;
        CsCrcAdd(st->crc_compr, mout, wr, 0);
        ZOR_RAW* gap = mout - CS_SEG_REC_HEAD;
        CsPutLe32(gap, (uint32_t)wr);
        CsPutLe32(gap + 4, st->crc_compr->reg);
        st->crc_compr->total = (int)((unsigned)st->crc_compr->total + CS_SEG_REC_HEAD);
        CS_TRC(flags, "    new block:  length = %5d  crc = %8x\n", wr, st->crc_compr->reg);
        CS_TRC(flags, "    compress data: pos = %6d   CRC = %8x\n", st->crc_compr->total,
               st->crc_compr->reg);
        len = wr + CS_SEG_REC_HEAD;
      }
      if (inplace) {
        *bytes_written = len;
      } else {
        st->segfill = len;
        st->segword = rc;
      }
      if (rc == CS_END_OF_STREAM) {
        ZOR_RAW endrec[CS_SEG_END_REC];
        CsPutLe32(endrec, (uint32_t)st->crc_orig->total);
        CsPutLe32(endrec + 4, st->crc_orig->reg);
        if (inplace && outsize - *bytes_written >= CS_SEG_END_REC) {
          memcpy(out + *bytes_written, endrec, CS_SEG_END_REC);
          *bytes_written += CS_SEG_END_REC;
        } else {
          /* Behind the record in the buffer, or alone when the output is
           * full: delivered before the stream reports its end. */
          if (inplace) st->segfill = 0;
          memcpy(st->segbuf + st->segfill, endrec, CS_SEG_END_REC);
          st->segfill += CS_SEG_END_REC;
          st->segword = CS_END_OF_STREAM;
        }
        st->crc_compr->total = (int)((unsigned)st->crc_compr->total + CS_SEG_END_REC);
      }
      if (st->segword != 0 && st->segfill == 0) st->segword = 0;
    }
  }

  /* Delivery of a record waiting in the segment buffer. */
  if (seg && !start && st->segword != 0 && st->segbuf != nullptr) {
    int room = outsize - *bytes_written;
    ZOR_RAW* dst = out + *bytes_written;
    if (st->segfill > room) {
      if (room > 0) {
        memcpy(dst, st->segbuf, (size_t)room);
        memmove(st->segbuf, st->segbuf + room, (size_t)(st->segfill - room));
        st->segfill -= room;
        *bytes_written += room;
      }
      rc = CS_END_OUTBUFFER;
    } else {
      memcpy(dst, st->segbuf, (size_t)st->segfill);
      *bytes_written += st->segfill;
      if (st->segword == CS_END_OF_STREAM) {
        rc = CS_END_OF_STREAM;
      } else if (*bytes_read == inlen) {
        rc = CS_END_INBUFFER;
      } else if (*bytes_written == outsize) {
        rc = CS_END_OUTBUFFER;
      } else {
        rc = CS_CALL_AGAIN;
      }
      st->segfill = 0;
      st->segword = 0;
    }
  }

  if ((flags & CS_DEBUG_EARLYDEC) && *bytes_written > 0) {
    int erc = CsEarlyDecompress(out, *bytes_written, option, flags);
    if (erc < 0) rc = erc;
  }
  if (flags & CS_DEBUG_DUMP) {
    CsSegDump("\n    compr: original data: len = %d\n", in, *bytes_read,
              st->crc_orig ? st->crc_orig->total : 0);
    CsSegDump("\n    compr: compress data: len = %d\n", out, *bytes_written,
              st->crc_compr ? st->crc_compr->total : 0);
  } else {
    CS_TRC(flags, "    compress: read = %6d     written = %6d\n", *bytes_read, *bytes_written);
  }
  if (rc == CS_END_OF_STREAM) {
    CsSegEndLines(st, flags, "<<CsRCompress: end of stream: original CRC = %8x (pos %d)\n",
                  "                              compress CRC = %8x (pos %d)\n");
    CsSegRelease(st);
  } else {
    CS_TRC(flags, "<<CsRCompress: rc = %d\n", rc);
  }
  return st->last_rc = rc;
}

/* Collects bytes of an 8-byte record into the segment buffer. */
static int CsSegCollect(CsState* st, int base, const ZOR_RAW* in, int inlen, int* used) {
  int have = st->segfill - base;
  int n = CS_SEG_BUF_DECOMPR - have;
  if (n > inlen - *used) n = inlen - *used;
  memcpy(st->segbuf + have, in + *used, (size_t)n);
  *used += n;
  st->segfill += n;
  return st->segfill - base == CS_SEG_BUF_DECOMPR;
}

/* A record header has arrived in the segment buffer: the compressed-data
 * accumulator counts the record from here. 0, or -56 for a record without
 * bytes. */
static int CsSegNewRecord(CsState* st, int flags) {
  int n = (int)CsGetLe32(st->segbuf);
  st->segword = (int)CsGetLe32(st->segbuf + 4);
  CS_TRC(flags, "    new block:  length = %5d  crc = %8x\n", n, (uint32_t)st->segword);
  if (n <= 0) {
    CS_ERR("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n",
           (uint32_t)st->segword);
    return CS_E_CRC;
  }
  st->crc_compr->seglen = n;
  st->crc_compr->pos = 0;
  st->crc_compr->total = (int)((unsigned)st->crc_compr->total + CS_SEG_REC_HEAD);
  return 0;
}

/* Passes over the rest of a record after the method's end and checks it:
 * 1 when the record is complete, 0 while input is missing, or -56. */
static int CsSegTail(CsState* st, const ZOR_RAW* in, int inlen, int* used) {
  /* never complete on entry: a record has at least one byte */
  int n = CsCrcAdd(st->crc_compr, in + *used, inlen - *used, 1);
  *used += n;
  if (n == 0 || st->crc_compr->pos != 0) return 0;
  if (st->crc_compr->reg != (uint32_t)st->segword) {
    CS_ERR("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", st->crc_compr->reg);
    return CS_E_CRC;
  }
  st->segfill = CS_DSEG_END_BASE;
  return 1;
}

/* End of a segment-mode stream: the end record must match. */
static int CsSegCheckEnd(CsState* st) {
  uint32_t len = CsGetLe32(st->segbuf);
  st->segword = (int)CsGetLe32(st->segbuf + 4);
  if ((uint32_t)st->segword != st->crc_orig->reg || len != (uint32_t)st->crc_orig->total) {
    CS_ERR("\n>>ERROR: CsRDecompress: CRC check for original data failed: data CRC = %8x\n",
           st->crc_orig->reg);
    return CS_E_CRC;
  }
  return CS_END_OF_STREAM;
}

/* The method can end before the last bytes of the stream's records: an
 * LZH stream ends with the block marked last and its padding follows, an
 * LZC group can be filled up behind the last code, and those bytes may sit
 * in records of their own. After the method's end, the rest of its record
 * and any such records are passed over and checked; the end record is told
 * from a record header by its first word, the stream's original length
 * (records behind the method's end hold a few bytes of a stream far longer
 * than that). 1 at a matching end record, 3 while input is missing, or -56. */
static int CsSegAfterMethod(CsState* st, const ZOR_RAW* in, int inlen, int* used, int flags) {
  for (;;) {
    if (st->segfill == CS_DSEG_TAIL) {
      int rc = CsSegTail(st, in, inlen, used);
      if (rc <= 0) return rc == 0 ? CS_END_INBUFFER : rc;
    }
    if (!CsSegCollect(st, CS_DSEG_END_BASE, in, inlen, used)) return CS_END_INBUFFER;
    if (CsGetLe32(st->segbuf) == (uint32_t)st->crc_orig->total) return CsSegCheckEnd(st);
    int rc = CsSegNewRecord(st, flags);
    if (rc < 0) return rc;
    st->segfill = CS_DSEG_TAIL;
  }
}

extern "C" int CsSegRDecompress(CsHandle handle, CsState* st, const ZOR_RAW* in, int inlen,
                                ZOR_RAW* out, int outsize, CsOption option, int* bytes_read,
                                int* bytes_written) {
  const int flags = CsDebugFlags | (st->option_word & CS_O_SEGCRC);
  const int seg = st->option_word & CS_O_SEGCRC;
  const int start = option & CS_O_NEW_STREAM;
  int rc;
  *bytes_read = 0;
  *bytes_written = 0;
  CS_TRC(flags, "\n>>CsRDecompress: handle = %4d   options = %x\n", handle - CS_HANDLE_MIN,
         option);
  CS_TRC(flags, "    user: inlen = %d    outlen = %d\n", inlen, outsize);

  if (!start && outsize == 0 && st->last_rc == CS_END_OUTBUFFER) {
    CS_ERR("%s", "\nERROR: CsRDecompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTBUFFER;
  }
  int used = 0;                /* record-header bytes taken in this call */
  const ZOR_RAW* min = in;
  int mlen = inlen;
  if (start) {
    if (inlen >= CS_HEAD_SIZE) CS_TRC(flags, "    stream length = %d\n", CsGetOrigLen(in));
    rc = CsSegStart(st, seg ? CS_HEAD_SIZE : CS_CRC_SEGLEN_COMPR);
    if (rc) return st->last_rc = rc;
    if (seg) {
      st->segbuf = static_cast<ZOR_RAW*>(malloc(CS_SEG_BUF_DECOMPR));
      if (st->segbuf == nullptr) {
        CS_ERR("\nERROR: CsRDecompress: Could not allocate memory");
        CsSegRelease(st);
        return st->last_rc = CS_E_NO_MEMORY;
      }
      st->segfill = 0;
      st->segword = -1;
      /* The method sees the header only; the first record follows. */
      if (mlen > CS_HEAD_SIZE) mlen = CS_HEAD_SIZE;
    }
  } else if (seg) {
    if (inlen == 0 && st->last_rc == CS_END_OF_STREAM) return CS_END_OF_STREAM;
    if (st->segbuf == nullptr) {
      CS_ERR("\nERROR: CsRDecompress: internal buffer is not initialised");
      return st->last_rc = CS_E_NO_SEGBUFFER;
    }
    if (st->segfill == CS_DSEG_TAIL || st->segfill >= CS_DSEG_END_BASE) {
      /* The method has ended; what follows it up to the end record. */
      rc = CsSegAfterMethod(st, in, inlen, &used, flags);
      *bytes_read = used;
      if (rc == CS_END_OF_STREAM) {
        CsSegEndLines(st, flags, "<<CsRDecompress: end of stream: original CRC = %8x (pos %d)\n",
                      "                                compress CRC = %8x (pos %d)\n");
        CsSegRelease(st);
      }
      return st->last_rc = rc;
    }
    /* At a record boundary the method may still hold output of the last
     * record: drain it first, so that the end record that follows the last
     * record is never taken for a record header. */
    if (st->segfill < CS_DSEG_IN_RECORD && inlen > 0 && st->last_rc != CS_END_OUTBUFFER) {
      if (!CsSegCollect(st, 0, in, inlen, &used)) {
        *bytes_read = used;
        return st->last_rc = CS_END_INBUFFER;
      }
      rc = CsSegNewRecord(st, flags);
      if (rc < 0) {
        *bytes_read = used;
        return st->last_rc = rc;
      }
    }
    min = in + used;
    mlen = st->segfill == CS_DSEG_IN_RECORD ? inlen - used : 0;
    if (st->segfill == CS_DSEG_IN_RECORD) {
      /* Check the segment before the method sees its last byte. */
      CsCrcAccumulator probe = *st->crc_compr;
      mlen = CsCrcAdd(&probe, min, mlen, 1);
      if (mlen > 0 && probe.pos == 0 && probe.reg != (uint32_t)st->segword) {
        CS_ERR("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", probe.reg);
        *bytes_read = used;
        return st->last_rc = CS_E_CRC;
      }
    }
  } else if (st->crc_compr != nullptr) {
    CsCrcAccumulator probe = *st->crc_compr;
    int done = 0;
    while (done < inlen) {
      int n = CsCrcAdd(&probe, in + done, inlen - done, 1);
      if (n <= 0) break;
      done += n;
      CS_TRC(flags, "    input data: pos %5d:  CRC = %8x\n", probe.total, probe.reg);
    }
  }

  int rd = 0, wr = 0;
  rc = CsMethodDecompress(st, min, mlen, out, outsize, option, &rd, &wr);
  if (rc < 0) {
    CS_ERR("ERROR: CsRDecompress: return value = %d\n", rc);
    *bytes_read = used + rd;
    *bytes_written = wr;
    return st->last_rc = rc;
  }
  rc = CsSegRules(st, inlen, outsize, rc, "\nERROR: CsRDecompress: Expect input but not provided.",
                  "\nERROR: CsRDecompress: Expect out buffer but not provided.");
  if (rc < 0) return st->last_rc = rc;

  if (st->crc_compr != nullptr && rd > 0) {
    CsCrcAdd(st->crc_compr, min, rd, seg ? 1 : 0);
    if (seg && st->crc_compr->pos == 0) st->segfill = 0;   /* record boundary */
    CS_TRC(flags, "    compress data: pos = %5d  CRC = %8x\n", st->crc_compr->total,
           st->crc_compr->reg);
  }
  if (st->crc_orig != nullptr && wr > 0) {
    CsCrcAdd(st->crc_orig, out, wr, 0);
    CS_TRC(flags, "    original data: pos = %5d  CRC = %8x\n", st->crc_orig->total,
           st->crc_orig->reg);
  }
  *bytes_read = used + rd;
  *bytes_written = wr;

  if (rc == CS_END_INBUFFER && *bytes_read < inlen) rc = CS_CALL_AGAIN;
  if (rc == CS_END_OF_STREAM && seg) {
    /* The end record follows; it may arrive later. */
    int take = *bytes_read;
    st->segfill = st->segfill == CS_DSEG_IN_RECORD ? CS_DSEG_TAIL : CS_DSEG_END_BASE;
    rc = CsSegAfterMethod(st, in, inlen, &take, flags);
    *bytes_read = take;
  }

  if (flags & CS_DEBUG_DUMP) {
    CsSegDump("\n    decompr: compress data: len = %d\n", in, *bytes_read,
              st->crc_compr ? st->crc_compr->total : 0);
    CsSegDump("\n    decompr: original data: len = %d\n", out, *bytes_written,
              st->crc_orig ? st->crc_orig->total : 0);
  } else {
    CS_TRC(flags, "    decompress: read = %5d     written = %5d\n", *bytes_read, *bytes_written);
  }
  if (rc == CS_END_OF_STREAM) {
    CsSegEndLines(st, flags, "<<CsRDecompress: end of stream: original CRC = %8x (pos %d)\n",
                  "                                compress CRC = %8x (pos %d)\n");
    CsSegRelease(st);
  } else {
    CS_TRC(flags, "<<CsRDecompress: rc = %d\n", rc);
  }
  return st->last_rc = rc;
}
