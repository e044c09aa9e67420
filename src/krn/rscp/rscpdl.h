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
/* The rule's range segment for the arithmetic of rscpRangeNumToBytes and
 * rscpRangeBytesToNum; 0, or RSCPEINVAL for an unknown index. */
int rscpdlRangeSegOf(int index, rscpRangeSeg* seg);
/* Bytes of a character of range rule index: their count, 0 when the
 * character is outside the range, -1 when room is too small. */
int rscpdlRangeEncode(int index, uint32_t scalar, unsigned char* bytes, int room);
/* Character of the bytes of range rule index: the bytes taken (> 0), 0
 * when fewer bytes than a character are given, -1 when they are not a
 * character of the range. */
int rscpdlRangeDecode(int index, const unsigned char* bytes, int length, uint32_t* scalar);

#ifdef __cplusplus
}
#endif

#endif
