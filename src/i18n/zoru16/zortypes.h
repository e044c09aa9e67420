/* Basic types shared by every library of the system. */
#ifndef ZORTYPES_H
#define ZORTYPES_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
/* char16_t is a keyword of C++ only; C has it from <uchar.h>. */
#include <uchar.h>
#endif

/* Text character of all libraries: one byte in this build. */
typedef char ZOR_UC;
/* One UTF-16 code unit. */
typedef char16_t ZOR_UTF16;
/* Byte of a raw buffer. */
typedef unsigned char ZOR_RAW;

/* Common success result. */
#define ZOR_O_K 0

/* Result of the bounded string functions when the destination is too small. */
#define ZOR_ERANGE 34

#endif
