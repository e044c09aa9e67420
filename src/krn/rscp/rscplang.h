/* Process code page, languages and locales of the code-page library: the
 * zorlcp state with its host records, the TCP0C locale dump reader, the
 * locale switch per language, the language/code-page list of the table
 * image, the multibyte language map and the database code pages with the
 * migration language map. */
#ifndef RSCPLANG_H
#define RSCPLANG_H

#include <stdint.h>

#include "rscpccc.h"
#include "rscphook.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- host records read by zorlcp -------------------------------------- */

/* Language block of the host. */
typedef struct {
  char sysCP[4];
  char sysLang;
  char secondLang;
  char installed[256];
  char platform[16];
  char defaultLocale[256];
} ZorlcpLangBlock;

/* User context a task may point to. */
typedef struct {
  char lang;
  char cp[4];
} ZorlcpUserContext;

/* Task area (fields this library uses). */
typedef struct {
  char textEnvLang;
  char textEnvCP[4];
  char textEnvCP2[4];
  char locale[256];
  int reset;
  ZorlcpUserContext* userContext;
} ZorlcpTaskArea;

/* User area. */
typedef struct {
  char logonCP[4];
  char userCP[4];
  char userCP2[4];
} ZorlcpUserArea;

/* The records in use; a host without tasks keeps the zero-filled defaults. */
extern ZorlcpLangBlock* zorlcpLangBlockPtr;
extern ZorlcpTaskArea* zorlcpTaskAreaPtr;
extern ZorlcpUserArea* zorlcpUserAreaPtr;

/* Text-environment request. */
typedef struct {
  char lang;
  char locale[256];
  char cp[4];
} ZorlcpTextEnvReq;

typedef int (*ZorlcpDBCPProvider)(char* buffer, int length, int* count);
typedef int (*ZorlcpNotify)(const char* locale, long v1, long v2, long v3, long v4, long v5);

/* Code pages. */
uint32_t zorlcpSysCP(char* out4);
void zorlcpSysCPCopy(char* out4);
const char* zorlcpSysCPPtr(void);
int zorlcpSetCPFromEnv(const char* cp4);
int zorlcpSetCPFromProfile(const char* cp4);
int zorlcpSetProfileDBCP(const char* text);
int zorlcpGetDBCodePages(char* buffer, int length, int* count);
int zorlcpSetCPHook(ZorlcpDBCPProvider provider);
int zorlcpUserCP(char* out4);
int zorlcpCurrentCP(char* out4);
int zorlcpLogonCP(char* out4);
void zorlcpStoreTextEnvCP(void);
uint32_t zorlcpCPToAscii(const unsigned char* in8);

/* Languages. */
int zorlcpSystemLang(char* out);
int zorlcpSecondLang(char* out);
int zorlcpUserLang(char* out);
int zorlcpTextEnvLang(char* out);
int zorlcpSetTextEnvLang(char key);
int zorlcpLangList1(char* buffer, int length);
int zorlcpLangList2(char* buffer, int length);
int zorlcpLangInList1(char key);
int zorlcpLangInList2(char key);
int zorlcpLangInstalled(char key);

/* Text environment. */
int zorlcpSetTextEnv(char lang, const char* cp, const char* cp2, const char* locale);
int zorlcpSetTextEnvRec(const ZorlcpTextEnvReq* req);
int zorlcpSetTextEnvDefault(void);
int zorlcpResetTextEnv(void);
int zorlcpTextEnvIsSet(const ZorlcpTextEnvReq* req);
int zorlcpSetTextEnvStmt(const ZorlcpTextEnvReq* req);
int zorlcpGetTextEnv(char* lang, char* cp, char* locale, char* logonCP);
int zorlcpTextEnvDiff(void);
int zorlcpTextEnvNotify(ZorlcpNotify f, long v1, long v2, long v3, long v4, long v5);
int zorlcpNop(void);

/* Switches read once from the profile. */
int zorlcpIgnoreErrors(void);
int zorlcpFrontConversion(void);
int zorlcpMnlsConversion(void);
int zorlcpSkipAllStep(void);
int zorlcpSkipAll(void);

int zorlcpInitFromProfile(void);

/* Restores the module's start values (system code page "1100", no flags,
 * no provider, cleared records); for tests of a fresh process state. */
void zorlcpResetForTest(void);

/* ---- TCP0C dump reader ------------------------------------------------ */

typedef void (*RscpPlatformProvider)(char* platform17, char* scratch20a, char* scratch20b);

int rscpTCP0CDumpOpen(const char* path, const char* platform, const char* langList, const char* country,
                      const char* modifier, RscpPlatformProvider provider);
int rscpTCP0CDumpNext(const char** lang, const char** country, const char** modifier, const char** cp,
                      const char** locale);
void rscpTCP0CDumpClose(void);

/* ---- locales ------------------------------------------------------------ */

typedef struct {
  char platform[16];
  char lang;
  char country[3];
  char modifier[8];
  char locale[256];
  char cp[4];
} RscpLocaleReq;

int read_TCP0C(RscpLocaleReq* req, int mask);
int rscplocFindLocale(char key, int mode, char* cp5, char* locale256, int mask, int countrySource);
int rscplocFindLocaleWrap(char key, int mode, char* cp5, char* locale256, int mask);
int rscpcls__codepage_and_locale_set(char key, int skipTCP09, int mask, int countrySource);
int rscpclsSetForLang(char key, int skipTCP09, int mask);
int rscpclsSetAndStore(char key, int skipTCP09);
/* Forgets the remembered language of the locale switch (new process). */
void rscpclsResetForTest(void);

/* Database substitutes. */
int rscpumgGetExportToSw(int* out);
int rscpumgGetM5transSw(int* out);
int rscpumgGetFallBackCP(char* out4);
int rscpumgReadUMGCCTL(void* a, void* b, void* c, void* d, void* e, void* f, void* g, int* out);
int rscpumgCheckUMGCCTL(RscphWriter writer);
void rscpumgDumpUMGCCTL(RscphWriter writer);
int rscplocCheckTCP09(const char* langCP5, int mask);
int rscplocPairInfo(const void* pair, char* record, int* flag);
int rscplocLangListNoDB(char* buffer, int length);
int rscplocFallbackCP(char* out4, int* flag);
int rscplocReadUMGLANGCP(void);
int rscplocApplyUMGLANGCP(void);
int rscplocReadUMGCCTLCPs(void);
int rscplocNoDBStep1(void);
int rscplocNoDBStep2(void);

/* ---- language/code-page list ------------------------------------------ */

int rscpLCListBuild(void);
int rscpLCListGet(unsigned char* buffer, int size);
int rscpLCListGetSize(int* size);
const char* legacyInfoGet(const char* partner);
int readLClistA(char* out4, const char* list, char lang);
int getLocalZnCP(char* out4, char lang);
int rscpLCgetCdst(char* out4, const char* list, char lang, const char* connCP, const char* traceText);
int rscpLCgetCtry(char* out4, char lang, const char* connCP, const char* partner);
/* partnerList holds listSize bytes as the partner sent them. */
int rscpLCgetC(char* out4, const unsigned char* partnerList, char lang, const char* connCP, const char* partner,
               int listSize);
int rscpLCTrace(const char* text, int line);

/* Multibyte language map and the image's language list. */
int langMBCPMap(char key, char* out4, char* outName, int mode);
int rscpmiLanguageCount(void);

/* ---- database code pages and migration language map ------------------- */

typedef struct {
  char lang;
  unsigned char flags;
  char pad[2];
  int32_t cpIndex;
} RscpLangMapEntry;

int GetDBMigrateCodePagesLangs9(char* fallback4, char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map,
                                int mapCapacity, void* unused1, void* unused2, int* langCount, RscphWriter out,
                                int mode);
int GetDBMigrateCodePagesLangsMode(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map,
                                   int mapCapacity, void* unused1, void* unused2, int* langCount, RscphWriter out,
                                   int mode);
int GetDBMigrateCodePagesLangsOut(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map,
                                  int mapCapacity, void* unused1, void* unused2, int* langCount, RscphWriter out);
int GetDBMigrateCodePagesLangs(char* cps, int cpCapacity, int* cpCount, RscpLangMapEntry* map, int mapCapacity,
                               void* unused1, void* unused2, int* langCount);

/* ---- fields of the table image used by the lists ---------------------- */

#define CCC_LC_STATE 1912
#define CCC_LC_TRACE 1916
#define CCC_LC_CP_COUNT 1920
#define CCC_LC_CPS 1922 /* 30 x 4 chars */
#define CCC_LC_SLOTS 2044 /* 96 x 8 bytes: cp number, state, 2 pad, locale offset */
#define CCC_DBM_SLOTS 2812 /* 2 x 24 bytes: valid, cps offset, count, fallback, map offset, count */
#define CCC_DBM_SLOT_SIZE 24
#define CCC_RFC_TRACE_CP 2860
#define CCC_RFC_TRACE_CONV 2864

#ifdef __cplusplus
/* These fields sit between the F1 list and the range-rule entries. */
static_assert(CCC_LC_STATE >= CCC_F1_LIST_END, "language list overlaps the F1 list");
static_assert(CCC_RFC_TRACE_CONV + 4 <= CCC_RULE_COUNT, "language list overlaps the rule entries");
#endif

#ifdef __cplusplus
}
#endif

#endif
