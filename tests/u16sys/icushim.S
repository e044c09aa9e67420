/* Test stand-in for the ICU libraries the loader expects: every
 * version-suffixed entry point jumps to the same function of the ICU
 * installed on this machine (ICUVER, e.g. 72). Built once for the common and
 * once for the i18n library. */
#include "vezovicu.h"

#define SHIM_PASTE3(a, b, c) a##b##c
#define SHIM_TARGET(name, ver) SHIM_PASTE3(name, _, ver)
#define SHIM(name)                                  \
  .globl name##_3_4;                                \
  .type name##_3_4, @function;                      \
  name##_3_4:                                       \
  jmp SHIM_TARGET(name, ICUVER)@PLT;                \
  .size name##_3_4, .-name##_3_4;

        .text
#ifdef SHIM_I18N
VEZOV_ICU_COLL_FUNCS(SHIM)
VEZOV_ICU_TRANS_FUNCS(SHIM)
VEZOV_ICU_CAL_FUNCS(SHIM)
#else
VEZOV_ICU_COMMON_FUNCS(SHIM)
VEZOV_ICU_BIDI_FUNCS(SHIM)
VEZOV_ICU_SHAPE_FUNCS(SHIM)
VEZOV_ICU_NORM_FUNCS(SHIM)
VEZOV_ICU_BRK_FUNCS(SHIM)
VEZOV_ICU_IDNA_FUNCS(SHIM)
#endif
        .section .note.GNU-stack,"",@progbits
