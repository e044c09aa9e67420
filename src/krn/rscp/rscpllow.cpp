/* Simple conversion calls between the process code page (hook cell 19,
 * "1100" by default) and UTF-8 ("4110") or UTF-16 little endian ("4103").
 * Each call keeps its own converter object, readied on first use and again
 * when the code page changes; string calls on top work on zero-terminated
 * texts.
 *
 * Towards the local page a character without a target becomes one
 * substitute "#" whatever its length in bytes, and ill-formed UTF-8 becomes
 * one substitute per maximal ill-formed subpart; overlong forms, encoded
 * surrogates and values above U+10FFFF are ill-formed, so no disguised "/"
 * or NUL gets through.
 *
 * A cached converter carries the shift state of a text from call to call
 * (the ISO-2022 pages): a call whose input begins where the previous call
 * on that converter stopped goes on with the same text, in the sets in
 * force on both sides, and so does a call after 32 whose input begins
 * with the unconverted rest that call handed back (a caller that moved
 * its rest to the front of its buffer); any other call starts a new text
 * from the initial state, so that a text a caller gave up on leaves
 * nothing behind. A caller that repeats a call on 32 with fresh output
 * from where the input stood so goes on in the sets of the text. Only the
 * shift-back that a call of a caller that moves its rest owed when it had
 * converted all its input (its output full with the set still open) is
 * not lost: such a caller's next call with other input writes it first
 * when that input starts in the initial set (a first character with an
 * escape of its own leaves the open set by itself).
 *
 * Two kinds of caller take the output: the code-page calls and the
 * prepared call without padding go on after 32 with fresh output, so an
 * ISO-2022 output set may stay open over such a call (rscpcOutRestMoved:
 * their callers may move the unconverted rest to the front of their buffer
 * before they call again, so a character goes out whole or not at all and
 * the input cursor they get back never stands inside one); the string, counted,
 * in-place and fixed-field calls hand their output back as final, and it
 * ends closed on every result (a character whose closing does not fit is
 * left out; the fixed-field calls close before they pad).
 *
 * The calls convert with broken input like a miss, so every return but 32
 * leaves the input side in its initial set: a text handed over in pieces
 * that each end cleanly (result 0) starts every piece there, and a
 * double-byte stretch that goes on over such a cut is not read as one. */
#include <limits.h>
#include <string.h>

#include "rscpc.h"
#include "rscpccc.h"
#include "rscpint.h"
#include "rscpmeth.h"
#include "zora7.h"

static const char kIdent[] = "@(#) $Id: //src/krn/rscp/rscpllow.cpp#1 $ NOT thread safe";

static_assert(RSCP_CLONE_COUNTERS == CCC_CLONE_COUNT, "one image total per clone counter");

namespace {

/* Where the last text of a cached converter stopped: the input position
 * its previous call left and, after a full output that a caller of
 * rscpcOutRestMoved goes on from, the unconverted rest it handed back (its
 * length, its first and its last bytes), by which the rest is known again
 * at the front of the caller's buffer. */
struct TextRun {
  const char* stopped;
  size_t restLen;
  unsigned char head[48];
  unsigned char tail[16];
  unsigned char headLen, tailLen;
  bool moved;
};

/* Whether [in, inEnd) begins with the rest the previous call handed back:
 * a caller that moved it to the front of its buffer (and may have put more
 * input behind it) goes on with the same text. */
bool restMovedHere(const TextRun& run, const char* in, const char* inEnd)
{
  if (!run.moved || (size_t)(inEnd - in) < run.restLen)
    return false;
  /* 32 with nothing left (only the closing of an output set was owed):
   * the caller that finishes the text hands over nothing and gets the
   * closing; more input is a new text, which starts in the initial set,
   * as after any text a caller gave up on. */
  if (run.restLen == 0)
    return in == inEnd;
  return memcmp(in, run.head, run.headLen) == 0 &&
         memcmp(in + run.restLen - run.tailLen, run.tail, run.tailLen) == 0;
}

/* A call of a caller that moves its rest (rscpcOutRestMoved) that
 * converted all its input and ended inside a shifted ISO-2022 output set
 * without room for the set's shift-back would answer 32 with nothing left:
 * the caller's next call, with more input from the front of its buffer,
 * could not be told from a new text after one given up on, and would
 * start in the initial set while the output still stands in the shifted
 * one. Instead the last character stays unconverted: the call is made
 * again from the same state with one byte less of room, and the escape
 * into the set of that character, when this call wrote it, stays written
 * with the set open, so that the next call, whose input begins with that
 * character, goes on in the set (restMovedHere). A call that would then
 * have converted nothing (its input one character, or anything unexpected)
 * answers as before, its caller getting the shift-back from a call without
 * input or, when its text goes on in a fresh piece, at the start of its
 * next call (convertText): a call at the same place that converted nothing
 * is repeated there by a caller that keeps its cursor, and a new text there
 * would go on in the set. state and substituted: the converter's before
 * the call; out0, in0: where the call began. Returns the call's result. */
int holdBackLast(rscpCObj_t& conv, uint32_t state, uint32_t substituted, char* out0, char** out, const char* in0,
                 const char** in, const char* inEnd)
{
  const unsigned char* suf = nullptr;
  if (rscpmOwedSuffix(&conv, &suf) <= 0 || *out <= out0)
    return RSCPETOOLONG;
  const uint32_t outBits = (0xFu << 24) | kOut2022Open;
  const uint32_t after = conv.iso2022, substAfter = conv.noof_subst;
  const int set = (int)((after >> 24) & 0xF);
  char* const end = *out;
  /* The end of the output, to compare with and to put back. */
  unsigned char tail[32];
  const size_t tailLen = (size_t)(end - out0) < sizeof tail ? (size_t)(end - out0) : sizeof tail;
  char* const tailAt = end - tailLen;
  memcpy(tail, tailAt, tailLen);
  conv.iso2022 = state;
  conv.noof_subst = substituted;
  char* o = out0;
  char* i = const_cast<char*>(in0);
  const int rc = rscpcConvertAs(&conv, &o, end - 1, &i, const_cast<char*>(inEnd), rscpcOutRestMoved);
  bool held = rc == RSCPETOOLONG && i >= in0 && i < inEnd && o >= tailAt && o < end &&
              memcmp(tailAt, tail, (size_t)(o - tailAt)) == 0;
  if (held && set != 0 && set != kOut2022Unnamed) {
    /* Before the character its escape, when this call wrote it: the set
     * stays open behind it. */
    int escLen = 0, sufLen = 0;
    const unsigned char *esc = nullptr, *back = nullptr;
    const unsigned char* rest = tail + (o - tailAt);
    if (rscpgss_get_shift_sequence(set - 1, &escLen, &esc, &sufLen, &back) && escLen > 0 &&
        end - o > escLen && memcmp(rest, esc, (size_t)escLen) == 0) {
      memcpy(o, esc, (size_t)escLen);
      o += escLen;
      conv.iso2022 = (conv.iso2022 & ~outBits) | (after & outBits);
    }
  }
  if (held && i > in0) {
    *out = o;
    *in = i;
    return rc;
  }
  /* As before: all converted, the shift-back owed. */
  memcpy(tailAt, tail, tailLen);
  conv.iso2022 = after;
  conv.noof_subst = substAfter;
  return RSCPETOOLONG;
}

/* Whether the new text at [in, inEnd) needs the shift-back its caller is
 * owed (an open output set, see convertText): its first output, from the
 * initial state, goes out bare in the set every shift-back returns to. A
 * text whose first character carries the escape (or shift) of its own set
 * leaves the open set by that escape and reads back whole without the
 * shift-back, as it does when it is converted fresh. A trial over the
 * first bytes into a scratch output tells; the converter's state is put
 * back. Without an open set, or where the trial writes nothing, the
 * shift-back goes first (the safe side). */
bool startsBare(rscpCObj_t& conv, const char* in, const char* inEnd, int kind)
{
  const unsigned char* suf = nullptr;
  if (in == nullptr || inEnd == nullptr || inEnd <= in || rscpmOwedSuffix(&conv, &suf) <= 0)
    return true;
  const uint32_t state = conv.iso2022, substituted = conv.noof_subst;
  const uint32_t fresh = state & ~((0xFu << 10) | kIn2022PairTail | kSubstOwed | (0xFu << 24) | kOut2022Open);
  conv.iso2022 = fresh;
  char scratch[64];
  char* o = scratch;
  char* i = const_cast<char*>(in);
  /* Enough input for the first character (at most 4 bytes in the Unicode
   * forms that feed these calls), room for its escape and more. */
  char* const iEnd = const_cast<char*>(inEnd - in > 8 ? in + 8 : inEnd);
  (void)rscpcConvertAs(&conv, &o, scratch + sizeof scratch, &i, iEnd, kind);
  conv.iso2022 = state;
  conv.noof_subst = substituted;
  const size_t n = (size_t)(o - scratch);
  if (n == 0)
    return true;
  for (int rec = 0; rec < 10; ++rec) {
    int escLen = 0, sufLen = 0;
    const unsigned char *esc = nullptr, *back = nullptr;
    if (!rscpgss_get_shift_sequence(rec, &escLen, &esc, &sufLen, &back))
      break;
    if (escLen <= 0 || (escLen == sufLen && memcmp(esc, back, (size_t)escLen) == 0))
      continue;  /* no escape, or the set every shift-back returns to */
    if ((size_t)escLen <= n && memcmp(scratch, esc, (size_t)escLen) == 0)
      return false;
  }
  return true;
}

/* The one place that decides between going on with a text and starting a
 * new one (see the head of the file). A new text drops the ISO-2022 sets
 * left in force on both sides, the open output set included; the
 * substitution count goes on, since callers measure it across calls. kind
 * tells how the caller takes the output (rscpcOutGoesOn, rscpcOutFinal,
 * rscpcOutRestMoved). A caller of rscpcOutRestMoved that got 32 and
 * hands its rest over again from another address goes on with the same
 * text: its sets survive the move, so that an output set left open is
 * still in force (and closed in its time) and the rest is read in the
 * input set it stood in. */
int convertText(rscpCObj_t& conv, TextRun& run, char** out, char* outEnd, const char** in, const char* inEnd,
                int kind)
{
  if (in != nullptr && *in != run.stopped && !(*in != nullptr && inEnd != nullptr && inEnd >= *in &&
                                               restMovedHere(run, *in, inEnd))) {
    /* The previous call of a caller that moves its rest converted all its
     * input and ended in an open output set without room for the set's
     * shift-back (32 with nothing left). A caller whose text went on into
     * a fresh piece at the front of its buffer comes here: the shift-back
     * it is owed goes first where the new text starts bare in the initial
     * set (startsBare); a text that starts with an escape of its own needs
     * none, and the owed shift-back is dropped with the state. Where the shift-back does not fit, the call
     * answers 32 with nothing changed (it stays owed). A caller's reset
     * of the state (rscpCResetState) drops it unwritten. */
    if (kind == rscpcOutRestMoved && run.moved && run.restLen == 0 && out != nullptr && *out != nullptr &&
        outEnd != nullptr && outEnd >= *out && startsBare(conv, *in, inEnd, kind)) {
      unsigned char* o = reinterpret_cast<unsigned char*>(*out);
      if (rscpmCloseOpen(&conv, &o, reinterpret_cast<unsigned char*>(outEnd)) != 0)
        return RSCPETOOLONG;
      *out = reinterpret_cast<char*>(o);
    }
    const uint32_t substituted = conv.noof_subst;
    rscpCResetState(&conv);
    conv.noof_subst = substituted;
  }
  char* const out0 = out != nullptr ? *out : nullptr;
  const char* const in0 = in != nullptr ? *in : nullptr;
  const uint32_t state = conv.iso2022, substituted = conv.noof_subst;
  int rc = rscpcConvertAs(&conv, out, outEnd, const_cast<char**>(in), const_cast<char*>(inEnd), kind);
  if (rc == RSCPETOOLONG && kind == rscpcOutRestMoved && in0 != nullptr && *in == inEnd && *in > in0)
    rc = holdBackLast(conv, state, substituted, out0, out, in0, in, inEnd);
  run.stopped = in != nullptr ? *in : nullptr;
  run.moved = false;
  if (rc == RSCPETOOLONG && kind == rscpcOutRestMoved && in != nullptr && *in != nullptr && inEnd != nullptr &&
      inEnd >= *in) {
    run.restLen = (size_t)(inEnd - *in);
    run.headLen = (unsigned char)(run.restLen < sizeof run.head ? run.restLen : sizeof run.head);
    const size_t after = run.restLen - run.headLen;
    run.tailLen = (unsigned char)(after < sizeof run.tail ? after : sizeof run.tail);
    memcpy(run.head, *in, run.headLen);
    memcpy(run.tail, inEnd - run.tailLen, run.tailLen);
    run.moved = true;
  }
  return rc;
}

/* One code-page call: its readied converter and the page it was readied
 * for. */
struct CpCall {
  const char* from;  /* null: the call's code page */
  const char* to;
  int miss, broken, ownCh;
  int counter;
  char requested[4];
  char cached[4];
  unsigned char needInit;
  unsigned char active;
  rscpCObj_t conv;
  TextRun run;
  /* The substitution count of the converter when the last call began to
   * convert (after readying), and whether that call got so far: a call
   * measures its own substitutions from there, also when the code page
   * changed and the converter was readied afresh. */
  uint32_t substAtStart;
  unsigned char converting;
};

CpCall g_toUtf8{nullptr, "4110", 1, 1, 1, RSCP_CLONE_TO_UTF8_CP, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_toUtf8IgnOwn{nullptr, "4110", 1, 1, 0, RSCP_CLONE_TO_UTF8_CP_IGN_OWN, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_toUtf8Strict{nullptr, "4110", 0, 0, 1, RSCP_CLONE_TO_UTF8_CP_STRICT, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_fromUtf8{"4110", nullptr, 1, 1, 1, RSCP_CLONE_UTF8_TO_CP, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_fromUtf8IgnOwn{"4110", nullptr, 1, 1, 0, RSCP_CLONE_UTF8_TO_CP_IGN_OWN, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_fromUtf8Strict{"4110", nullptr, 0, 0, 1, RSCP_CLONE_UTF8_TO_CP_STRICT, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_fromU16{"4103", nullptr, 1, 1, 1, RSCP_CLONE_U16_TO_CP, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_fromU16b{"4103", nullptr, 1, 1, 1, RSCP_CLONE_U16_TO_CP2, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_toU16{nullptr, "4103", 1, 1, 1, RSCP_CLONE_TO_U16_CP, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};
CpCall g_toU16b{nullptr, "4103", 1, 1, 1, RSCP_CLONE_TO_U16_CP2, {}, {'0', '0', '0', '0'}, 1, 0, {}, {}, 0, 0};

void hostCodePage(char* out4)
{
  memcpy(out4, "0000", 4);
  if (rscphHookTable.HostCodePage != nullptr)
    (void)rscphHookTable.HostCodePage(out4);
}

/* With cut, inEnd is not the end of the text (a caller's size cut it
 * there): a character that runs past it is not broken input but stops the
 * call in front of it (512), as under stop_restartable. */
int cpConvert(CpCall& call, const char* cp, char** out, char* outEnd, const char** in, const char* inEnd,
              int kind = rscpcOutRestMoved, bool cut = false)
{
  call.converting = 0;
  if (out == nullptr || *out == nullptr || in == nullptr || *in == nullptr)
    return RSCPEINVAL;
  if (cp != nullptr)
    memcpy(call.requested, cp, 4);
  else
    hostCodePage(call.requested);
  bool ready = false;
  if (memcmp(call.requested, call.cached, 4) == 0) {
    if (!call.needInit) {
      rscpCountClone(call.counter);
      ready = true;
    }
  } else {
    call.needInit = 1;
    if (call.active) {
      rscpCDeactivate(&call.conv);
      call.active = 0;
    }
  }
  if (!ready) {
    const char* from = call.from != nullptr ? call.from : call.requested;
    const char* to = call.to != nullptr ? call.to : call.requested;
    int rc = rscpCInit(&call.conv, from, to, call.miss, call.broken, rscpfill_never);
    if (rc == 0)
      rc = rscpCSetCtrlCodeCv(&call.conv, 1);
    if (rc == 0)
      rc = rscpCSetZorOwnChCv(&call.conv, call.ownCh);
    if (rc == 0)
      rc = rscpCActivate(&call.conv);
    if (rc != 0)
      return rc;
    memcpy(call.cached, call.requested, 4);
    call.active = 1;
    call.needInit = 0;
    call.run = TextRun{};
  }
  call.substAtStart = call.conv.noof_subst;
  call.converting = 1;
  if (!cut)
    return convertText(call.conv, call.run, out, outEnd, in, inEnd, kind);
  const int broken = call.conv.broken;
  call.conv.broken = rscpbroken_stop_restartable;
  const int rc = convertText(call.conv, call.run, out, outEnd, in, inEnd, kind);
  call.conv.broken = broken;
  return rc;
}

/* One prepared call. */
struct Prepared {
  bool toUtf8;
  int fill;
  int counter;
  unsigned char prepared;
  char cached[4];
  rscpCObj_t conv;
  TextRun run;
};
Prepared g_prepTo{true, rscpfill_never, RSCP_CLONE_TO_UTF8_PREPARED, 0, {}, {}, {}};
Prepared g_prepToFixed{true, rscpfill_and_trunc_spaces, RSCP_CLONE_TO_UTF8_PREPARED_FIXED, 0, {}, {}, {}};
Prepared g_prepFrom{false, rscpfill_never, RSCP_CLONE_UTF8_TO_PREPARED, 0, {}, {}, {}};
Prepared g_prepFromFixed{false, rscpfill_and_trunc_spaces, RSCP_CLONE_UTF8_TO_PREPARED_FIXED, 0, {}, {}, {}};

int prepare(Prepared& p)
{
  char cp[4];
  hostCodePage(cp);
  if (p.prepared && memcmp(cp, p.cached, 4) == 0) {
    rscpCountClone(p.counter);
    return 0;
  }
  p.prepared = 0;
  int rc = rscpCInit(&p.conv, p.toUtf8 ? cp : "4110", p.toUtf8 ? "4110" : cp, 1, 1, p.fill);
  if (rc == 0)
    rc = rscpCSetCtrlCodeCv(&p.conv, 1);
  if (rc == 0)
    rc = rscpCSetZorOwnChCv(&p.conv, 1);
  if (rc == 0)
    rc = rscpCActivate(&p.conv);
  if (rc != 0)
    return rc;
  p.prepared = 1;
  memcpy(p.cached, cp, 4);
  p.run = TextRun{};
  return 0;
}

/* With pad (the fixed-field calls) the output is a whole field: closed
 * before the blanks. Without, the caller may go on after 32, with the
 * rest moved (whole characters). */
int preparedConvert(Prepared& p, char** out, char* outEnd, const char** in, const char* inEnd, bool pad)
{
  int rc = convertText(p.conv, p.run, out, outEnd, in, inEnd, pad ? rscpcOutFinal : rscpcOutRestMoved);
  if (pad && *out < outEnd) {
    memset(*out, ' ', (size_t)(outEnd - *out));
    *out = outEnd;
  }
  return rc;
}

/* String call: src up to its terminator (at most srcMax bytes read) into
 * dst, at most size - 1 bytes and a terminator. Size 0 writes nothing. cut:
 * the text goes on behind srcMax bytes (see cpConvert). The length is an
 * int: a text longer than INT_MAX bytes does not fit, whatever the size
 * (32, with the prefix that fits). */
int stringCall(CpCall& call, char* dst, long size, int* len, const char* src, size_t srcMax, bool cut = false)
{
  if (len != nullptr)
    *len = 0;
  if (dst == nullptr || src == nullptr || size < 1)
    return RSCPEINVAL;
  const char* in = src;
  const char* inEnd = src + strnlen(src, srcMax);
  char* out = dst;
  const long room = size - 1 > INT_MAX ? INT_MAX : size - 1;
  int rc = cpConvert(call, nullptr, &out, dst + room, &in, inEnd, rscpcOutFinal, cut);
  *out = '\0';
  if (len != nullptr)
    *len = (int)(out - dst);
  return rc;
}

/* In place: through a scratch buffer from the pooled ring (nothing is
 * allocated per call once the ring's slots are large enough), then the text
 * and its terminator are copied into dst, so dst may be src. */
int inPlaceCall(CpCall& call, char* dst, int size, int* len, const char* src, int* substituted)
{
  if (len != nullptr)
    *len = 0;
  if (substituted != nullptr)
    *substituted = 0;
  if (dst == nullptr || src == nullptr || size < 1)
    return RSCPEINVAL;
  char* scratch = a7PoolBuffer(size);
  if (scratch == nullptr) {
    rscphNoteNoMemory();
    return RSCPEINTERN; /* no memory for the scratch buffer */
  }
  int n = 0;
  /* dst may be src and holds size bytes: the source is read within them.
   * A text without a terminator there is cut; the cut is reported as too
   * long, and a character the cut splits (a UTF-8 sequence, a double-byte
   * pair, an escape sequence) is left out rather than substituted: the
   * call stopped inside it. Only the true end of the text (its terminator)
   * makes a character broken input. */
  size_t srcLen = strnlen(src, (size_t)size);
  bool cut = srcLen == (size_t)size;
  if (cut && &call == &g_fromUtf8) {
    size_t lead = srcLen;
    while (lead > 0 && srcLen - lead < 4 && ((unsigned char)src[lead - 1] & 0xC0) == 0x80)
      --lead;
    if (lead > 0) {
      unsigned char c = (unsigned char)src[lead - 1];
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (srcLen - (lead - 1) < want)
        srcLen = lead - 1;
    }
  }
  int rc = stringCall(call, scratch, size, &n, src, srcLen, cut);
  if (cut && (rc == 0 || rc == RSCPEUNIQ))
    rc = RSCPETOOLONG;
  if (substituted != nullptr && call.converting)
    *substituted = (int)(call.conv.noof_subst - call.substAtStart);
  memcpy(dst, scratch, (size_t)n + 1);
  if (len != nullptr)
    *len = n;
  return rc;
}

int counted(CpCall& call, char* dst, int dstSize, int* dstLen, const char* src, int srcLen)
{
  if (dstLen != nullptr)
    *dstLen = 0;
  if (dst == nullptr || src == nullptr || dstSize < 0 || srcLen < 0)
    return RSCPEINVAL;
  char* out = dst;
  const char* in = src;
  int rc = cpConvert(call, nullptr, &out, dst + dstSize, &in, src + srcLen, rscpcOutFinal);
  if (dstLen != nullptr)
    *dstLen = (int)(out - dst);
  return rc;
}

}  // namespace

extern "C" {

#define RSCP_CP_CALL(name, call)                                                                   \
  int name(const char* cp, char** out, char* outEnd, const ZOR_UC** in, const ZOR_UC* inEnd)       \
  {                                                                                                 \
    return cpConvert(call, cp, out, outEnd, in, inEnd);                                             \
  }
RSCP_CP_CALL(UcnToUtf8nCP, g_toUtf8)
RSCP_CP_CALL(UcnToUtf8nCPIgnOwn, g_toUtf8IgnOwn)
RSCP_CP_CALL(UcnToUtf8nCPStrict, g_toUtf8Strict)
RSCP_CP_CALL(Utf8nToUcnCP, g_fromUtf8)
RSCP_CP_CALL(Utf8nToUcnCPIgnOwn, g_fromUtf8IgnOwn)
RSCP_CP_CALL(Utf8nToUcnCPStrict, g_fromUtf8Strict)
RSCP_CP_CALL(U16nToUcnCP, g_fromU16)
RSCP_CP_CALL(U16nToUcnCP2, g_fromU16b)
RSCP_CP_CALL(UcnToU16nCP, g_toU16)
RSCP_CP_CALL(UcnToU16nCP2, g_toU16b)

int UcToUtf8Prepare(void) { return prepare(g_prepTo); }
int UcToUtf8PrepareFixed(void) { return prepare(g_prepToFixed); }
int Utf8ToUcPrepare(void) { return prepare(g_prepFrom); }
int Utf8ToUcPrepareFixed(void) { return prepare(g_prepFromFixed); }
int UcnToUtf8nPrepared(char** out, char* outEnd, const char** in, const char* inEnd)
{
  return preparedConvert(g_prepTo, out, outEnd, in, inEnd, false);
}
int UcnToUtf8nPreparedFixed(char** out, char* outEnd, const char** in, const char* inEnd)
{
  return preparedConvert(g_prepToFixed, out, outEnd, in, inEnd, true);
}
int Utf8nToUcnPrepared(char** out, char* outEnd, const char** in, const char* inEnd)
{
  return preparedConvert(g_prepFrom, out, outEnd, in, inEnd, false);
}
int Utf8nToUcnPreparedFixed(char** out, char* outEnd, const char** in, const char* inEnd)
{
  return preparedConvert(g_prepFromFixed, out, outEnd, in, inEnd, true);
}

int Utf8nToUcn(ZOR_UC* dst, int dstSize, int* dstLen, const char* src, int srcLen)
{
  return counted(g_fromUtf8, dst, dstSize, dstLen, src, srcLen);
}
int UcnToUtf8n(char* dst, int dstSize, int* dstLen, const ZOR_UC* src, int srcLen)
{
  return counted(g_toUtf8, dst, dstSize, dstLen, src, srcLen);
}
int Utf8StrToUcStr(ZOR_UC* dst, int size, int* len, const char* src)
{
  return stringCall(g_fromUtf8, dst, size, len, src, (size_t)-1);
}
int UcStrToUtf8Str(char* dst, long size, int* len, const ZOR_UC* src)
{
  return stringCall(g_toUtf8, dst, size, len, src, (size_t)-1);
}
int Utf8StrToUcStrInPlace(ZOR_UC* dst, int size, int* len, const char* src)
{
  return inPlaceCall(g_fromUtf8, dst, size, len, src, nullptr);
}
int Utf8StrToUcStrInPlaceSubst(ZOR_UC* dst, int size, int* len, const char* src, int* substituted)
{
  return inPlaceCall(g_fromUtf8, dst, size, len, src, substituted);
}
int UcStrToUtf8StrInPlace(char* dst, int size, int* len, const ZOR_UC* src)
{
  return inPlaceCall(g_toUtf8, dst, size, len, src, nullptr);
}

uint32_t rscpllowCloneCount(int which) { return rscpCloneCount(which); }

void rscpllow__finish(void)
{
  CpCall* const calls[] = {&g_toUtf8,  &g_toUtf8IgnOwn, &g_toUtf8Strict, &g_fromUtf8, &g_fromUtf8IgnOwn,
                           &g_fromUtf8Strict, &g_fromU16,      &g_fromU16b,     &g_toU16,    &g_toU16b};
  for (CpCall* call : calls) {
    if (call->active)
      rscpCDeactivate(&call->conv);
    memcpy(call->cached, "0000", 4);
    call->needInit = 1;
    call->active = 0;
    call->run = TextRun{};
    call->converting = 0;
  }
  Prepared* const prepared[] = {&g_prepTo, &g_prepToFixed, &g_prepFrom, &g_prepFromFixed};
  for (Prepared* p : prepared) {
    p->prepared = 0;
    p->run = TextRun{};
  }
}

const char* rscpllowIdent(int mode)
{
  if (mode != 1)
    return kIdent;
  const char* p = kIdent + 5;
  if (strncmp(p, "$Id:", 4) == 0) {
    p += 4;
    if (*p == ' ')
      ++p;
  }
  return p;
}

/* Small text helpers kept for callers outside the system. */
int rscpllowStrlen8(const char* s) { return (int)strlen(s); }
int rscpllowStrlen16(const uint16_t* s)
{
  int n = 0;
  while (s[n] != 0)
    ++n;
  return n;
}
int rscpllowStrlen16b(const uint16_t* s) { return rscpllowStrlen16(s); }
int rscpllowStrlen32(const uint32_t* s)
{
  int n = 0;
  while (s[n] != 0)
    ++n;
  return n;
}
uint16_t* rscpllowStrcpy16(uint16_t* d, const uint16_t* s)
{
  int i = 0;
  while ((d[i] = s[i]) != 0)
    ++i;
  return d;
}
uint32_t* rscpllowStrcpy32(uint32_t* d, const uint32_t* s)
{
  int i = 0;
  while ((d[i] = s[i]) != 0)
    ++i;
  return d;
}
char* rscpllowStrcpy8(char* d, const char* s) { return strcpy(d, s); }
int rscpllowStrcpy8Len(char* d, const char* s)
{
  size_t n = strlen(s);
  memcpy(d, s, n + 1);
  return (int)n;
}

}  /* extern "C" */
