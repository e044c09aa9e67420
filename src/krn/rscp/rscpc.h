/* Converter objects of the code-page library: one conversion direction with
 * its options, activation (method choice and loading of the pages from the
 * segment library) and the conversion routine with its policies for
 * characters without a target, broken input and the rest of the output.
 *
 * Substitutes: a character without a target counts once; read from a
 * Unicode form it becomes one substitute, read through an input table one
 * substitute per base unit of its page under the multibyte copy mode 2 or
 * 3 (2 by default). Ill-formed Unicode input becomes one substitute per
 * maximal ill-formed subpart (UTF-8 is read strictly: no overlong forms,
 * surrogates or values above U+10FFFF).
 * Own characters (own characters "try", the default): a page writes them
 * in the escape form its build list names (1100: ESC "," c1 c2), a Unicode
 * form as the lead character U+F8FD followed by the two code characters;
 * a page without such a form has no target for them. */
#ifndef RSCPC_H
#define RSCPC_H

#include <stdint.h>

#include "rscpapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char rscpCodePage[4];

/* Options. */
enum { rscpmiss_stop = 0, rscpmiss_substitute = 1, rscpmiss_try = 2, rscpmiss_copy = 3 };
enum { rscpbroken_stop_finally = 0, rscpbroken_like_miss = 1, rscpbroken_stop_restartable = 2 };
enum { rscpfill_never = 0, rscpfill_nulls = 1, rscpfill_spaces = 2, rscpfill_and_trunc_spaces = 3 };

/* Methods (number and name as the object dump prints them, see
 * rscpCMethodName). */
enum {
  RSCP_METH_UNKNOWN = 0, RSCP_METH_DEACTIVATED = 1, RSCP_METH_DIRECT = 2, RSCP_METH_STATIC = 3,
  RSCP_METH_TAB = 4, RSCP_METH_L_TAB = 5, RSCP_METH_MBCONV_TAB = 6, RSCP_METH_L_MBCONV_TAB = 7,
  RSCP_METH_MBGET_TAB = 8, RSCP_METH_L_MBGET_TAB = 9, RSCP_METH_TAB_MBTUNNEL = 10, RSCP_METH_TAB_MBCOPY = 11,
  RSCP_METH_1B_TO_1B = 12,
  RSCP_METH_U2_TO_U8 = 13, RSCP_METH_U2SW_TO_U8 = 14, RSCP_METH_U8_TO_U2 = 15, RSCP_METH_U8_TO_U2SW = 16,
  RSCP_METH_U4_TO_U8 = 17, RSCP_METH_U4SW_TO_U8 = 18, RSCP_METH_U8_TO_U4 = 19, RSCP_METH_U8_TO_U4SW = 20,
  RSCP_METH_U6_TO_U8 = 21, RSCP_METH_U6SW_TO_U8 = 22, RSCP_METH_U8_TO_U6 = 23, RSCP_METH_U8_TO_U6SW = 24,
  RSCP_METH_U2_SWAP = 25, RSCP_METH_U4_SWAP = 26, RSCP_METH_MBS16_TAB = 27, RSCP_METH_L_MBS16_TAB = 28,
  RSCP_METH_BRUTE_A_U2B = 29, RSCP_METH_BRUTE_A_U2L = 30, RSCP_METH_BRUTE_U2B_A = 31, RSCP_METH_BRUTE_U2L_A = 32,
  RSCP_METH_NU16BE_GET_TAB = 33, RSCP_METH_L_NU16BE_GET_TAB = 34, RSCP_METH_NU16LE_GET_TAB = 35,
  RSCP_METH_L_NU16LE_GET_TAB = 36, RSCP_METH_NCU16GET_TAB = 37, RSCP_METH_L_NCU16GET_TAB = 38,
  RSCP_METH_SU16GET_TAB = 39, RSCP_METH_L_SU16GET_TAB = 40, RSCP_METH_2022_TAB = 41, RSCP_METH_MBCONV_2022TAB = 42,
  RSCP_METH_TAB_I1B = 43, RSCP_METH_TAB_I1B_O1B = 44, RSCP_METH_TAB_I1B_O1S = 45, RSCP_METH_TAB_O1B = 46,
  RSCP_METH_TAB_O1S = 47, RSCP_METH_A7_TO_U6 = 48, RSCP_METH_A7_TO_U6SW = 49
};
/* Name of a method number; "<strange method>" outside 0..49. */
const char* rscpCMethodName(int method);

typedef struct {
  unsigned char bytes[4];
  int32_t length;
} rscpCSpace;

typedef struct rscpCObj_t {
  uint32_t timestamp;
  rscpCodePage incode;
  rscpCodePage outcode;
  uint16_t subst_code;
  unsigned char use_c_subst, use_1_subst, use_n_subst, use_1_copy, allow_bytes, allow_columns;
  uint32_t noof_subst;
  int broken;
  int fill_rest;
  unsigned char do_filter;
  int enforce_f1;
  int on_drop;
  int ctrlcodes;
  int ownCh;
  int method;
  unsigned char in_set, out_set;
  int32_t in_no, out_no;
  uint8_t in_maxln, out_maxln;
  char ccci_langu;
  unsigned char ccci_explicit_langu, ccci_ambig_langu, ccci_explicit_3rdCP;
  rscpCodePage ccci_3rdCP;
  int in_major;
  uint16_t in_minor;
  uint8_t in_ambiguous;
  int out_major;
  uint16_t out_minor;
  int active_major;
  uint8_t out_ambiguous;
  int langu_dep_in_major;
  rscpCSpace in_space, out_space;
  rscpCodePage used_incode;
  unsigned char use_other_in, use_other_out;
  rscpCodePage used_outcode;
  int32_t subst_code_U4;
  uint32_t iso2022;
  int32_t ccci_f1_in_7;
} rscpCObj_t;

int rscpCInit(rscpCObj_t* obj, const char* incode, const char* outcode, int miss, int broken, int fill);
int rscpCSetMiss(rscpCObj_t* obj, int miss);
int rscpCSetMissBroken(rscpCObj_t* obj, int miss, int broken);
int rscpCSetFill(rscpCObj_t* obj, int fill);
int rscpCGetFill(const rscpCObj_t* obj);
int rscpCSetFilter(rscpCObj_t* obj, unsigned char flag);
int rscpCSetUseF1(rscpCObj_t* obj, int useF1);
int rscpCGetUseF1(const rscpCObj_t* obj);
int rscpCSetDrop(rscpCObj_t* obj, int drop);
int rscpCSetCtrlCodeCv(rscpCObj_t* obj, int value);
int rscpCSetZorOwnChCv(rscpCObj_t* obj, int value);
int rscpCPreSetSubstU4(rscpCObj_t* obj, int32_t scalar);
int rscpCSetSubstU4(rscpCObj_t* obj, int32_t scalar);
int rscpCSetSubstCharNo(rscpCObj_t* obj, uint16_t number);
uint32_t rscpCGetNoofSubst(const rscpCObj_t* obj);
void rscpCResetNoofSubst(rscpCObj_t* obj);
int rscpCDeactivate(rscpCObj_t* obj);
/* Language key and third code page for language-dependent pages: a new
 * value makes the object stale (re-activated at its next use); both are
 * kept over activations until reset. */
int rscpCSetLangu(rscpCObj_t* obj, const char* key1);
int rscpCResetLangu(rscpCObj_t* obj);
int rscpCSet3rdCP(rscpCObj_t* obj, const char* cp4);
int rscpCReset3rdCP(rscpCObj_t* obj);
/* Saved conversion state: word 0 the activation time stamp, word 1 bits
 * 0-29 the ISO-2022 state word, the open output set (bit 28) and the
 * pending second byte of a copied pair (bit 29) included (bits 30-31 keep
 * their value). */
typedef struct {
  uint32_t word[2];
} rscpCState;
/* Drops the ISO-2022 designations in force on both sides (an output set
 * left open by a full output included: its closing is not written) and
 * the substitution count; the sets of designations used stay. A text
 * converted after it starts from the initial state. */
void rscpCResetState(rscpCObj_t* obj);
void rscpCSaveState(const rscpCObj_t* obj, rscpCState* state);
/* 1 when the object is in the saved state, else 0. */
int rscpCSameState(const rscpCObj_t* obj, const rscpCState* state);
/* For a caller that converts a text in pieces: more input follows the
 * call that wrote [outStart, *out). The shift-back suffix that closed the
 * ISO-2022 set in force at its end (the ESC ( J of a Japanese run
 * included) is taken off again (*out moves back over it) and is written by
 * a later call, so that a character of the same set in the next piece goes
 * on without a new escape and the output does not depend on where the
 * text was cut. 1 when a suffix was taken off, else 0. */
int rscpCKeepOutputOpen(rscpCObj_t* obj, const char* outStart, char** out);
/* Adds a non-zero count to the "clone for RFC" statistic of the status
 * dump; the pointer is not read. */
void rscpCountRfcClones(const void* unused, int count);
long rscpCRfcClones(void);
const char* rscpCGetInCode(const rscpCObj_t* obj);
const char* rscpCGetOutCode(const rscpCObj_t* obj);
const char* rscpCGetActiveInCode(const rscpCObj_t* obj);
const char* rscpCGetActiveOutCode(const rscpCObj_t* obj);

/* Chooses the method for the object's pair and loads both pages; an
 * unsupported or unknown pair fails here with RSCPENOCONV. */
int rscpCActivate(rscpCObj_t* obj);
/* The activation itself: fresh resets the derived fields, in/out say which
 * sides are (re)loaded; errmask goes to the error reporter. */
int lookup_convert_tables(rscpCObj_t* obj, bool fresh, bool in, bool out, int errmask);
int rscpCActivateSides(rscpCObj_t* obj, unsigned char fresh, unsigned char in, unsigned char out, int errmask);
int rscpCInitActivate(rscpCObj_t* obj, const char* incode, const char* outcode, uint16_t subst,
                      unsigned char use_1_subst, unsigned char allow_bytes, int errmask);
/* Makes the output side usable (loads or re-activates it); 0 or the error. */
int ready_out_encoder(rscpCObj_t* obj);

/* Converts whole characters from [*in, inEnd) into [*out, outEnd); the
 * output pair comes first. Both cursors advance. */
int rscpCConvert(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd);
/* How a caller takes the output of a conversion: rscpcOutGoesOn, after 32
 * it goes on with the same text in fresh output (rscpCConvert: an
 * ISO-2022 set may stay open over the call, and a character without target
 * whose substitutes do not all fit may owe the rest to the next call);
 * rscpcOutFinal, the output is handed back as it is (the string, counted,
 * in-place and fixed-field calls): it ends closed on every result, and a
 * character whose closing does not fit is left out; rscpcOutRestMoved, as
 * rscpcOutGoesOn, but the caller hands the unconverted rest over again
 * from another address (moved to the front of its buffer, or counted by
 * length: the simple and prepared calls, rscpCConvertLen), where nothing
 * owed could be paid: a character's substitutes go out whole or not at
 * all, so the input cursor handed back never stands inside a character.
 * Only rscpcOutGoesOn lets a character go out in part. */
enum { rscpcOutGoesOn = 0, rscpcOutFinal = 1, rscpcOutRestMoved = 2 };
/* rscpCConvert for a caller of the given kind. */
int rscpcConvertAs(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int kind);
int rscpCConvertLen(char* out, int* outLen, char* in, int* inLen, rscpCObj_t* obj);
/* Converts exactly the first character of the input, growing the input and
 * output windows one base unit at a time. */
int rscpCConvertOneChar(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd);
/* Converts with miss stop to find the first unconvertible character (its
 * bytes go to failBytes, up to *failSize), then converts the whole input
 * again with substitutes. The object keeps the settings last set: miss stop
 * and broken stop_restartable after a first pass that ends 0, 32 or 512;
 * miss substitute and broken stop_restartable after the second pass. */
int rscpCConvertAndLocate(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, int* substAdded,
                          int* inDone, int* outDone, char* failBytes, unsigned* failSize);

/* Converts one input base unit (the input page's blank length) at a time;
 * a unit that cannot be converted becomes '#' and is skipped. */
int rscpCConvertByUnits(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd);
/* As rscpCConvert, with 16-bit units always big endian in the caller's
 * buffers whatever the pages' byte order; 4-byte units are refused. The A
 * variant aligns a 2-byte output to an even address and fills the output
 * with blanks up to as many units as input units were read. */
int rscpCConvertNeutral(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd);
int rscpCConvertNeutralA(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd);

/* Shortcut tables for converting without the conversion routine: which
 * one fits the object (0 none, 1 single byte to UTF-16, 2 double byte to
 * UTF-16, 3 UTF-16 to single byte, 4 UTF-16 to double byte, 5 UTF-16 to
 * the other byte order, 6 to the same), and their builders. In the
 * double-byte table a byte or pair the page does not map is 0xFFFF. */
int rscpNoShortCutConversion(rscpCObj_t* obj);
int rscpShortcutSbcsToU16(rscpCObj_t* obj, unsigned char* table512);
int rscpShortcutDbcsToU16(rscpCObj_t* obj, unsigned char* kinds256, uint16_t* table256, uint32_t* pages,
                          int* count, unsigned char* work512);
int rscpShortcutU16ToSbcs(rscpCObj_t* obj, unsigned char* table65536, int* used);
int rscpShortcutU16ToDbcs(rscpCObj_t* obj, int16_t* table65536, int16_t* pages, int* count);

/* Writes one character, given as a Unicode scalar, in the object's output
 * page at *out (activating the object when needed); single-byte pages are
 * written from their output tables. A character without a target becomes
 * the substitute under the substitute option (counted), else RSCPENOCONV;
 * RSCPETOOLONG when it does not fit. The cursor moves past whole
 * characters only. */
int rscpCPutU4(rscpCObj_t* obj, char** out, char* outEnd, uint32_t scalar);
/* ISO-2022 designation writer: value (one byte for the single-byte rules
 * 73-82, two bytes, high first, for the double-byte rules 58-67) in the
 * rule's designation; shares the escape and the shift-back suffix with the
 * character just before the cursor (not before outStart) when that one was
 * written in the same designation. 0, or 32 with nothing changed. */
int rscpCPut2022Single(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, int rule, int value);
int rscpCPut2022Double(rscpCObj_t* obj, char* outStart, char** out, char* outEnd, int rule, int value);
/* Own character (number) in the form of output rule 53-57: 0 written, 32
 * no room, RSCPENOCONV when it is no own character. */
int rscpIconPut(int rule, uint32_t scalar, char** out, char* outEnd);
/* A dropped character by the drop option: status 0 written or removed, 1
 * stop, 2 no room or no valid setting, 3 failure (its code returned). */
int rscpCPutDropped(rscpCObj_t* obj, char** out, char* outEnd, int* status);
/* A character without target starting at inPos by the miss options: 0 done,
 * 1 failure (code in *result), 2 no room, 3 stop. */
int rscpCPutMissing(rscpCObj_t* obj, char** out, char* outEnd, const char* inEnd, const char* inPos, int* result);

/* One character through the input T1 tables (starting at startTable) and
 * the output T2 table t2. *status: 0 done, 1 output too short, 2 input ends
 * inside the character, 3 failure (its code returned), 4 stop (no target
 * under miss stop, or drop stop). charLength is the caller's length of the
 * character, used for the no-target path only. */
int rscpCTableStep(rscpCObj_t* obj, const char** in, const char* inEnd, char* outStart, char** out, char* outEnd,
                   int startTable, int charLength, int t2, int* status);
/* Rewrites the scalar cells of input table t1 (and of its continuation
 * tables) into direct output cells through the object's output T2: mode 0
 * only tests (128 when a cell would change), mode 1 rewrites, copying a
 * shared continuation table first (*copies counts the copies). */
int rscpCComposeT1(rscpCObj_t* obj, int t1, int mode, int* copies);

/* Algorithmic range segment: characters first..last map to byte sequences
 * counted from base, each byte between its minimum and maximum; mult is
 * each byte's place value (the last byte's is 1 and not stored). */
typedef struct {
  uint32_t first, last;
  int count;
  uint32_t base;
  unsigned char min[4], max[4];
  uint32_t mult[4];
} rscpRangeSeg;
int rscpRangeNumToBytes(const rscpRangeSeg* seg, uint32_t scalar, unsigned char* bytes, int* length, int room);
int rscpRangeBytesToNum(const rscpRangeSeg* seg, uint32_t* scalar, const unsigned char* bytes, int length);

/* Internal character numbers of the table image's character map. */
uint16_t rscpCharNoOfU4(int32_t scalar);
int rscpU4ToCharNo(uint16_t* number, int32_t scalar);
int rscpCharNoToU4(int32_t* scalar, uint16_t number);
int32_t rscpCharNoToU4Unchecked(uint16_t number);
int rscpCEncodeU4(rscpCObj_t* obj, char** out, char* outEnd, int32_t scalar);
int rscpCEncodeCharNo(rscpCObj_t* obj, char** out, char* outEnd, uint16_t number);
int rscpCEncodeCharNoBuf(char* buf, int* length, uint16_t number, rscpCObj_t* obj);
/* Reading one character as a scalar is not offered: reports "Not
 * implemented" (RSCPEINTERN). */
int rscpCDecodeU4(rscpCObj_t* obj, const char** in, const char* inEnd, int32_t* scalar);
/* Count of single-character encodings and the bytes they wrote. */
void rscpCEncodeStatistics(uint64_t* count, uint64_t* bytes);

/* Code-page information from the table image. */
typedef struct {
  unsigned char bytes[172];
} rscpCPInfo;

enum {
  RSCP_CPKIND_UNKNOWN = 0, RSCP_CPKIND_STRANGE = 1, RSCP_CPKIND_EBCDIC = 2, RSCP_CPKIND_ASCII = 3,
  RSCP_CPKIND_UTF8 = 4, RSCP_CPKIND_2BYTE_BIG = 5, RSCP_CPKIND_2BYTE_LITTLE = 6, RSCP_CPKIND_4BYTE_BIG = 7,
  RSCP_CPKIND_4BYTE_LITTLE = 8
};

int GetCPInfo(const char* cp, rscpCPInfo* info);
int rscpcpe_code_page_exists(const char* cp);
int rscpKindiOfCP(const char* cp);
const char* rscpCPKindName(int kind);
int rscpIsStacking(const char* cp);
rscpCSpace getSpaceOfCP(const char* cp);
int rscpLengthOfBasicChar(const char* cp);
/* Blank of the object's output / input page; DE AD 0B AD with length 0
 * for an inactive object. */
rscpCSpace rscpCOutSpace(rscpCObj_t* obj);
rscpCSpace rscpCInSpace(rscpCObj_t* obj);
/* Length in bytes of the first character of bytes[0..len) in the object's
 * input page (0 on failure, with RSCPEUNIQ for a cut character and
 * RSCPENOCONV for an unknown one, reported with errmask). */
int rscpCCharLength(const char* bytes, int len, rscpCObj_t* obj, int* charLength, int errmask);

/* Language-dependent pages (61xx, 62xx, 65xx) resolved by language key;
 * the concrete page goes to out4, other pages come back unchanged. */
void rscpLangDepInCode(char* out4, const char* cp, char key, unsigned char* flag, int* langCP);
void rscpLangDepOutCode(char* out4, const char* cp, char key, unsigned char* flag, int* langCP);
int rscpAsianUniKindByLang(int major, char key);
int rscpBlankKind(const unsigned char* blank, int length);
int rscpCPInfoKind(const rscpCPInfo* info);
/* "A", "E", "U" or null. */
const char* rscpKindLetterOfCP(const char* cp);
int rscpCheckCodePage(const char* cp);
int rscpShortcutManyConverters(void);
int rscpldc_lookup_default_country(char* out3, int mask);

#ifdef __cplusplus
}
#endif

#endif
