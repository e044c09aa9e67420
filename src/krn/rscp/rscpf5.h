/* The built-in data of the code-page library and its access: the code-page
 * catalogue, the Unicode map of internal character numbers and the segment
 * directory with its maps, rules and build lists. */
#ifndef RSCPF5_H
#define RSCPF5_H

#ifdef __cplusplus
extern "C" {
#endif

/* Map descriptor: row counts of the single-byte, double-byte, short and
 * long rows, then the row arrays. */
typedef struct {
  unsigned counts[4];
  const void* rows[4];
} RscpF5MapDesc;

/* Segment directory entry. */
typedef struct {
  char id[5];
  unsigned char kind; /* 1 map, 2 rule, 3 build list */
  unsigned char zero[2];
  const void* desc;
} RscpF5SegEntry;

/* Date of the built-in data. */
#define RSCP_F5_YEAR 2014
#define RSCP_F5_MONTH 9
#define RSCP_F5_DAY 30

/* Catalogue rows (97 characters each), ended by a row beginning with a blank. */
const char* rscpF5CatalogueRow(int index);
/* Unicode map rows of 5 bytes, ended by five zero bytes (NULL when memory
 * runs out while they are first built). */
#define RSCP_TCP01_NO_VALUE 0x110000u /* a row value: no Unicode scalar value */
const unsigned char* rscpF5UnicodeMap(void);
/* The same rows as runs of consecutive numbers and values (first number,
 * first value, length), in number order; a nonzero result of `run` ends
 * the walk and is returned. */
typedef int (*RscpF5MapRun)(void* arg, unsigned first, unsigned value, unsigned length);
int rscpF5UnicodeRuns(RscpF5MapRun run, void* arg);
/* Highest internal character number of the built-in map. */
unsigned rscpF5LastZorcodeMax(void);

const char* rscpTCP00Find(const char* cp4);
const char* rscpTCP00Image(const char* cp4);
void rscpTCP00RowImage(char* out113, const char* catalogueRow);
const char* rscpTCP00First(void);
const char* rscpTCP00Next(void);
int rscpTCP01RowText(char* out41, const unsigned char** cursor);
/* The segment of the 5-character id, or NULL when there is none (or its
 * byte map could not be unpacked for lack of memory). */
const RscpF5SegEntry* rscpSegFind(const char* id5);
const char* rscpSegInfo(const char* id5);
const char* rscpSegFirst(void);
const char* rscpSegNext(void);

#ifdef __cplusplus
}
#endif

#endif
