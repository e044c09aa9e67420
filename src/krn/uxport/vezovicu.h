/* Run-time loader of the ICU libraries: opens the common and i18n libraries
 * by their versioned file names, resolves the version-suffixed functions
 * into pointer variables by service group, and traces every step on
 * standard error under vezov_trace_level. */
#ifndef VEZOVICU_H
#define VEZOVICU_H

#ifndef __ASSEMBLER__
#include "u16aux.h"
#endif

#define VEZOV_ICU_VERSION "3.4"
#define VEZOV_ICU_SUFFIX "_3_4"
#define VEZOV_ICU_COMMON_LIB "libicuuc.so.34"
#define VEZOV_ICU_DATA_LIB "libicudata.so.34"
#define VEZOV_ICU_I18N_LIB "libicui18n.so.34"
#define VEZOV_ICU_PATH_SIZE 4098
#define VEZOV_JOIN_PATH_SIZE 4097

#define VEZOV_ICU_COMMON_FUNCS(X)                                                                    \
  X(u_versionToString) X(u_errorName) X(u_getVersion) X(u_getUnicodeVersion) X(u_charType)            \
  X(u_getIntPropertyValue) X(u_charDirection) X(u_getPropertyEnum) X(u_getPropertyValueName)          \
  X(u_setMemoryFunctions) X(u_init) X(u_cleanup) X(uenum_unext) X(uenum_count) X(u_strToUpper)
#define VEZOV_ICU_BIDI_FUNCS(X)                                                                      \
  X(ubidi_open) X(ubidi_close) X(ubidi_setInverse) X(ubidi_setPara) X(ubidi_writeReordered)          \
  X(ubidi_getLogicalMap) X(ubidi_getVisualMap) X(ubidi_getLevelAt) X(u_charMirror)
#define VEZOV_ICU_SHAPE_FUNCS(X) X(u_shapeArabic)
#define VEZOV_ICU_NORM_FUNCS(X)                                                                      \
  X(unorm_normalize) X(unorm_quickCheck) X(unorm_quickCheckWithOptions) X(unorm_isNormalized)        \
  X(unorm_isNormalizedWithOptions) X(unorm_next) X(unorm_previous) X(unorm_concatenate) X(unorm_compare)
#define VEZOV_ICU_BRK_FUNCS(X)                                                                       \
  X(ubrk_open) X(ubrk_openRules) X(ubrk_safeClone) X(ubrk_close) X(ubrk_setText) X(ubrk_current)     \
  X(ubrk_next) X(ubrk_previous) X(ubrk_first) X(ubrk_last) X(ubrk_preceding) X(ubrk_following)       \
  X(ubrk_getAvailable) X(ubrk_countAvailable) X(ubrk_isBoundary) X(ubrk_getRuleStatus)               \
  X(ubrk_getLocaleByType) X(uloc_getDefault)
#define VEZOV_ICU_IDNA_FUNCS(X)                                                                      \
  X(uidna_toASCII) X(uidna_toUnicode) X(uidna_IDNToASCII) X(uidna_IDNToUnicode) X(uidna_compare)
#define VEZOV_ICU_COLL_FUNCS(X)                                                                      \
  X(ucol_open) X(ucol_strcoll) X(ucol_close) X(ucol_setStrength) X(ucol_getSortKey) X(ucol_getLocaleByType)
#define VEZOV_ICU_TRANS_FUNCS(X)                                                                     \
  X(utrans_openU) X(utrans_openInverse) X(utrans_close) X(utrans_getUnicodeID) X(utrans_setFilter)   \
  X(utrans_countAvailableIDs) X(utrans_openIDs) X(utrans_transUChars)
#define VEZOV_ICU_CAL_FUNCS(X)                                                                       \
  X(ucal_getAvailable) X(ucal_countAvailable) X(ucal_open) X(ucal_close) X(ucal_set) X(ucal_setDate) \
  X(ucal_get) X(ucal_getMillis) X(ucal_setMillis)

#ifndef __ASSEMBLER__
#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char* compiledVersion;
  const char* requiredVersion;
  const char* commonLib;
  const char* dataLib;
  const char* i18nLib;
} VEZOV_ICU_INFO;

/* Every resolved function has the generic type; callers cast it to the
 * function's own signature. */
typedef void (*VEZOV_ICU_FN)(void);

/* One pointer per function, named vezovIcu_<function>. */
#define VEZOV_ICU_DECLARE(name) extern VEZOV_ICU_FN vezovIcu_##name;
VEZOV_ICU_COMMON_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_BIDI_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_SHAPE_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_NORM_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_BRK_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_IDNA_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_COLL_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_TRANS_FUNCS(VEZOV_ICU_DECLARE)
VEZOV_ICU_CAL_FUNCS(VEZOV_ICU_DECLARE)
#undef VEZOV_ICU_DECLARE

/* Availability of the service groups (the calendar group has no flag). */
extern int vezovIcuCommonAvailable;
extern int vezovIcuBidiAvailable;
extern int vezovIcuShapeAvailable;
extern int vezovIcuNormAvailable;
extern int vezovIcuBrkAvailable;
extern int vezovIcuIdnaAvailable;
extern int vezovIcuCollAvailable;
extern int vezovIcuTransAvailable;

/* 0 when the common library and its groups are loaded, 1 otherwise. With
 * mayContinue 0 a missing common library ends the process (255) unless
 * VEZOV_7BIT_FALLBACK is set. */
int loadIcuDo(int mayContinue);
int loadIcuDo_wrap(int mayContinue);
/* loadIcuDo(0), then the profiling prefix; returns the latter's result. */
int vezovStartup(void);
const VEZOV_ICU_INFO* vezovGetIcuInfo(void);
/* Additional directory searched when the dynamic loader's search fails;
 * 0, or 34 when dir is too long. */
int vezovSetIcuLibPath(const char* dir);
/* dir/file into out (4,097 bytes); empty out when it does not fit. */
void vezovJoinPath(const char* dir, const char* file, char* out);

#ifdef __cplusplus
}
#endif
#endif /* __ASSEMBLER__ */

#endif
