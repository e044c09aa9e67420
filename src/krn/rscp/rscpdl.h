/* Generated ranges of the code-page loader: the hex field readers of rule
 * parameters, the four-byte range rules (first and last character, start
 * bytes, per-byte minimum and maximum) and their rule information entries
 * in the table image, through which a range character is encoded and
 * decoded by arithmetic. */
#ifndef RSCPDL_H
#define RSCPDL_H

#include <stdint.h>

#include "rscpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many range rules are registered in one table image. */
#define RSCPDL_MAX_RULE_INFO 30

/* Layout of a rule information entry (108 bytes) of the table image:
 * parameter texts and their lengths, first and last character, byte count,
 * per-byte minimum, maximum and start bytes, per-byte place values and the
 * base (the character of the all-minimum byte sequence). */
enum {
  RI_SIZE = 108, RI_P1 = 0, RI_P2 = 20, RI_L1 = 40, RI_L2 = 44, RI_FIRST = 48, RI_LAST = 52, RI_COUNT = 56,
  RI_MIN = 60, RI_MAX = 64, RI_START = 68, RI_PLACE = 72, RI_BASE = 88
};

typedef struct {
  uint32_t first, last;
  int count; /* bytes per character, 1..4 */
  unsigned char start[4], min[4], max[4];
} rscpdlRange;

/* A 6-character hex field; -1 when it is not hex. A field beginning with
 * 'U' is read with "00" in place of its first two characters. */
long rscpdlHex6(const char* field);
/* Two 6-digit hex parameters: first and last character of a range. */
int rscpdlHexRange(const char* p1, int l1, const char* p2, int l2, long* first, long* last);
/* Range rule parameters: "first,last,start" (hex, comma-separated) or,
 * without a comma, two 6-digit values followed by the start bytes, in
 * parameter 1; "minimum,maximum" bytes in parameter 2. 0 or RSCPEINTERN
 * (reported) when a field is malformed or the byte range cannot hold all
 * characters of the range. */
int rscpdlRangeRuleParse(const char* p1, int l1, const char* p2, int l2, rscpdlRange* range);
/* Registers a range rule in the table image (an entry with the same two
 * parameter texts is reused): its index, or -1 when the image holds no
 * more entries (reported). */
int prepareXMLRule(const char* p1, int l1, const char* p2, int l2, const rscpdlRange* range);
int rscpdlRuleInfoCount(void);
/* Bytes of a character of range rule index: their count, 0 when the
 * character is outside the range, -1 when room is too small. */
int rscpdlRangeEncode(int index, uint32_t scalar, unsigned char* bytes, int room);
/* Character of the bytes of range rule index: the bytes taken (> 0), 0
 * when fewer bytes than a character are given, -1 when they are not a
 * character of the range. */
int rscpdlRangeDecode(int index, const unsigned char* bytes, int length, uint32_t* scalar);

/* Loading steps: the page's build segment (budget as for
 * rscpdlReadCodePage), the flat code-page file named by the parameter
 * "rscp/file/codepage" (pattern "S++++.CPA", the four '+' replaced by the
 * code page; the file is opened and closed, nothing is read from it), and
 * one control-code copy of an input (slots 0-3) or output (slots 0-3 of the
 * output side) table into another slot with the load kind of that slot. */
int rscpdlReadSegmentOfCP(int kind, unsigned char* entry, int t1, int t2, int selector, int switch1, int switch2,
                          int depth, int flag);
int rscpdlReadFlatFile(const char* cp4);
int rscpdlLoadInputControlCodes(unsigned char* entry, int source, int target, int kind);
int rscpdlLoadOutputControlCodes(unsigned char* entry, int source, int target, int kind);

/* Shift-sequence rule parameters: segment, shift-out and shift-in
 * sequences and the un-shift form (0 none, 1 Shift-JIS, 2 EUC). */
typedef struct {
  char segment[6];
  unsigned char shiftOut[10], shiftIn[10];
  int shiftOutLen, shiftInLen;
  int unshift;
} rscpdlShiftRule;
/* 0, or RSCPENOCONV with the rule's message. */
int rscpdlParseShiftRule(const char* p1, int l1, const char* p2, int l2, rscpdlShiftRule* rule);
/* Looks the pair up in the image's shift-sequence table and enters it when
 * new; 0 and its index, or an RSCPE code. */
int rscpdlEnterShiftRule(const rscpdlShiftRule* rule, int* index);

#ifdef __cplusplus
}
#endif

#endif
