/* State and helpers shared by the modules of the error record. */
#ifndef ERRINT_H
#define ERRINT_H

#include <stddef.h>

#include "errrec.h"

struct ErrState {
  char* rec;             /* ERR_MAX_INFO_LEN bytes, NULL until first use */
  char* text;            /* ERR_TEXT_LEN bytes, allocated with rec */
  unsigned int len;      /* record length, 0 = no record */
  unsigned int counter;  /* sets and ErrCpTo calls so far */
  char* location;        /* heap text or NULL */
  int msgNoLen;          /* 0 to ERR_MSGNO_MAX_LEN */
  char* mergedErrText;   /* last merged error text (heap) */
  char* mergedDetail;    /* last merged detail (heap) */
};

extern ErrState g_err;

/* Allocates the record and text buffers when needed: 0 or ERR_ENOMEM. */
int ErrIAllocBuffers(void);
/* Number of zero bytes within the record length. */
int ErrICountFields(const char* rec, unsigned int len);
/* Whether item 0 and the item 6 bytes before the end are "*ERR*". */
bool ErrIEyecatchersOk(const char* rec, unsigned int len);
/* Pointer to item field (0-based), or NULL when the record has fewer items. */
const char* ErrIFindField(const char* rec, unsigned int len, int field);

/* Trace lines of the error layer on tf, location stamp of module "err". */
void ErrIErrorLine(unsigned int line, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void ErrITrace2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* Hex dump of refused input (only while tracing). */
void ErrIHexDumpBad(const void* data, size_t len);

#define ERR_ERROR_LINE(...) ErrIErrorLine(__LINE__, __VA_ARGS__)

#endif
