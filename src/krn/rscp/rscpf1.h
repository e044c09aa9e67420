/* F1 code-page classifier: tells without loading any code page whether
 * text in one code page can be taken over into another unchanged, through
 * a 256-byte translation table, only by a multibyte conversion, or not at
 * all. Each known code page has a character set and a manufacturer; pairs
 * are decided by per-character-set matrices of manufacturer pairs and by
 * explicit pair records. Static data, prepared once; not thread safe. */
#ifndef RSCPF1_H
#define RSCPF1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Cell codes; any other code is the address of a 256-byte table. */
#define RSCPF1_NO_OP 0
#define RSCPF1_SORRY 8
#define RSCPF1_MULTIBYTES 16
#define RSCPF1_IS_SUBSET 32

/* Pair check results (bits). */
#define RSCPF1_SRC_UNKNOWN 1
#define RSCPF1_SRC_DISALLOWED 2
#define RSCPF1_DST_UNKNOWN 4
#define RSCPF1_DST_DISALLOWED 8
#define RSCPF1_NOT_SURE 11
#define RSCPF1_NOT_COMPATIBLE 16
#define RSCPF1_TABLE 17
#define RSCPF1_MULTIBYTE 19
#define RSCPF1_SOMEWHAT_SIMILAR 32
#define RSCPF1_SIMILAR_BY_UNIFICATION 64

typedef struct rscpf1Cell {
  uintptr_t code;
  const char* text;
} rscpf1Cell;

struct rscpf1CpInfo;

typedef struct rscpf1PairRec {
  char dest[4];
  struct rscpf1CpInfo* row;
  rscpf1Cell cell;
  struct rscpf1PairRec* next;
} rscpf1PairRec;

typedef struct rscpf1CpInfo {
  char cp[4];
  int charset;
  int manufacturer;
  int status; /* 1 known and allowed, 0 disabled */
  rscpf1PairRec* pairs;
} rscpf1CpInfo;

void rscpf1Init(void);
/* 0 known and allowed, 1 unknown (*row is the search key row), 2 disabled. */
int rscpf1LookupCodePage(const char* cp, rscpf1CpInfo** row);
/* As the lookup, with a copy of the row (manufacturers 13 and 14 reported
 * as 2 and 5); copy may be null. */
int rscpf1GetCpInfo(const char* cp, rscpf1CpInfo* copy);
/* The pair decision; table and text are handed out when given (a table
 * only for a result with a translation table). */
int rscpf1CheckPair(const char* src, const char* dst, unsigned char** table, const char** text, int similar);
int rscpf1CheckPairPlain(const char* src, const char* dst, unsigned char** table, const char** text);
int rscpfsp_stop_codepage_pair(const char* src, const char* dst);
void rscpf1DisableCodePage(const char* cp);
const rscpf1CpInfo* rscpf1FirstCodePage(void);
const rscpf1CpInfo* rscpf1NextCodePage(void);
void rscpf1CpToAscii(char* cp);
const char* rscpf1ManufacturerName(int manufacturer);
const char* rscpf1CharsetName(int charset);
const char* rscpf1ResultText(int result);
int rscpf1NoInfo(const void* a, const void* b, char* buffer, int length);
int rscpf1NoDatabase(void);
const char* rscpf1Ident(void);
/* Whether cp1 -> cp2 needs a byte table translation: 0 no (same page,
 * same character set, or no table can help), 1 yes (or the classifier is
 * not sure), 2 a page is unknown to the classifier or disallowed. */
int rscpf1NeedsTableTranslation(const char* cp1, const char* cp2);
/* The same, refined by the database's pair information for ISO
 * destinations. */
int rscpNeedsTableTranslationDB(const char* cp1, const char* cp2);

#ifdef __cplusplus
}
#endif

#endif
