/* Cs compression library: handle table, streaming calls, fixed-handle calls
 * and the stream header. */
#include <stdlib.h>
#include <string.h>
#include "csstate.h"

// Routes compression and decompression calls through a table of handle slots to the LZC or LZH
// method. A call looks up its slot's state block, records the method when a stream starts, then
// takes the segment path (debug flags set or segment-CRC mode) or goes straight to the method,
// whose result passes through CsCallRules. Handles 300 and 301 serve the fixed-handle calls, which
// claim them at stream start; the others come from CsGetHandle and go back through CsFreeHandle. A
// stream must open with CS_O_NEW_STREAM before it can be continued. The rest handles the 8-byte
// header and the return code texts.
int CsDebugFlags = 0;
// Null until a traced fixed-handle call installs CsDefaultTrace, so each use in this file tests it
// first.
CsTraceFunc CsTraceFunction = nullptr;

namespace {

// A slot can own a state block while unclaimed: CsFreeHandle may keep the block for the next user,
// so st alone does not show that a handle is in use.
struct CsSlot {
  CsState* st;     /* state block, null until first use */
  int claimed;     /* 1 while a user holds the handle */
  int claims;      /* how many times the slot has been claimed */
};

CsSlot cs_slots[CS_HANDLE_COUNT];
int32_t cs_total_claims = 0;

// Slot numbers are handles less 300, which puts the two fixed handles at 0 and 1. CsGetHandle
// starts at 2 so that it can never give them away.
const int CS_SLOT_COMPR = CS_HANDLE_COMPR - CS_HANDLE_MIN;
const int CS_SLOT_DECOMPR = CS_HANDLE_DECOMPR - CS_HANDLE_MIN;
const int CS_SLOT_FIRST_FREE = 2;

/* One more claim of a slot; the total wraps to negative past 2 147 483 647
 * (CsGetHandle then starts all counts anew). */
void CsCountClaim(CsSlot& s) {
  s.claims++;
  // Adding as unsigned makes the wrap well defined; a signed increment at the maximum would be
  // undefined behaviour.
  cs_total_claims = static_cast<int32_t>(static_cast<uint32_t>(cs_total_claims) + 1u);
}

// The block starts zeroed and carries its own handle number, 302 for slot 2. Returns null when
// memory runs out, which callers turn into CS_E_NO_MEMORY.
CsState* CsNewState(int slot) {
  CsState* st = static_cast<CsState*>(calloc(1, sizeof(CsState)));
  if (st) st->handle = slot + CS_HANDLE_MIN;
  return st;
}

void CsDeleteState(CsState* st) {
  if (!st) return;
  // The segment resources are reached through the block, so they must go before the block itself
  // is freed.
  CsSegRelease(st);
  free(st);
}

// The range test must come before the table is indexed. An unclaimed slot gives null even if its
// block was kept, so a freed handle is refused until it is claimed again.
CsState* CsValidState(CsHandle handle) {
  if (handle < CS_HANDLE_MIN || handle > CS_HANDLE_MAX) return nullptr;
  CsSlot& s = cs_slots[handle - CS_HANDLE_MIN];
  return s.claimed ? s.st : nullptr;
}

/* Claims a fixed slot for a call that starts a stream. */
int CsClaimFixed(int slot) {
  CsSlot& s = cs_slots[slot];
  // A fixed handle stays claimed from one stream to the next; later starts neither count nor
  // allocate again.
  if (s.claimed) return 0;
  CsCountClaim(s);
  s.claimed = 1;
  if (!s.st) {
    s.st = CsNewState(slot);
    if (!s.st) {
      // Drop the claim again, so that a claimed slot always has a block and the next start retries
      // the allocation.
      s.claimed = 0;
      return CS_E_NO_MEMORY;
    }
  }
  return 0;
}

void CsTrace(const char* text) {
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  if (CsTraceFunction) CsTraceFunction("%s", text);
}

// Lets callers pass null for a count they do not want: the value lands in a local dummy and the
// code after it can store without testing.
int* CsOutParam(int* p, int* dummy) { return p ? p : dummy; }

}  // namespace

/* ------------------------------------------------------------------ */

namespace {
/* A starting call that fails leaves the method state unusable. */
int CsNoteStart(CsState* st, CsOption option, int kind, int rc) {
  // Only a starting call changes the direction. A positive code counts as started, so the
  // continuing calls that follow are let through; after a negative one they get
  // CS_E_INVALID_HANDLE.
  if (option & CS_O_NEW_STREAM) st->stream = rc >= 0 ? kind : CS_STREAM_NONE;
  return rc;
}
}  // namespace

int CsMethodCompress(CsState* st, int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                     int outsize, CsOption option, int* bytes_read, int* bytes_written) {
  // A continuing call must match the direction the stream was started in, so a handle last used
  // for decompression cannot go on compressing without a new start.
  if (!(option & CS_O_NEW_STREAM) && st->stream != CS_STREAM_COMPR) return CS_E_INVALID_HANDLE;
  int rc;
  // The method comes from the word stored at stream start, not from this call's option. Bits 0x02
  // and 0x04 decide: 0 is LZC, 2 is LZH, and 4 or 6 has CS_O_NO_METHOD set and is rejected.
  switch (st->option_word & 0x06) {
    case 0:
      rc = LzcCompress(st, orglen, in, inlen, out, outsize, option, bytes_read, bytes_written);
      break;
    case CS_O_LZH:
      rc = LzhCompress(st, orglen, in, inlen, out, outsize, option, bytes_read, bytes_written);
      break;
    default:
      rc = CS_E_UNKNOWN_ALG;
      break;
  }
  return CsNoteStart(st, option, CS_STREAM_COMPR, rc);
}

int CsMethodDecompress(CsState* st, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                       CsOption option, int* bytes_read, int* bytes_written) {
  if (!(option & CS_O_NEW_STREAM) && st->stream != CS_STREAM_DECOMPR) return CS_E_INVALID_HANDLE;
  int rc;
  // Here the stored word is the low nibble of header byte 4, so LZC is 1 and not 0. The mask drops
  // the segment-CRC bit: 0x0A gives 2, LZH.
  switch (st->option_word & 0x07) {
    case CS_ALGORITHM_LZC:
      rc = LzcDecompress(st, in, inlen, out, outsize, option, bytes_read, bytes_written);
      break;
    case CS_ALGORITHM_LZH:
      rc = LzhDecompress(st, in, inlen, out, outsize, option, bytes_read, bytes_written);
      break;
    default:
      rc = CS_E_UNKNOWN_ALG;
      break;
  }
  return CsNoteStart(st, option, CS_STREAM_DECOMPR, rc);
}

// Turns a call that cannot make progress into an error, judged by the previous result. For LZH, a
// result 3, then a call with no input that gives 3 again, becomes -3; an output size of 0 after a
// result 2 becomes -2. Both returns leave last_rc alone, so repeating the same empty call gives
// the same error. The method has already run by then, and the byte counts keep what it reported.
int CsCallRules(CsState* st, int inlen, int outsize, int rc) {
  if (inlen == 0 && st->last_rc == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
      (st->option_word & CS_O_LZH))
    return CS_E_NO_INBUFFER;
  if (outsize == 0 && st->last_rc == CS_END_OUTBUFFER) return CS_E_NO_OUTBUFFER;
  st->last_rc = rc;
  return rc;
}

// The counts are zeroed before anything can fail, so an error found here reports no bytes moved.
CsReturnCode CsRCompress(CsHandle handle, int orglen, const ZOR_RAW* in, int inlen,
                         ZOR_RAW* out, int outsize, CsOption option, int* bytes_read,
                         int* bytes_written) {
  int dr, dw;
  bytes_read = CsOutParam(bytes_read, &dr);
  bytes_written = CsOutParam(bytes_written, &dw);
  *bytes_read = 0;
  *bytes_written = 0;
  CsState* st = CsValidState(handle);
  if (!st) {
    CsTrace("\nERROR: CsRCompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  if (option & CS_O_NEW_STREAM) {
    // Keeps the method and segment-CRC bits and drops the start bit and the level: option 0x23 is
    // stored as 0x02. The level still reaches the method through option.
    st->option_word = option & 0x0E;
    // Forgets the previous stream's result; otherwise CsCallRules would judge this first call by
    // how the old stream stopped.
    st->last_rc = 0;
  }
  // Any debug flag sends the call this way, even for a stream without segment CRCs. CsCallRules is
  // not applied to the result here.
  if (CsDebugFlags || (st->option_word & CS_O_SEGCRC))
    return CsSegRCompress(handle, st, orglen, in, inlen, out, outsize, option, bytes_read,
                          bytes_written);
  int rc = CsMethodCompress(st, orglen, in, inlen, out, outsize, option, bytes_read,
                            bytes_written);
  return CsCallRules(st, inlen, outsize, rc);
}

CsReturnCode CsRDecompress(CsHandle handle, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                           int outsize, CsOption option, int* bytes_read, int* bytes_written) {
  int dr, dw;
  bytes_read = CsOutParam(bytes_read, &dr);
  bytes_written = CsOutParam(bytes_written, &dw);
  *bytes_read = 0;
  *bytes_written = 0;
  CsState* st = CsValidState(handle);
  if (!st) {
    CsTrace("\nERROR: CsRDecompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  if (option & CS_O_NEW_STREAM) {
    // The first call must bring the whole 8-byte header in one piece, because the method is read
    // from byte 4 just below.
    if (inlen < CS_HEAD_SIZE || !in) {
      if (CsTraceFunction) CsTraceFunction("\nERROR: CsRDecompress(init): inlen = %d\n", inlen);
      return CS_E_IN_BUFFER_LEN;
    }
    // The caller's option does not choose the method; the header does. The version nibble is cut
    // off: 0x12 gives 2, LZH. The magic bytes are not looked at here; LzcDecompress checks them
    // through CsGetOrigLen.
    st->option_word = in[4] & 0x0F;
    st->last_rc = 0;
  }
  if (CsDebugFlags || (st->option_word & CS_ALGORITHM_SEGCRC))
    return CsSegRDecompress(handle, st, in, inlen, out, outsize, option, bytes_read,
                            bytes_written);
  int rc = CsMethodDecompress(st, in, inlen, out, outsize, option, bytes_read, bytes_written);
  return CsCallRules(st, inlen, outsize, rc);
}

// Starts a stream with no input and room for exactly the header. LZC then writes its 8 bytes and
// answers CS_END_INBUFFER, which becomes 0 here; the data follows in calls without
// CS_O_NEW_STREAM.
int CsRInitCompress(CsHandle handle, ZOR_RAW* header, int orglen, CsOption option) {
  ZOR_RAW none = 0;
  int rd, wr;
  int rc = CsRCompress(handle, orglen, &none, 0, header, CS_HEAD_SIZE, option | CS_O_NEW_STREAM,
                       &rd, &wr);
  return rc > 0 ? 0 : rc;
}

// Feeds just the header with an output size of 0. LZC takes the 8 bytes and answers
// CS_END_OUTBUFFER, turned into 0 here. The next call must pass the data after the header and some
// output space.
int CsRInitDecompress(CsHandle handle, const ZOR_RAW* header) {
  ZOR_RAW none = 0;
  int rd, wr;
  int rc = CsRDecompress(handle, header, CS_HEAD_SIZE, &none, 0, CS_O_NEW_STREAM, &rd, &wr);
  return rc > 0 ? 0 : rc;
}

/* ------------------------------------------------------------------ */
/* Fixed-handle calls                                                  */

CsReturnCode CsComprUntraced(int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                             int outsize, CsOption option, int* bytes_read,
                             int* bytes_written) {
  // Only a starting call claims handle 300. A continuing call before any start finds it unclaimed
  // and gets CS_E_INVALID_HANDLE from CsRCompress.
  if (option & CS_O_NEW_STREAM) {
    int rc = CsClaimFixed(CS_SLOT_COMPR);
    if (rc < 0) {
      // CsRCompress, which would have cleared the counts, is not reached on this path.
      if (bytes_read) *bytes_read = 0;
      if (bytes_written) *bytes_written = 0;
      return rc;
    }
  }
  return CsRCompress(CS_HANDLE_COMPR, orglen, in, inlen, out, outsize, option, bytes_read,
                     bytes_written);
}

CsReturnCode CsDecomprUntraced(const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                               CsOption option, int* bytes_read, int* bytes_written) {
  // Same scheme as in CsComprUntraced, on handle 301, so one compression and one decompression can
  // run side by side.
  if (option & CS_O_NEW_STREAM) {
    int rc = CsClaimFixed(CS_SLOT_DECOMPR);
    if (rc < 0) {
      if (bytes_read) *bytes_read = 0;
      if (bytes_written) *bytes_written = 0;
      return rc;
    }
  }
  return CsRDecompress(CS_HANDLE_DECOMPR, in, inlen, out, outsize, option, bytes_read,
                       bytes_written);
}

namespace {

/* The calls behind the init forms: their raw code (positive on success). */
int CsInitComprCall(ZOR_RAW* header, int orglen, CsOption option) {
  ZOR_RAW none = 0;
  int rd, wr;
  return CsComprUntraced(orglen, &none, 0, header, CS_HEAD_SIZE, option | CS_O_NEW_STREAM, &rd,
                         &wr);
}

int CsInitDecomprCall(const ZOR_RAW* header) {
  ZOR_RAW none = 0;
  int rd, wr;
  return CsDecomprUntraced(header, CS_HEAD_SIZE, &none, 0, CS_O_NEW_STREAM, &rd, &wr);
}

}  // namespace

int CsInitComprUntraced(ZOR_RAW* header, int orglen, CsOption option) {
  int rc = CsInitComprCall(header, orglen, option);
  return rc > 0 ? 0 : rc;
}

int CsInitDecomprUntraced(const ZOR_RAW* header) {
  int rc = CsInitDecomprCall(header);
  return rc > 0 ? 0 : rc;
}

namespace {

/* Installs the default sink and claims the fixed slot when the call starts a
 * stream; false when the claim failed (rc set). */
bool CsTracedEntry(int slot, CsOption option, int* rc) {
  // A sink the caller has set stays in place; the default is installed only when there is none.
  if (!CsTraceFunction) CsTraceFunction = CsDefaultTrace;
  if (option & CS_O_NEW_STREAM) {
    *rc = CsClaimFixed(slot);
    // CsComprUntraced and CsDecomprUntraced claim again later, but then find the slot claimed, so
    // one start counts once.
    if (*rc < 0) return false;
  }
  return true;
}

void CsTraceResult(int rc) {
  // Compares for equality: with another flag set beside CS_DEBUG_CALLS, the fixed-handle trace
  // lines are not written.
  if (CsDebugFlags == CS_DEBUG_CALLS && CsTraceFunction) CsTraceFunction("  rc = %d\n", rc);
}

}  // namespace

CsReturnCode CsCompr(int orglen, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                     CsOption option, int* bytes_read, int* bytes_written, const char* file,
                     int line) {
  int rc = 0;
  if (!CsTracedEntry(CS_SLOT_COMPR, option, &rc)) {
    // The early return skips the inner call, so the counts have to be cleared here.
    if (bytes_read) *bytes_read = 0;
    if (bytes_written) *bytes_written = 0;
    return rc;
  }
  if (CsDebugFlags == CS_DEBUG_CALLS && CsTraceFunction)
    CsTraceFunction("CS: %s(%d): CsCompr:  option = %d", file ? file : "", line, option);
  rc = CsComprUntraced(orglen, in, inlen, out, outsize, option, bytes_read, bytes_written);
  CsTraceResult(rc);
  return rc;
}

CsReturnCode CsDecompr(const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outsize,
                       CsOption option, int* bytes_read, int* bytes_written, const char* file,
                       int line) {
  int rc = 0;
  if (!CsTracedEntry(CS_SLOT_DECOMPR, option, &rc)) {
    if (bytes_read) *bytes_read = 0;
    if (bytes_written) *bytes_written = 0;
    return rc;
  }
  if (CsDebugFlags == CS_DEBUG_CALLS && CsTraceFunction)
    CsTraceFunction("CS: %s(%d): CsDecompr:  option = %d", file ? file : "", line, option);
  rc = CsDecomprUntraced(in, inlen, out, outsize, option, bytes_read, bytes_written);
  CsTraceResult(rc);
  return rc;
}

int CsInitCompr(ZOR_RAW* header, int orglen, CsOption option, const char* file, int line) {
  int rc = 0;
  // Passes the start bit itself, since the caller's option may come without it; CsInitComprCall
  // adds it in the same way.
  if (!CsTracedEntry(CS_SLOT_COMPR, CS_O_NEW_STREAM, &rc)) return rc;
  if (CsDebugFlags == CS_DEBUG_CALLS && CsTraceFunction)
    CsTraceFunction("CS: %s(%d): CsInitCompr:", file ? file : "", line);
  /* the trace shows the code of the compress call itself, before a
   * positive code becomes 0 */
  rc = CsInitComprCall(header, orglen, option);
  CsTraceResult(rc);
  return rc > 0 ? 0 : rc;
}

int CsInitDecompr(const ZOR_RAW* header, const char* file, int line) {
  int rc = 0;
  if (!CsTracedEntry(CS_SLOT_DECOMPR, CS_O_NEW_STREAM, &rc)) return rc;
  if (CsDebugFlags == CS_DEBUG_CALLS && CsTraceFunction)
    CsTraceFunction("CS: %s(%d): CsInitDecompr:", file ? file : "", line);
  rc = CsInitDecomprCall(header);
  CsTraceResult(rc);
  return rc > 0 ? 0 : rc;
}

/* ------------------------------------------------------------------ */
/* Handles                                                             */

int CsGetHandle(CsHandle* handle) {
  // The lowest free slot wins, so blocks kept in low slots are used again first.
  for (int slot = CS_SLOT_FIRST_FREE; slot < CS_HANDLE_COUNT; slot++) {
    CsSlot& s = cs_slots[slot];
    if (s.claimed) continue;
    s.claimed = 1;
    // A block kept by CsFreeHandle is handed out with its old contents; only a new block is
    // zeroed.
    if (!s.st) {
      s.st = CsNewState(slot);
      if (!s.st) {
        s.claimed = 0;
        if (handle) *handle = CS_E_NO_MEMORY;
        return CS_E_NO_MEMORY;
      }
    }
    // The total has wrapped, so every slot's count restarts with it; CsFreeHandle compares the two
    // and needs them to cover the same period. This claim is counted after the reset and becomes
    // number 1.
    if (cs_total_claims < 0) {
      cs_total_claims = 0;
      for (CsSlot& t : cs_slots) t.claims = 0;
    }
    CsCountClaim(s);
    if (handle) *handle = slot + CS_HANDLE_MIN;
    return 0;
  }
  if (handle) *handle = CS_E_NO_HANDLE;
  return CS_E_NO_HANDLE;
}

void CsFreeHandle(CsHandle handle) {
  if (handle < CS_HANDLE_MIN || handle > CS_HANDLE_MAX) return;
  int slot = handle - CS_HANDLE_MIN;
  CsSlot& s = cs_slots[slot];
  s.claimed = 0;
  // The fixed slots keep their blocks for good. This return also means that slot is at least 2
  // below, so slot - 1 is a valid index.
  if (!s.st || slot == CS_SLOT_COMPR || slot == CS_SLOT_DECOMPR) return;
  // Keeps the block of a busy slot to save allocating it again: the slot before it must have a
  // block, and this one needs at least 10 claims and, past 256 in total, a 128th of all claims. At
  // a total of 2560 that share is 20, so 15 claims lose the block and 20 keep it. Up to 1407 the
  // share rounds down to 10 or less and the first limit alone decides.
  bool keep = cs_slots[slot - 1].st != nullptr && s.claims >= 10 &&
              (cs_total_claims <= 256 || s.claims >= cs_total_claims / 128);
  if (!keep) {
    CsDeleteState(s.st);
    s.st = nullptr;
  }
}

void CsFreeAllHandles(void) {
  // Starts at 302, so the fixed handles stay claimed and their streams go on. Blocks that pass the
  // keep test in CsFreeHandle stay allocated.
  for (int h = CS_HANDLE_MIN + CS_SLOT_FIRST_FREE; h <= CS_HANDLE_MAX; h++) CsFreeHandle(h);
}

/* ------------------------------------------------------------------ */
/* Stream header                                                       */

void CsPutLe32(ZOR_RAW* place, uint32_t value) {
  // Storing byte by byte gives the same layout on any processor and needs no alignment: 0x00012345
  // becomes 45 23 01 00.
  place[0] = static_cast<ZOR_RAW>(value);
  place[1] = static_cast<ZOR_RAW>(value >> 8);
  place[2] = static_cast<ZOR_RAW>(value >> 16);
  place[3] = static_cast<ZOR_RAW>(value >> 24);
}

uint32_t CsGetLe32(const ZOR_RAW* place) {
  // Each byte is widened before its shift, so the top byte moves into bit 31 without overflowing a
  // signed int.
  return static_cast<uint32_t>(place[0]) | static_cast<uint32_t>(place[1]) << 8 |
         static_cast<uint32_t>(place[2]) << 16 | static_cast<uint32_t>(place[3]) << 24;
}

// The caller supplies byte 4 already combined, version in the high nibble. Length 1000 with
// algorithm 0x11 and parameter 0x8D gives E8 03 00 00 11 1F 9D 8D. A negative length is refused
// before anything is written; 0 is accepted.
int CsSetHeader(ZOR_RAW* header, int orglen, int algorithm, int parameter) {
  if (orglen < 0) return CS_E_MEM_ORGLEN;
  CsPutLe32(header, static_cast<uint32_t>(orglen));
  header[4] = static_cast<ZOR_RAW>(algorithm);
  header[5] = CS_MAGIC_1;
  header[6] = CS_MAGIC_2;
  header[7] = static_cast<ZOR_RAW>(parameter);
  return 0;
}

// Returns the length or a negative code, so a test for < 0 is enough. A stored length with its top
// bit set reads as negative and is reported as a bad header.
int CsGetOrigLen(const ZOR_RAW* header) {
  if (header[5] != CS_MAGIC_1 || header[6] != CS_MAGIC_2) return CS_E_FILENOTCOMPRESSED;
  int32_t len = static_cast<int32_t>(CsGetLe32(header));
  return len < 0 ? CS_E_FILENOTCOMPRESSED : len;
}

// The result still holds the segment-CRC bit: byte 0x1A gives 0x0A, not 2.
int CsGetAlgorithm(const ZOR_RAW* header) { return header[4] & 0x0F; }
int CsGetVersion(const ZOR_RAW* header) { return header[4] >> 4; }

int CsSetHeaderFwd(ZOR_RAW* header, int orglen, int algorithm, int parameter) {
  return CsSetHeader(header, orglen, algorithm, parameter);
}
int CsGetOrigLenFwd(const ZOR_RAW* header) { return CsGetOrigLen(header); }
int CsGetAlgorithmFwd(const ZOR_RAW* header) { return CsGetAlgorithm(header); }
int CsGetVersionFwd(const ZOR_RAW* header) { return CsGetVersion(header); }
void CsPutLe32Fwd(ZOR_RAW* place, uint32_t value) { CsPutLe32(place, value); }
uint32_t CsGetLe32Fwd(const ZOR_RAW* place) { return CsGetLe32(place); }

/* ------------------------------------------------------------------ */
/* Names and texts of the return codes                                 */

namespace {
struct CsRcText {
  int rc;
  const char* name;
  const char* text;
};
// A code without a row here is reported as unknown, so a new code in cslib.h needs its row too.
const CsRcText cs_rc_texts[] = {
    {CS_CALL_AGAIN, "CS_CALL_AGAIN", "call again"},
    {CS_END_OF_STREAM, "CS_END_OF_STREAM", "end of stream"},
    {CS_END_OUTBUFFER, "CS_END_OUTBUFFER", "output buffer full"},
    {CS_END_INBUFFER, "CS_END_INBUFFER", "input used up"},
    {CS_E_NO_OUTBUFFER, "CS_E_NO_OUTBUFFER", "Expect out buffer but not provided."},
    {CS_E_NO_INBUFFER, "CS_E_NO_INBUFFER", "Expect input but not provided."},
    {CS_E_OUTBUFFER_SMALL, "CS_E_OUTBUFFER_SMALL", "output buffer too small"},
    {CS_E_IN_BUFFER_LEN, "CS_E_IN_BUFFER_LEN", "invalid input length"},
    {CS_E_MEM_ORGLEN, "CS_E_MEM_ORGLEN", "invalid original length"},
    {CS_E_IN_EQU_OUT, "CS_E_IN_EQU_OUT", "input and output buffer are the same"},
    {CS_E_NULL_POINTER, "CS_E_NULL_POINTER", "input or output pointer is null"},
    {CS_E_HASH_INDEX, "CS_E_HASH_INDEX", "internal error: negative hash index"},
    {CS_E_BOTH_ZERO, "CS_E_BOTH_ZERO", "input and output length are both 0"},
    {CS_E_UNKNOWN_ALG, "CS_E_UNKNOWN_ALG", "unknown compression method"},
    {CS_E_UNKNOWN_TYPE, "CS_E_UNKNOWN_TYPE", "unknown block type"},
    {CS_E_FILENOTCOMPRESSED, "CS_E_FILENOTCOMPRESSED", "invalid stream header"},
    {CS_E_MAXBITS_TOO_BIG, "CS_E_MAXBITS_TOO_BIG", "maximum code width too big"},
    {CS_E_BAD_HUF_TREE, "CS_E_BAD_HUF_TREE", "invalid code lengths"},
    {CS_E_NO_STACKMEM, "CS_E_NO_STACKMEM", "decoding tables exhausted"},
    {CS_E_INVALIDCODE, "CS_E_INVALIDCODE", "invalid code in the data"},
    {CS_E_BADLENGTH, "CS_E_BADLENGTH", "too many codes declared"},
    {CS_E_CRC, "CS_E_CRC", "CRC check failed"},
    {CS_E_STACK_OVERFLOW, "CS_E_STACK_OVERFLOW", "corrupt code sequence"},
    {CS_E_NO_SEGBUFFER, "CS_E_NO_SEGBUFFER", "internal buffer is not initialised"},
    {CS_E_INVALID_HANDLE, "CS_E_INVALID_HANDLE", "invalid handle"},
    {CS_E_NO_MEMORY, "CS_E_NO_MEMORY", "out of memory"},
    {CS_E_NO_HANDLE, "CS_E_NO_HANDLE", "no free handle"},
    {CS_E_TEST_OPEN_IN, "CS_E_TEST_OPEN_IN", "input file could not be opened"},
    {CS_E_TEST_OPEN_OUT, "CS_E_TEST_OPEN_OUT", "output file could not be opened"},
    {CS_E_TEST_READ, "CS_E_TEST_READ", "stream header could not be read"},
    {CS_E_TEST_WRITE, "CS_E_TEST_WRITE", "output file could not be written"},
    {CS_E_TEST_EMPTY, "CS_E_TEST_EMPTY", "input file is empty"},
    {CS_E_TEST_HANDLE, "CS_E_TEST_HANDLE", "no handle for the test"},
    {CS_E_TEST_DIFFER, "CS_E_TEST_DIFFER", "files differ"},
};
// Returns a pointer into the constant table, valid for the whole run, or null for a code that is
// not listed.
const CsRcText* CsFindRc(int rc) {
  for (const CsRcText& t : cs_rc_texts)
    if (t.rc == rc) return &t;
  return nullptr;
}
}  // namespace

// Never returns null, so the result can go straight into a format string's %s; the caller must not
// free it.
const char* CsReturnCodeName(int rc) {
  const CsRcText* t = CsFindRc(rc);
  return t ? t->name : "CS_E_UNKNOWN";
}

const char* CsReturnCodeText(int rc) {
  const CsRcText* t = CsFindRc(rc);
  return t ? t->text : "unknown return code";
}
