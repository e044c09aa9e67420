/* Network interface, internal layer shared by the address functions, the
 * return-code mapping and the name services: error-record and trace
 * helpers, address resolution of socket-layer addresses, the host/service
 * name buffer front end, operating-system lookups and the local-host
 * module. */
#ifndef NIXXI_H
#define NIXXI_H

#include <stdarg.h>
#include <stdint.h>

#include "nixx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NI_VERSION 40

/* Process-wide SI trace mask (bits 0-15 open recording of SI results 1-17). */
extern uint64_t niSiTraceMask;
/* Highest socket number seen by the connection code (-1: none yet). */
extern int niIHighSockNo;

/* What the return-code mapping needs to know of a handle record; the
 * handle table installs the function that fills it. */
typedef struct NI_HDL_ERRINFO {
    int hdl;
    CTrcHandle traceFile;
    int isListen;
    NI_NODEADDR peerAddr;
    uint16_t peerPort;  /* network order */
    int ipSock;
    int udsSock;
} NI_HDL_ERRINFO;
typedef int (*NiIHdlErrInfoFunc)(const void* pHdl, NI_HDL_ERRINFO* info);
extern NiIHdlErrInfoFunc niIHdlErrInfo;

/* Records error information (component NI, version 40): the code's text,
 * its "%s" (if any) filled with descrArg, the detail from fmt. */
void NiISetErr(const char* file, int line, int rc, const char* descrArg, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
/* Trace lines into hdl: plain at a level; warning / error with location. */
void NiITrc(CTrcHandle hdl, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void NiITrcWarn(CTrcHandle hdl, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void NiITrcErr(CTrcHandle hdl, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Error record plus level-1 warning of the same message (newline added). */
NIERR NiIErrWarn(const char* file, int line, int rc, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Notes that an allocation of the library failed on this thread and gives
 * back rc: a public call that answers NIEINTERN then leaves errno ENOMEM,
 * so that its caller can tell memory from other internal failures. */
NIERR NiINoMemory(NIERR rc);
/* Forgets the note (at the start of such a call); whether it was made. */
void NiIClearNoMemory(void);
bool NiINoMemoryNoted(void);
/* Error record plus error trace line of the same message (newline added). */
NIERR NiIErrTrc(const char* file, int line, int rc, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

/* ---- return codes and name tables ---- */
const char* NiISockTypeName(const SI_SOCK* sock);
const char* NiISockFamilyName(const SI_SOCK* sock);
const char* NiIOptLevelName(int level);
const char* NiIOptName(int option);
char NiIAddrPortSep(const char* addrText);
void NiIAppendAddrPortSep(char* text, int size);
NIERR NiISiErrorToNiRc(int siResult, int siFunction, const void* pHdl, SI_SOCK* pSock,
                       int sysErrno, const char* extraText, const void* sockAddr,
                       const uint16_t* pPort, const char* callerName, const char* file,
                       int line, int severity);
NIERR NiISolveSockAddr(const void* pHdl, SI_SOCK* sock, const void* siAddr, uint16_t port,
                       int resolve, int ownName, NI_NODEADDR* nodeAddr, uint16_t* portOut,
                       char* text, int textLen);
void NiISetIPProtoUsage(void);

/* ---- operating-system lookups ---- */
NIERR NiPGetHostByName(const char* name, int ipv4Only, int numericOnly, NI_NODEADDR* list,
                       int* count, char* canonName, int canonSize, CTrcHandle traceFile);
NIERR NiPGetHostByAddr(const NI_NODEADDR* addr, int numeric, char* name, int size,
                       CTrcHandle traceFile);
NIERR NiPGetServByName(const char* name, uint16_t* port, CTrcHandle traceFile);
/* Room for a service name as the system reports it (longer than the
 * NI_MAX_SERVNAME_LEN that the caches and callers keep). */
#define NI_SERVNAME_ROOM 256
/* Room for a host name as the system holds it: up to 64 characters (the
 * most that sethostname takes and gethostname gives) and the terminator.
 * The local host name, the resolver's texts and the host caches are held
 * in it; a name that callers pass is held to NI_MAX_HOSTNAME_LEN. */
#define NI_HOSTNAME_ROOM (NI_MAX_HOSTNAME_LEN + 1)
NIERR NiPGetServByPort(uint16_t port, char* name, int size, CTrcHandle traceFile);
NIERR NiPMyHostName(char* buf, int size);
NIERR NiPGetPid(unsigned int* pid);
NIERR NiPGetNodeAddrList(NI_NODEADDR* list, unsigned char* upFlags, int capacity, int linkLocal,
                         int* count);
NIERR NiPGetMacAddrList(unsigned char (*list)[6], int capacity, int* count);

/* ---- host and service name buffers ---- */
typedef unsigned int (*NiHSTimeFunc)(void* buffer);
NIERR NiIHSBufInit(unsigned entries, unsigned hostValid, unsigned hostUnknownName,
                   unsigned hostUnknownAddr, unsigned servValid, unsigned servUnknownName,
                   unsigned servUnknownPort);
NIERR NiIHSBufExit(void);
NIERR NiIHSBufFlush(void);
NIERR NiIGetServName(uint16_t port, char* buf, int size, int mode, CTrcHandle traceFile);
NIERR NiIGetServNo(const char* name, uint16_t* port, int mode, CTrcHandle traceFile);
NIERR NiIGetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                     CTrcHandle traceFile);
NIERR NiIGetNodeAddr(const char* name, unsigned protocol, NI_NODEADDR* addr, int mode,
                     CTrcHandle traceFile);
NIERR NiISetHostInvalid(const char* name, CTrcHandle traceFile);
NIERR NiISetHBufEntry(unsigned protocol, const char* name, const char* addrText, int type,
                      unsigned stamp);
NIERR NiIGetHBufTimeout(unsigned* value, unsigned which);
NIERR NiISetHBufTimeout(unsigned value, unsigned which);
NiHSTimeFunc NiIGetHSBufTimeFunc(void);
NIERR NiISetHSBufTimeFunc(NiHSTimeFunc func);
unsigned NiIGetHSBufTraceLimit(void);
NIERR NiISetHSBufTraceLimit(unsigned ms);
unsigned NiIGetHSBufIndexSize(void);
NIERR NiISetHSBufIndexSize(unsigned entries);
NIERR NiHBufPrintBuf(char* buf, int* len, char* pDone);
NIERR NiHSBufGetAll(char** data, int* len);

/* ---- local host ---- */
int NiILocalCheck(const NI_NODEADDR* addr, CTrcHandle traceFile);
NIERR NiILHInit(void);
/* 1 once the local host's name is held (for the rest of the process). */
int NiILHIsInit(void);
NIERR NiIGetLocalName(char* buf, unsigned len);

/* NiStrToAddrMask without error information or trace lines (for texts
 * whose faults the caller skips); the process-wide trace level is not
 * touched, so other threads keep their traces. */
NIERR NiIStrToAddrMaskQuiet(const char* str, NI_NODEADDR* addr, NI_NODEADDR* mask);

/* Whether a text holds a route password marker ("/P/" or "/W/"). */
int NiIHasPasswordMarker(const char* text);

#ifdef __cplusplus
}

/* Keeps the caller's error record over work whose failures are not the
 * call's result (a lookup whose failure is traced only, a first attempt
 * that a second one mends): the record as it was when the keeper was made
 * is put back when it goes (byte for byte, its counter too), also when
 * there was none. */
class NiIKeepErr {
 public:
    NiIKeepErr();
    ~NiIKeepErr();
    NiIKeepErr(const NiIKeepErr&) = delete;
    NiIKeepErr& operator=(const NiIKeepErr&) = delete;
    /* The work failed after all: its record stays when the keeper goes. */
    void drop() { keep_ = false; }

 private:
    char saved_[500];
    unsigned len_;
    bool keep_ = true;
};

/* A route text with its passwords masked as NiSecStr2 masks them, in a
 * buffer sized from the text, for trace lines and error texts; "***" when
 * no buffer can be had. */
class NiIMasked {
 public:
    explicit NiIMasked(const char* text);
    ~NiIMasked();
    NiIMasked(const NiIMasked&) = delete;
    NiIMasked& operator=(const NiIMasked&) = delete;
    const char* text() const { return buf_ != nullptr ? buf_ : "***"; }

 private:
    char* buf_;
};
#endif

#endif
