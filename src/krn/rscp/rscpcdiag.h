/* Diagnostics of the conversion engine: names of options, methods, kinds
 * and rules, the converter object dump, the table inspector, small
 * formatters, the UTF-16 converter pair, hex and buffer dumps, explaining
 * conversion wrappers, and the CPIC conversion of EBCDIC texts. */
#ifndef RSCPCDIAG_H
#define RSCPCDIAG_H

#include <stddef.h>

#include "rscpc.h"
#include "rscphook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writer with a context argument. */
typedef void (*RscpCtxWriter)(const char* text, int len, void* ctx);

/* Names. */
const char* rscpCMissName(int v);
const char* rscpCFillName(int v);
const char* rscpCBrokenName(int v);
const char* rscpCCtrlCodeCvName(int v);
const char* rscpCZorOwnChCvName(int v);
const char* rscpCUseF1Name(int v);
const char* rscpCDropName(int v);
const char* rscpTabKindName(int v);
const char* rscpDBCPStatusName(int v);
const char* rscpCharsizeFactorName(int v);
const char* rscpContainerKindName(int v);
const char* rscpTableName(unsigned v);
const char* rscpCctlErrName(int v);
const char* rscpLangByName(int v);
const char* rscpOutRuleName(int v);
const char* rscpInRuleName(int v);
const char* rscpNLSKindName(int v);
const char* rscpCMethodName(int v);
int rscpDropOfLetter(char c);

/* Dumps and formatters. A dump for which memory runs out writes nothing
 * and leaves RSCPEINTERN "not enough memory" on the error stack. */
void rscpCDump(const rscpCObj_t* obj, RscphWriter writer, int level);
void rscpCDumpDiff(const rscpCObj_t* obj, RscphWriter writer, int level, const rscpCObj_t* other);
int rscpls__look_single(int mode, const unsigned char* data, RscphWriter writer);
const char* rscpBlockRangeText(long block);
void rscpHexLine16(const unsigned char* bytes16, RscpCtxWriter writer, void* ctx);
void rscpHexPreview(char* buffer, const unsigned char* bytes, int length);
typedef struct {
  int number;
  unsigned count;
  RscphWriter writer;
} RscpCacheLine;
void rscpActivateCacheLine(const char* text, int len, void* lineRecord);
const char* rscpcIdent(int mode);
int rscpCInitAndSet(rscpCObj_t* obj, const char* incode, const char* outcode, int miss, int broken, int fill,
                    int32_t substU4, unsigned char filter, int useF1, int ctrlCodes, int ownChars, int drop,
                    const char* callerText, RscpCtxWriter writer, void* ctx);
int rscpCActivateWithReport(rscpCObj_t* obj, const char* callerText, RscpCtxWriter writer, void* ctx);
int rscpThaiIsBase(unsigned char c);
int rscpThaiCellLength(const unsigned char* text);

/* Converter pair between the process code page and UTF-16 little endian. */
typedef struct {
  int private1;
  int private2;
  rscpCObj_t toUc;
  rscpCObj_t fromUc;
} rscpCPair_t;

int rscpCPairInitActivate(rscpCPair_t* pair, int mode);
int rscpCPairDeactivate(rscpCPair_t* pair);
void rscpCPairDump(rscpCPair_t* pair, RscphWriter writer, int level);
void rscpHexDump(const void* addr, int len, const char* prefix1, const char* prefix2, unsigned long offset,
                 int width, RscphWriter writer);
void rscpDumpBufferUse(const char* start, const char* cur, const char* end, int maxUsed, int maxUnused,
                       RscphWriter writer);
int rscpCConvertExplain(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd, const char* title,
                        RscphWriter writer);
int rscpCConvertNeutralExplain(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd,
                               const char* title, RscphWriter writer);
int rscpCConvertNeutralAExplain(rscpCObj_t* obj, char** out, char* outEnd, char** in, char* inEnd,
                                const char* title, RscphWriter writer);
int rscpStrCmpTrailBlanks(const char* a, const char* b);

/* CPIC. */
int rscpCpicCopy(char* dst, size_t dstLen, const char* src, size_t srcLen, size_t* inDone, size_t* outDone);
int rscpCpicCopy2(char* dst, size_t dstLen, const char* src, size_t srcLen, size_t* inDone, size_t* outDone);
int rscpCpicCCCConvert(char** out, char* outEnd, char** in, char* inEnd, const char* outcode, const char* incode);
/* Byte by byte through the F1 classifier's table of the pair (unchanged
 * when no translation is needed): 0, RSCPETOOLONG when the output was the
 * shorter, RSCPEINTERN (reported) when the classifier has no byte step for
 * the pair; the bytes are then copied unchanged. */
int rscpCpicF1Convert(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                      const char* toCp, const char* fromCp);
int rscpCpicF1FromEbcdic(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                         const char* toCp);
int rscpCpicF1FromEbcdic2(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                          const char* toCp);
int rscpCpicF1ToEbcdic(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                       const char* fromCp);
int rscpCpicF1ToEbcdic2(unsigned char** dst, unsigned char* dstEnd, unsigned char** src, unsigned char* srcEnd,
                        const char* fromCp);
/* EBCDIC 0100 -> local single-byte page -> UTF-16 little endian, and back;
 * characters that cannot be converted become 7-bit text or '#'. */
int rscpCpicEbcdicToU16(char** out, char* outEnd, unsigned char** in, unsigned char* inEnd, const char* localCp);
int rscpCpicU16ToEbcdic(unsigned char** out, unsigned char* outEnd, char** in, char* inEnd, const char* localCp);

#ifdef __cplusplus
}
#endif

#endif
