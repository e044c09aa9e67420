/* Character classes and simple case mapping of single UTF-16 code units
 * after the Unicode Character Database 3.1 (Basic Multilingual Plane),
 * independent of the process locale. Class tests return 1 or 0; a value
 * outside 0-0xFFFF (EOF included) is in no class and maps to itself. */
#ifndef U16CTY_H
#define U16CTY_H

#ifdef __cplusplus
extern "C" {
#endif

int isupperU16(int c);
int islowerU16(int c);
int isalphaU16(int c);
int isalnumU16(int c);
int isprintU16(int c);
int isgraphU16(int c);
int ispunctU16(int c);
int iscntrlU16(int c);
int isxdigitU16(int c);
int isspaceU16(int c);
int tolowerU16(int c);
int toupperU16(int c);

#ifdef __cplusplus
}
#endif

#endif
