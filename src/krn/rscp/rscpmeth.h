/* Conversion methods of the conversion routine: the state of one call (the
 * two cursor pairs), the tails that every method ends with (success with
 * the fill of the rest, overflow, broken input, a character that cannot be
 * converted) and the method families the routine dispatches to. Also the
 * character-level services of the table step that the methods share: the
 * output of one scalar through the output tables (or a Unicode form that
 * needs none) and the input rules. */
#ifndef RSCPMETH_H
#define RSCPMETH_H

#include <stdint.h>

#include "rscpc.h"

/* Table number of a side that is a Unicode form: converted by arithmetic,
 * without T1/T2 tables. */
#define RSCP_ALGO_TABLE 1

struct rscpMRun {
  rscpCObj_t* obj;
  const unsigned char* in0; /* input start of the call */
  const unsigned char* s;   /* read position: start of the next character */
  const unsigned char* e;   /* input end */
  unsigned char* o0;        /* output start of the call */
  unsigned char* d;         /* write position */
  unsigned char* de;        /* output end */
  bool finalOut = false;    /* the caller takes the output as final */
  bool wholeChars = false;  /* a character goes out whole or not at all:
                               the caller hands the rest over again from
                               elsewhere, or takes the output as final */
};

/* Tails; each sets the final cursor positions in the run and returns the
 * result of the call. */
int rscpmSuccess(rscpMRun& r);
int rscpmOverflow(rscpMRun& r);
/* Input ends inside the character at r.s (bytes read up to readTo). */
int rscpmBroken(rscpMRun& r, const unsigned char* readTo);
/* "character not convertable" over len bytes at r.s. */
int rscpmNotConvertable(rscpMRun& r, long len);
/* Miss policy for the character of len bytes at r.s, one substitute per
 * base unit when perUnit is set (the multibyte copy mode). Returns -1 when
 * handled (r.s moved past the character), else the call's result. */
int rscpmMiss(rscpMRun& r, long len, bool perUnit);
/* One substitute that a character without target still owes
 * (kSubstOwed): -1 written (go on), else the result to return. */
int rscpmOwedSubst(rscpMRun& r);

/* Method families. */
int rscpmDirect(rscpMRun& r);
int rscpmUtf(rscpMRun& r);
int rscpmSwap(rscpMRun& r);
int rscpmBrute(rscpMRun& r);
int rscpmA7(rscpMRun& r);
int rscpmMbs16(rscpMRun& r);
int rscpmGet16(rscpMRun& r);
/* tab, l_tab, tab_mbcopy, tab_mbtunnel, mbget_tab, the mbconv methods and
 * 2022_tab. */
int rscpmTab(rscpMRun& r);

/* Unicode forms by NLS kind (10-16): one character decoded at s: the bytes
 * it takes (> 0), 0 when the input ends inside it, or minus the bytes of an
 * ill-formed piece. UTF-8 is read strictly (no overlong forms, surrogates
 * or values above U+10FFFF). */
int rscpmUniDecode(int kind, const unsigned char* s, const unsigned char* e, uint32_t* cp);
/* One scalar in a Unicode form: the byte count, 0 when it has no target. */
int rscpmUniEncode(int kind, uint32_t cp, unsigned char* buf);
/* C0 and C1 control codes and DEL. */
inline bool rscpmIsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

/* Output of scalar u through the object's output side at *out (designation
 * writers measure shifts from outStart). Status: 0 written, 1 no room,
 * 2 no target, 3 failure (code returned), 4 stop (dropped under drop stop).
 * With mayLeaveOpen an ISO-2022 character whose shift-back suffix does not
 * fit is written without it (kOut2022Open); the caller's end of input
 * writes the suffix later. */
extern "C" int rscpcPutScalar(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, uint32_t u, int* status,
                              int mayLeaveOpen);
/* Input rule over the bytes at p (n present): > 0 bytes taken, 0 too few
 * bytes, -k no target over the first k bytes, -1000 unknown rule. */
extern "C" int rscpcDecodeRule(uint32_t rule, uint32_t cell, const unsigned char* p, long n, uint32_t* u);

/* Output designation in force (bits 24-27 of the ISO-2022 word) of a run
 * written by the Japanese arithmetic rules (ESC $ B, the pairs, ESC ( J):
 * a set that no designation record names. Closed, the output stands in
 * JIS-Roman behind ESC ( J, so the next character of any record carries its
 * escape; open (kOut2022Open), the run owes its ESC ( J, and only further
 * pairs of a run go on without an escape. */
const int kOut2022Unnamed = 15;

/* Bit 28 of the ISO-2022 word: the output stands in the set of bits 24-27
 * without that set's shift-back suffix written yet (a call whose output
 * had no room for it). The next character of the same set goes on without
 * its escape; anything else, and the end of the input, writes the suffix
 * first. */
const uint32_t kOut2022Open = 1u << 28;

/* Bit 29 of the ISO-2022 word: the input stands on the second byte of a
 * bad pair of a double-byte set whose first byte alone was copied (miss
 * copy, one byte of output room left). That byte is copied next as the
 * rest of the pair, so that the pair is read as one unit whatever the
 * room. An input-side bit: cleared with the input set. */
const uint32_t kIn2022PairTail = 1u << 29;

/* Bits 30-31 of the ISO-2022 word: the substitutes (one per unit, mbc_copy
 * 2 or 3) that a character without target still owes for the units at the
 * input cursor, when the output of the call that met it had room for the
 * first of them only. They go out one by one at the next call, each for
 * its unit, so that the output does not depend on the room. An input-side
 * state: cleared with the input set. */
const int kSubstOwedShift = 30;
const uint32_t kSubstOwed = 3u << kSubstOwedShift;

/* The suffix an open output set still owes (its bytes in *suf): the
 * length, 0 when the set is not open. */
int rscpmOwedSuffix(const rscpCObj_t* obj, const unsigned char** suf);

/* Writes the suffix an open output set still owes at *out: 0, or 32 when
 * it does not fit (nothing written). Closed, the output stands in its
 * initial set, or in JIS-Roman behind the ESC ( J of a run. With keepSet
 * (the closing at the return of a call whose caller may go on) the set
 * stays recorded as the one whose suffix ends the output, as after a
 * character of it written whole, so that rscpCKeepOutputOpen can take
 * the suffix back when more input follows. */
int rscpmCloseOpen(rscpCObj_t* obj, unsigned char** out, unsigned char* outEnd, bool keepSet = false);

/* The ISO-2022 output at the return of a conversion call with result rc
 * over the output [outStart, *out): the one place that decides whether
 * the set in force stays open. With finalOut false the caller goes on after
 * 32 with fresh output (rscpCConvert); with finalOut it takes the output
 * as it is (a string, counted, in-place or fixed-field call): a call of
 * that kind leaves no set open while it converts (a character whose
 * closing does not fit is not written) and closes on every result.
 * - 32, the caller going on with the same text: the set stays open; a
 *   shift-back suffix that the call wrote at the very end is taken off
 *   again, so that the next call goes on in the set without a new escape
 *   and the bytes do not depend on the room.
 * - any other result, and every result of a final output: an open set is
 *   closed. When its suffix does not fit, 32 is the result instead (the
 *   caller repeats with fresh output and gets the same result then,
 *   closed).
 * Returns the result to give back. */
int rscpmSettle2022(rscpCObj_t* obj, const unsigned char* outStart, unsigned char** out, unsigned char* outEnd,
                    int rc, bool finalOut);

/* ISO-2022 sets (bit per set) of an input T1 loaded as a directory of
 * entry states; 0 for other tables. */
extern "C" int rscpm2022Designations(int t1);

#endif
