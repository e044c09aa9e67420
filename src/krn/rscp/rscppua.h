/* Private-use characters of the code-page library (numbered own characters
 * behind a lead character, plane-16 stand-ins for ASCII characters) and the
 * iterators over code points, UTF-8 forms and byte ranges with which the
 * table loader enumerates generated characters. */
#ifndef RSCPPUA_H
#define RSCPPUA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RSCP_OWNCH_BASE 0x110100
#define RSCP_OWNCH_COUNT 3844

typedef struct {
  unsigned char bytes[6];
  int32_t length;
} rscpOwnChSeqRec;

typedef struct {
  int state; /* 0 running, above 8 exhausted */
  int count;
  char c1, c2;
} rscpOwnChCode;

typedef struct {
  rscpOwnChCode code;
  int form; /* 40 as is, 41 EBCDIC, 42 UTF-16BE, 43 UTF-16LE */
  unsigned char intro[10];
  int introLen;
  unsigned char trailer[12];
  int trailerLen;
} rscpOwnChSeq;

typedef struct {
  char code[8];
  unsigned char bytes[8];
  int32_t length;
} rscpOwnCtlRow;

typedef struct {
  int32_t cp;
  int32_t spare[4];
} rscpCodePointIter;

typedef struct {
  int32_t cp;
  unsigned char bytes[4];
  int done;
} rscpU8FormIter;

typedef struct {
  long current, last;
  int n;
  int min[4], max[4], cur[4];
} rscpByteRangeIter;

int rscpOwnChNumber(char c1, char c2);
const rscpOwnChSeqRec* rscpOwnChSeqOfNumber(int32_t number);
rscpOwnChCode rscpOwnChCodeStart(int state);
rscpOwnChCode rscpOwnChU8CodeStart(int state);
int rscpOwnChCodeNext(rscpOwnChCode* counter, int32_t* number, char* two);
int rscpOwnChU8CodeNext(rscpOwnChCode* counter, int32_t* number, unsigned char* lead3, char* c1, char* c2);
rscpOwnChSeq* rscpOwnChSeqInit(rscpOwnChSeq* gen, int state, int form, const char* intro, int introLen,
                               const char* trailer, int trailerLen);
int rscpOwnChSeqNext(rscpOwnChSeq* gen, int32_t* number, unsigned char* buf, int bufLen, int* seqLen);
const rscpOwnCtlRow* rscpOwnCtlFind(unsigned char ch);
const unsigned char* rscpOwnCtlBytes(const char* text);
const char* rscpOwnCtlCode(const char* text);
const char* rscpOwnChBaseText(void);
const char* rscpPuaList3(void);
const char* rscpPuaList2(void);
const char* rscpPuaList1(void);
const char* rscpOwnChCodeToHex(const char* two);
/* The escape form of own characters in a code page (from the rule of kind
 * 40-43 in its build list): the form, or 0 when the page has none; the
 * intro bytes stay valid for the process. */
int rscpOwnFormOfPage(const char* cp4, const unsigned char** intro, int* introLen);
/* The own-character number of the code after the intro in a form (0 when
 * the code is none), and the code bytes of a number in a form (their
 * count, 2 or 4; 0 for an unknown form). */
int rscpOwnChOfCode(int form, const unsigned char* code);
int rscpOwnChCodeBytes(int form, int32_t number, unsigned char* out);

int32_t rscpUcs2IterFirst(rscpCodePointIter* it);
int rscpUcs2IterNext(rscpCodePointIter* it, int32_t* cp);
void rscpUcs2IterInit(rscpCodePointIter* it);
int rscpBmpIterNext(rscpCodePointIter* it, int32_t* cp);
int32_t rscpSupplIterFirst(rscpCodePointIter* it);
int rscpSupplIterNext(rscpCodePointIter* it, int32_t* cp, unsigned char* four);
void rscpUnicodeIterInit(rscpCodePointIter* it);
int rscpUnicodeIterNext(rscpCodePointIter* it, int32_t* cp);

rscpU8FormIter rscpU8Form1Start(void);
int rscpU8Form1Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes);
rscpU8FormIter rscpU8Form2Start(void);
int rscpU8Form2Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes);
rscpU8FormIter rscpU8Form3Start(void);
int rscpU8Form3Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes);
rscpU8FormIter rscpU8Form4Init(void);
int rscpU8Form4Next(rscpU8FormIter* it, int32_t* cp, unsigned char* bytes);

void rscpByteRangeIterInit(rscpByteRangeIter* it, long first, long last, int n, const unsigned char* start,
                           const unsigned char* min, const unsigned char* max);
int rscpByteRangeIterNext(rscpByteRangeIter* it, long* number, unsigned char* bytes);

#ifdef __cplusplus
}
#endif

#endif
