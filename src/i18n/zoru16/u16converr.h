/* The error reporter of the UTF converters: one process-wide cell holding the
 * function that every converter error goes through. It starts as the quiet
 * default, which returns the code unchanged; the code-page library installs
 * its own reporter at start-up. Shared by the UTF-16 layer and the code-page
 * library. */
#ifndef U16CONVERR_H
#define U16CONVERR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments: result code, origin class, error mask, reporting module's ident
 * string (or null), report-site number, source line, message text (or null),
 * syslog message id, first parameter and its length, second parameter and
 * its length (a length of -1 means up to the terminating zero). Returns the
 * code handed back to the converter's caller. */
typedef int (*U16_CONV_ERROR_FUNC)(int code, char originClass, int errorMask, const char* ident,
                                   int number, int line, const char* text, const char* msgId,
                                   const char* param1, int len1, const char* param2, int len2);

/* The current reporter; starts as u16ConvErrorDefault. */
extern U16_CONV_ERROR_FUNC u16ConvErrorFunc;

/* Installs a reporter; null restores u16ConvErrorDefault. */
void u16SetConvErrorFunc(U16_CONV_ERROR_FUNC func);

/* Returns code; prints and records nothing. */
int u16ConvErrorDefault(int code, char originClass, int errorMask, const char* ident, int number,
                        int line, const char* text, const char* msgId, const char* param1, int len1,
                        const char* param2, int len2);

#ifdef __cplusplus
}
#endif

#endif
