/* Socket I/O of the SSL layer with time-outs, and the TLS receive buffer. */
#ifndef SSSLNET_H
#define SSSLNET_H

#include <stdint.h>

#include "nixxpub.h"
#include "sixx.h"
#include "ssslint.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The buffer owns data, a malloc block that secussl_GrowRecordBuffer frees and replaces when it
   grows. */
typedef struct SSSL_TLS_RECORD_BUFFER {
    unsigned char* data;
    /* The unread bytes lie from consumed up to, but not including, filled; a growth moves them to
       the front and sets consumed to 0. */
    int consumed;
    int filled;
    /* Bytes allocated at data. A zeroed record with capacity 0 is a valid start, since the first
       growth then allocates. */
    int capacity;
    int recordLen;
    unsigned char recordType;
    unsigned char handshakePart;
    unsigned char handshakeDone;
} SSSL_TLS_RECORD_BUFFER;

extern const int rdbuf_sizes[39];

int ZorISSLElapsedMs(long sec, long usec);
int ZorISSLSiPoll(SI_SOCK* sock, int16_t event, int16_t* revents, int* timeout);
int ZorISSLNetRead(SSSL_SESSION* s, void* buf, int size, int want, int* timeout, int* received);
int ZorISSLNetWrite(SSSL_SESSION* s, const void* data, int len, int* timeout, int* sent);
int ZorISSLSiSetBlockMode(SI_SOCK* sock, int blocking);
int ZorISSLSiSockStatus(SI_SOCK* sock, int switchMode);
int ZorISSLWaitReadable(SSSL_SESSION* s, int* timeout);
int ZorISSLGetSiSockFromNiHdl(NI_HDL hdl, SI_SOCK* sock);
int ZorISSLNiPeerClosed(NI_HDL hdl);
int ZorISSLNiSetBlockmode(NI_HDL hdl, int blocking);
int secussl_GrowRecordBuffer(int needed, SSSL_TLS_RECORD_BUFFER* buffer);

#ifdef __cplusplus
}
#endif

#endif
