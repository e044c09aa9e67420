/* Network interface: the handle table (records, reuse counters, free list,
 * used chain, walk and dump), library initialisation and exit with use
 * counting, the global parameters and trace masks, and the inactive
 * reverse-invoke entry points. */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "contloct.h"
#include "errrec.h"
#include "ft.h"
#include "niacc.h"
#include "nibuf.h"
#include "nitab.h"
#include "nitc.h"
#include "nixxhs.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxtab";
// Head of the chain of handles in use, newest first. It is linked through mNext and mPrev of the
// records and is separate from the index lists of g_freeTab; NiICreateHandle and NiIFreeRecord
// keep both in step.
NITAB* g_head = nullptr;
NITAB* g_tcHead = nullptr;
void* g_freeArea = nullptr;
// Set by FtInit to the table built in g_freeArea. It owns no memory, so it has to be cleared
// whenever that area is freed.
FT_TABLE* g_freeTab = nullptr;
uint8_t g_riFlag1 = 0, g_riFlag2 = 0;
// Starting value for the local address of each new thread block: the IPv4 wildcard in mapped form.
// NiIInit zeroes it to the IPv6 wildcard once IPv6 proves usable.
NI_NODEADDR g_defThrAddr = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
// True when the current initialisation created the host and service buffers itself. A later
// failing step then releases them, but leaves alone buffers that an earlier lookup had made.
bool g_hsBufOwned = false;

// List links are byte offsets from the start of the table, not pointers. An entry at FT_HEADER_LEN
// + 2 * stride has index 2, which is also the index of its record in nitab.
int32_t recIndexOf(int32_t off) { return (off - FT_HEADER_LEN) / g_freeTab->stride; }
FT_LINK* ftLink(int32_t off) { return (FT_LINK*)((char*)g_freeTab + off); }

/* Takes the first free entry into the used list; -1 when none is left. */
int ftTake() {
    // Offset 0 lies in the table header and can belong to no entry, so it serves as the end mark
    // of both lists. Entries come off the front, where ftGive puts them, so the record released
    // last is reused first.
    int32_t off = g_freeTab->freeHead;
    if (off == 0) return -1;
    FT_LINK* l = ftLink(off);
    g_freeTab->freeHead = l->next;
    l->prev = 0;
    l->next = g_freeTab->usedHead;
    if (g_freeTab->usedHead != 0) ftLink(g_freeTab->usedHead)->prev = off;
    g_freeTab->usedHead = off;
    return recIndexOf(off);
}

// Moves an entry from the used list to the front of the free list. A prev of -1 marks it as free,
// which makes a second release of the same index harmless to the lists; 0 means first in the used
// list.
void ftGive(int index) {
    int32_t off = FT_HEADER_LEN + index * g_freeTab->stride;
    FT_LINK* l = ftLink(off);
    if (l->prev == -1) return; /* already free */
    if (l->prev != 0)
        ftLink(l->prev)->next = l->next;
    else
        g_freeTab->usedHead = l->next;
    if (l->next != 0) ftLink(l->next)->prev = l->prev;
    l->prev = -1;
    l->next = g_freeTab->freeHead;
    g_freeTab->freeHead = off;
}

const char* sockTypeName(int t) { return t == 1 ? "STREAM" : t == 2 ? "DATAGRAM" : "INVALID"; }
const char* famName(int f) {
    return f == 2 ? "IPv4" : f == 10 ? "IPv6" : f == 1 ? "LOCAL" : "INVALID";
}

// Writes the socket's own or its peer's address as text, or "-" when it cannot be read. A local
// socket (family 1) has no port and shows its path; ports arrive in network order and are
// converted for printing.
void localText(NITAB* h, SI_SOCK* s, char* out, int size, bool peer) {
    NI_NODEADDR a;
    uint16_t port = 0;
    char path[NI_UDS_PATH_LEN] = "";
    NIERR rc = peer ? NiIGetPeerName(h, s, &a, &port, path, sizeof path, 0)
                    : NiIGetSockName(h, s, &a, &port, path, sizeof path, 0);
    if (rc != 0) {
        snprintfR(out, (size_t)size, "-");
        return;
    }
    if (port == 0 && s->family == 1) {
        snprintfR(out, (size_t)size, "%s", path);
        return;
    }
    char at[NI_NODEADDR_STR_LEN + 4];
    NiAddrToStr(&a, at, NI_NODEADDR_STR_LEN);
    NiIAppendAddrPortSep(at, sizeof at);
    snprintfR(out, (size_t)size, "%s%u", at, (unsigned)NiNtohs(port));
}

void walkTrc(NITAB* h, void*) {
    NiITrc(NiIHdlTrc(h), 1, "hdl %d: %s\n", h->mHdl, "NiITstWalk");
}

// Supplies the error reporting with the facts about a handle. The type decides whether the listen
// or the connection part of the record is read. For a listener the peer fields of info are left
// untouched, so readers must look at isListen first.
int errInfo(const void* p, NI_HDL_ERRINFO* info) {
    const NITAB* h = (const NITAB*)p;
    info->hdl = h->mHdl;
    info->traceFile = NiIHdlTrc(h);
    info->isListen = (h->mType & 0x0F) == 1 || h->mType == NI_LISTEN;
    if (info->isListen) {
        info->ipSock = h->lis.mIPSocket.descriptor;
        info->udsSock = h->lis.mUDSocket.descriptor;
    } else {
        info->peerAddr = h->con.mPeerAddr;
        info->peerPort = h->con.mPeerPort;
        info->ipSock = h->con.mSocket.descriptor;
        info->udsSock = -1;
    }
    return 0;
}

/* Counts the handle tables built (NiIInit) and released (NiIExit). */
uint32_t g_tableGen = 1;

// NiIInit may change the global wildcard and loopback addresses to their IPv6 forms. These
// constants let NiIExit restore the IPv4-mapped ones, so that the next initialisation starts from
// the same state.
const NI_NODEADDR kAnyI4 = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
const NI_NODEADDR kLocalI4 = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}};
}  // namespace

extern "C" {

NITAB* nitab = nullptr;
int16_t niIsInitialized = 0;
unsigned int nip_pollTrcLimit = 0;
void* pRiData = nullptr;
NI_GLOBAL_PARAMS niGlobParams = {0, 1023, 0, 0, 1, "/tmp/.zorstream%d", 20, 0, 0, 0, 1, 32768, 0};

// Reads through the stored pointer at each call, so a change to the caller's trace variable takes
// effect at once. A null handle, a null pointer in the record or no own trace file all lead to the
// common tf.
CTrcHandle NiIHdlTrc(const NITAB* h) {
    if (h != nullptr && h->mTraceFile != nullptr) return *h->mTraceFile;
    return tf;
}

// Raises the messages of a traced handle: with mTrace 1 a level 2 or 3 message goes out at level
// 1. Levels 0 and 1 stay as they are.
int NiIHdlLevel(const NITAB* h, int level) {
    return (h != nullptr && h->mTrace == 1 && level > 1) ? 1 : level;
}

const char* NiIStateName(uint8_t s) {
    switch (s) {
    case NI_FREE: return "NI_FREE";
    case NI_INITIAL_LIS: return "NI_INITIAL_LIS";
    case NI_INITIAL_RIL: return "NI_INITIAL_RIL";
    case NI_INITIAL_CON: return "NI_INITIAL_CON";
    case NI_LISTEN: return "NI_LISTEN";
    case NI_RI_LISTEN: return "NI_RI_LISTEN";
    case NI_CONN_WAIT: return "NI_CONN_WAIT";
    case NI_CONNECTED: return "NI_CONNECTED";
    case NI_ACCEPTED: return "NI_ACCEPTED";
    case NI_DG_CONNECTED: return "NI_DG_CONNECTED";
    case NI_DG_UNCONNECTED: return "NI_DG_UNCONNECTED";
    default: return "INVALID";
    }
}

void NiISetState(NITAB* h, uint8_t state, const char* caller) {
    h->mType = state;
    const char* n = NiIStateName(state);
    if (strcmp(n, "INVALID") == 0) n = "???";
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: state of hdl %d %s\n", caller, h->mHdl, n);
}

// Turns a number into its record, or nullptr. Number 43 leads to record 5 and is accepted only if
// that record still carries 43; once the record has been reused as 44, the old number fails. The
// state is tested as well, because a freed record keeps its last number until it is taken again.
NITAB* NiIGetHdl(int hdl) {
    if (hdl < 0 || nitab == nullptr) return nullptr;
    if ((hdl >> 3) >= ni_max_hdls) return nullptr;
    NITAB* h = &nitab[hdl >> 3];
    if ((h->mType & 0xF0) == 0) return nullptr;
    if (h->mHdl != hdl) return nullptr;
    return h;
}

uint32_t NiIHdlTableGen(void) { return g_tableGen; }

// Stores number and table generation together. A rebuilt table starts its reuse counters from
// zero, so record 5 gets number 41 again; without the generation a reference from the old table
// could match a stranger's handle.
void NiIHdlRefSet(NI_HDL_REF* ref, const NITAB* h) {
    ref->hdl = h != nullptr ? h->mHdl : -1;
    ref->tableGen = g_tableGen;
}

NITAB* NiIHdlRefGet(const NI_HDL_REF* ref) {
    if (ref->hdl < 0 || ref->tableGen != g_tableGen) return nullptr;
    return NiIGetHdl(ref->hdl);
}

// Resolves a handle for a public call and writes the error record on failure. With quietUnset the
// value -1, a handle that was not set, is traced at level 2 instead of as a warning; the error
// returned to the caller is the same.
NITAB* NiICheckHdl(int hdl, const char* fn, const char* file, int line, bool quietUnset) {
    NITAB* h = NiIGetHdl(hdl);
    if (h != nullptr) return h;
    NiISetErr(file, line, NIEINVAL, nullptr, "%s: invalid hdl %d", fn, hdl);
    if (quietUnset && hdl == -1)
        NiITrc(tf, 2, "%s: invalid hdl %d\n", fn, hdl);
    else
        NiITrcWarn(tf, file, line, "%s: invalid hdl %d\n", fn, hdl);
    return nullptr;
}

// Takes a record from the free list, gives it the next number and puts it at the head of the used
// chain. If the library is not initialised, it calls NiInit, and this counts as a use that needs
// its own NiExit. A non-null *ppHdl is logged and then overwritten.
NIERR NiICreateHandle(NITAB** ppHdl, uint8_t type, CTrcHandle* traceFile) {
    static const char* const fn = "NiICreateHandle";
    if (niIsInitialized <= 0) {
        NIERR rc = NiInit();
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiInit failed (rc=%d)\n", fn, rc);
            return rc;
        }
    }
    if (ppHdl == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (ppHdl == NULL)", fn);
    if (*ppHdl != nullptr) NiITrcErr(tf, kFile, __LINE__, "%s: *ppHdl should be NULL\n", fn);
    if (g_freeTab == nullptr) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: nitab_free_hdl=NULL; niIsInitialized=%d\n", fn,
                   niIsInitialized);
        return NIEINVAL;
    }
    /* The type is checked before a record is taken, so a refused creation
     * never keeps a record out of the free list. */
    if (type != NI_INITIAL_LIS && type != NI_INITIAL_CON && type != NI_INITIAL_RIL)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: invalid type (%d)", fn, type);
    int i = ftTake();
    if (i < 0)
        return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: no more free handles (%d)", fn, ni_max_hdls);
    NITAB* h = &nitab[i];
    // The old number must be read before the record is cleared, since the counter in its low bits
    // continues from it. In record 5 the number 41 is followed by 42, and 47 by 40: (47 + 1) & 7
    // is 0.
    int32_t old = h->mHdl;
    memset(h, 0, sizeof *h);
    h->mHdl = ((old + 1) & 7) | (i << 3);
    h->mType = type;
    h->mNext = g_head;
    h->mPrev = nullptr;
    if (g_head != nullptr) g_head->mPrev = h;
    g_head = h;
    h->mStartTime = (int64_t)time(nullptr);
    h->mTrace = niGlobParams.traceAll;
    h->mTraceFile = traceFile;
    h->mBlockMode = 1;
    h->mInTcList = 0;
    if (type == NI_INITIAL_LIS) {
        // After the memset the descriptors are 0, which is a valid descriptor. They are set to the
        // invalid value so that closing or dumping an unopened handle does not touch descriptor 0.
        h->lis.mIPSocket.descriptor = NI_INVALID_SOCK;
        h->lis.mUDSocket.descriptor = NI_INVALID_SOCK;
        h->mAcl = nullptr;
    } else {
        h->con.mSocket.descriptor = NI_INVALID_SOCK;
        h->con.mPeerAddr = NI_ADDR_ANY_INIT;
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "%s: hdl %d state %s\n", fn, h->mHdl, NiIStateName(type));
    *ppHdl = h;
    return 0;
}

// Returns a record to the free list after unlinking it from the used chain. It closes no socket
// and frees no buffer, so the caller must have done that. The number in mHdl is left in place
// because NiICreateHandle derives the next one from it.
void NiIFreeRecord(NITAB* h) {
    h->mType = NI_FREE;
    if (h->mPrev != nullptr)
        h->mPrev->mNext = h->mNext;
    else if (g_head == h)
        g_head = h->mNext;
    if (h->mNext != nullptr) h->mNext->mPrev = h->mPrev;
    h->mNext = h->mPrev = nullptr;
    if (g_freeTab != nullptr) ftGive((int)(h - nitab));
}

void NiIWalkNitab(NiIWalkFunc cb, void* arg) {
    for (NITAB* h = g_head; h != nullptr;) {
        // The successor is fetched before the callback, so the callback may release the handle it
        // is given. It must not release the next one: the walk would then meet a free record and
        // stop.
        NITAB* next = h->mNext;
        if (h->mType == NI_FREE) {
            NiITrcErr(tf, kFile, __LINE__, "%s: NI-chain destroyed\n", "NiIWalkNitab");
            return;
        }
        cb(h, arg);
        h = next;
    }
}

void NiIHdlResetTrace(NITAB* h, void* arg) {
    if (arg != nullptr) h->mTrace = *(const uint8_t*)arg;
}

void NiIHdlDump3(NITAB* h, void*) { NiIHdlDump(h, nullptr, 0); }

void NiITstWalk(void) { NiIWalkNitab(walkTrc, nullptr); }

// Looks at the connection part of the record, so the question makes sense for connection handles,
// not for listeners.
int NiIHdlIsUds(const NITAB* h) { return h->con.mSocket.family == 1; }

// With a buffer attached the length comes from the buffer layer, unless ignoreBuffer asks for the
// record's own counters. Only forRead equal to 1 means reading; other values select the write
// side.
uint32_t NiIPendingLen(const NITAB* h, int forRead, int ignoreBuffer) {
    if (!ignoreBuffer && h->mpBuf != nullptr) return NiBufIPendingLen(h, forRead == 1);
    return forRead == 1 ? h->mPendDataLenToRead : h->mPendDataLenToWrite;
}

void NiIPollDump(const SI_POLL_FD* fds, int count, int level) {
    if (ct_level < level) return;
    NiITrc(tf, level, "pfd at %p:\n", (const void*)fds);
    for (int i = 0; i < count; ++i) {
        // The four names together take 31 characters, so 64 bytes are enough for the unchecked
        // strcat calls. A further name has to be counted against this size.
        char names[64] = "";
        if (fds[i].revents & 1) strcat(names, "POLLIN ");
        if (fds[i].revents & 4) strcat(names, "POLLOUT ");
        if (fds[i].revents & 16) strcat(names, "POLLHUP ");
        if (fds[i].revents & 8) strcat(names, "POLLERR ");
        NiITrc(tf, level, "index %d: sock %d, events = %d revents = %d (%s... \n", i, fds[i].fd,
               fds[i].events, fds[i].revents, names);
    }
}

// Formats one handle as text for the trace (buffer null) or for the caller's buffer. A trace call
// returns 0 even when the level suppresses the output.
NIERR NiIHdlDump(NITAB* h, char* buffer, int bufferLen) {
    char sock[32] = "", type[64] = "", loc1[128] = "-", loc2[NI_UDS_PATH_LEN] = "", rem[160] = "-";
    // The time text brings its own line break, which is why the format below has none after TIME.
    // Keep it when changing the fallback or the strftime pattern.
    char tbuf[32] = "???\n";
    time_t st = (time_t)h->mStartTime;
    struct tm tmv;
    if (localtime_cont_r(&st, &tmv) != nullptr) strftime(tbuf, sizeof tbuf, "%a %b %d %H:%M:%S %Y\n", &tmv);
    if (h->mType == NI_LISTEN || h->mType == NI_INITIAL_LIS) {
        SI_SOCK* ip = &h->lis.mIPSocket;
        SI_SOCK* ud = &h->lis.mUDSocket;
        if (ip->descriptor >= 0 && ud->descriptor >= 0) {
            snprintfR(sock, sizeof sock, "%d, %d", ip->descriptor, ud->descriptor);
            snprintfR(type, sizeof type, "%s %s %s", sockTypeName(ip->type), famName(ip->family),
                      famName(ud->family));
        } else if (ud->descriptor >= 0) {
            snprintfR(sock, sizeof sock, "%d", ud->descriptor);
            snprintfR(type, sizeof type, "%s %s", sockTypeName(ip->type), famName(ud->family));
        } else {
            snprintfR(sock, sizeof sock, "%d", ip->descriptor);
            snprintfR(type, sizeof type, "%s %s", sockTypeName(ip->type), famName(ip->family));
        }
        if (ip->descriptor >= 0) localText(h, ip, loc1, sizeof loc1, false);
        if (ud->descriptor >= 0) localText(h, ud, loc2, sizeof loc2, false);
    } else {
        SI_SOCK* s = &h->con.mSocket;
        snprintfR(sock, sizeof sock, "%d", s->descriptor);
        snprintfR(type, sizeof type, "%s %s", sockTypeName(s->type), famName(s->family));
        if (s->descriptor >= 0) localText(h, s, loc1, sizeof loc1, false);
        // The peer is asked for in the connected states alone; in other states REMOTE stays "-".
        if (s->descriptor >= 0 && (h->mType == NI_CONNECTED || h->mType == NI_ACCEPTED ||
                                   h->mType == NI_DG_CONNECTED))
            localText(h, s, rem, sizeof rem, true);
    }
    bool buffered = (h->mType == NI_CONNECTED || h->mType == NI_ACCEPTED) && h->mpBuf != nullptr;
    char text[1024];
    int n = snprintfR(text, sizeof text,
                      "\nHANDLE   = %-5d\nTIME     = %sSOCKET   = %s\nSTAT     = %s\nTYPE     = %s\n"
                      "OUT      = %lu messages %lu bytes\nIN       = %lu messages %lu bytes\n"
                      "LOCAL    = %s %s\nREMOTE   = %s\nOPTIONS  = %s%s%s\n",
                      h->mHdl, tbuf, sock, NiIStateName(h->mType), type, (unsigned long)h->mOutMsgs,
                      (unsigned long)h->mOutOctets, (unsigned long)h->mInMsgs,
                      (unsigned long)h->mInOctets, loc1, loc2, rem, buffered ? "BUFFERED " : "",
                      h->mTrace == 1 ? "TRACE " : "", "");
    // The text is limited to 511 characters whatever the size of the local array, which gives
    // callers a fixed upper bound of 512 bytes.
    if (n > 511) {
        n = 511;
        text[511] = 0;
    }
    if (buffer == nullptr) {
        if (ct_level >= 1) {
            // The lock keeps the lines of this block together when other threads trace at the same
            // time.
            DpTrcLockAcquire();
            DpTrcWriteR(NiIHdlTrc(h), "%s", text);
            DpTrcLockRelease();
        }
        return 0;
    }
    if (n >= bufferLen) return NIETOO_SMALL;
    memcpy(buffer, text, (size_t)n + 1);
    return 0;
}

/* ---------------- initialisation and exit ---------------- */

NIERR NiIInitHook(void) { return 0; }
// Runs the buffer layer's exit function and its shutdown. NiExit calls it before NiIExit, while
// the handle table still exists.
NIERR NiIExtExit(void) {
    NiBufICallExitFunc();
    return NiBufIExit();
}

// Gives the calling thread its block, once; later calls find it and return 0. The block is handed
// over to the thread key, so it is freed here only if that fails. It starts with a copy of
// g_defThrAddr, so blocks made before a change of that default keep the old address.
int NiIThrInit(void) {
    if (NiIThrKeyGet() != nullptr) return 0;
    NI_THR_GLOB* g = (NI_THR_GLOB*)calloc(1, sizeof(NI_THR_GLOB));
    if (g == nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: calloc failed for %d bytes", "NiIThrInit",
                  (int)sizeof(NI_THR_GLOB));
        return -1;
    }
    g->localAddr = g_defThrAddr;
    if (NiIThrKeySet(g) != 0) {
        free(g);
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: thread key not created", "NiIThrInit");
        return -1;
    }
    return 0;
}

NIERR NiThrInit(void) {
    NiITrc(tf, 2, "%s enter\n", "NiThrInit");
    if (niIsInitialized > 0) return NiIThrInit() == 0 ? 0 : NIEINTERN;
    NiISetErr(kFile, __LINE__, NIECALL, nullptr, "%s: NI library not initialized (%d)", "NiThrInit",
              niIsInitialized);
    NiITrcErr(tf, kFile, __LINE__, "%s: NI library not initialized (%d)\n", "NiThrInit",
              niIsInitialized);
    return NIECALL;
}

void NiThrFree(NI_THR_GLOB* block) {
    if (niIsInitialized > 0) NiIThrFree(block);
}

// Unwinds a partly done NiIInit and passes rc through, so that callers can return its result
// directly. It expects SiInit to have succeeded and does not release the host and service buffers,
// which have to go first if this run created them.
static NIERR undoInit(NIERR rc) {
    free(g_freeArea);
    g_freeArea = nullptr;
    g_freeTab = nullptr;
    free(nitab);
    nitab = nullptr;
    ni_max_hdls = 0;
    g_head = nullptr;
    SiExit();
    return rc;
}

/* Set by NiIInit when one of its own allocations failed: NiInit3 then
 * leaves errno ENOMEM behind its internal error, so that a caller can tell
 * memory from other internal failures. */
static bool g_initNoMemory = false;

// Builds the library state in order: thread key, socket layer, handle table, free list, address
// family, host and service buffers, local host name. From the table on, a failing step undoes the
// earlier ones, except the thread key. The use count is managed by NiInit3, not here.
NIERR NiIInit(int maxHandles) {
    static const char* const fn = "NiIInit";
    g_initNoMemory = false;
    if (nitab != nullptr) {
        NiITrcWarn(tf, kFile, __LINE__, "%s: NI already initialized (%p)\n", fn, (void*)nitab);
        NiIWalkNitab(NiIHdlDump3, nullptr);
        /* Handles of that table are still in use (their holders, the
         * traffic-control list and the select sets point into it): it stays,
         * with the whole state of the initialisation that made it. */
        if (g_head != nullptr) return 0;
        free(nitab);
        nitab = nullptr;
        free(g_freeArea);
        g_freeArea = nullptr;
        g_freeTab = nullptr;
        g_head = nullptr;
    }
    /* The key outlives a failed initialisation; its result is not checked
     * here (without it the per-thread services report their failure). */
    (void)NiIThrKeyCreate();
    int sysErr = 0;
    int sirc = SiInit(&sysErr);
    if (sirc != SI_OK)
        return NiISiErrorToNiRc(sirc, SI_FN_INIT, nullptr, nullptr, sysErr, nullptr, nullptr, nullptr,
                                fn, kFile, __LINE__, 1);
    if (niIHdlErrInfo == nullptr) niIHdlErrInfo = errInfo;
    ni_max_hdls = maxHandles;
    size_t bytes = sizeof(NITAB) * (size_t)maxHandles;
    nitab = (NITAB*)calloc((size_t)maxHandles, sizeof(NITAB));
    if (nitab == nullptr) {
        g_initNoMemory = true;
        NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)bytes);
        ni_max_hdls = 0;
        SiExit();
        return NIEINTERN;
    }
    // Raised for each table built, so references taken from an earlier table no longer resolve.
    ++g_tableGen;
    for (int i = 0; i < maxHandles; ++i) nitab[i].mType = NI_FREE;
    NiITrc(tf, 2, "%s: allocated nitab (%d at %p)\n", fn, maxHandles, (void*)nitab);
    long fsize = FtGetSize(nullptr, maxHandles, 4);
    g_freeArea = malloc((size_t)fsize);
    if (g_freeArea == nullptr) {
        g_initNoMemory = true;
        NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)fsize);
        return undoInit(NIEINTERN);
    }
    memset(g_freeArea, 0, 16);
    // The free list gets as many entries as nitab has records. Both are addressed with the same
    // index, so the two sizes must stay equal.
    int frc = FtInit(g_freeArea, "NITAB_FREE", 0, maxHandles, 4, &g_freeTab);
    if (frc != FT_OK) {
        NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: FtInit failed (rc=%d)", fn, frc);
        return undoInit(NIEINTERN);
    }
    const char* cr = getenv("ZOR_CONNECT_RESTRICTION");
    // The one accepted value is LOCAL, in capitals. Another value is logged and otherwise ignored;
    // it does not stop the initialisation.
    if (cr != nullptr) {
        if (strcmp(cr, "LOCAL") == 0) {
            niGlobParams.connRestriction = 1;
            NiITrc(tf, 2, "%s: restrict connect to local addresses\n", fn);
        } else {
            NiITrcErr(tf, kFile, __LINE__, "%s: invalid value '%s' for ZOR_CONNECT_RESTRICTION\n", fn, cr);
        }
    }
    NiISetIPProtoUsage();
    // When IPv6 is allowed, the local interfaces decide whether it is really used. It needs both
    // the loopback ::1 and at least one other IPv6 address: a host with ::1 alone ends with v6
    // false and falls back to IPv4.
    if (NI_USE_IP_PROTO & 4) {
        NI_NODEADDR list[200];
        unsigned char flags[200];
        memset(list, 0, sizeof list);
        memset(flags, 0, sizeof flags);
        int count = 0;
        NIERR rc = NiPGetNodeAddrList(list, flags, 200, 1, &count);
        if (rc != 0) {
            NiITrc(tf, 1, "%s: failed to read local adresses (rc=%d)\n", fn, rc);
            return undoInit(rc);
        }
        // The count can exceed the 200 places of the arrays, so it is cut before the loop uses it
        // as an index limit.
        if (count > 200) {
            NiITrcWarn(tf, kFile, __LINE__, "%s: found more than %d (%d) local address\n", fn, 200, count);
            count = 200;
        }
        bool v6 = false, lo = false;
        static const unsigned char kLo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        for (int i = 0; i < count; ++i) {
            if (flags[i] != 1) continue;
            if (NiIsIPv4Mapped(&list[i])) continue;
            if (memcmp(list[i].addr, kLo, 16) == 0)
                lo = true;
            else
                v6 = true;
        }
        if (!v6) {
            NiITrc(tf, 1, "%s: no IPv6 address configured, IPv6 will not be initialized\n", fn);
            NI_USE_IP_PROTO = 2;
        } else if (!lo) {
            NiITrc(tf, 1, "%s: no IPv6 localhost address '::1' configured, IPv6 will not be initialized\n", fn);
            NI_USE_IP_PROTO = 2;
        } else {
            // With IPv6 in use, the wildcard, the default thread address and the loopback change
            // together from their IPv4-mapped forms to :: and ::1. A mix would bind and connect in
            // different families.
            memset(NI_ADDR_ANY_INIT.addr, 0, 16);
            memset(g_defThrAddr.addr, 0, 16);
            memcpy(NI_ADDR_LOCAL_INIT.addr, kLo, 16);
        }
    }
    NIERR rc;
    {
        /* Buffers a lookup made before are no failure: the caller's record
         * stays as it was. */
        NiIKeepErr keep;
        rc = NiIHSBufInit(100, 0, 600, 600, 0, 600, 600);
        if (rc != 0 && rc != NIECALL) keep.drop();
    }
    g_hsBufOwned = rc == 0;
    if (rc == NIECALL) {
        NiITrc(tf, 2, "%s: host/serv bufs already initialized\n", fn);
    } else if (rc != 0) {
        NiITrc(tf, 1, "%s: failed to create host/serv bufs (rc=%d)\n", fn, rc);
        return undoInit(rc);
    }
    /* The local host's name is held once per process: a later
     * initialisation (after NiExit, or after a first lookup of the name)
     * finds it and goes on without a record or a warning. */
    rc = NiILHIsInit() ? NIECALL : NiILHInit();
    if (rc == NIECALL) {
        NiITrc(tf, 2, "%s: localhost structures already initialized\n", fn);
    } else if (rc != 0) {
        NiITrc(tf, 1, "%s: NiLHInit failed (rc=%d)\n", fn, rc);
        // undoInit does not know the buffers, so they are released here first, and only if this
        // run created them.
        if (g_hsBufOwned) NiIHSBufExit();
        g_hsBufOwned = false;
        return undoInit(rc);
    }
    if (ni_max_hdls > SI_FD_SETSIZE)
        NiITrcWarn(tf, kFile, __LINE__, "%s: FD_SETSIZE (%d) < NI_FD_SETSIZE (%d)\n", fn, SI_FD_SETSIZE,
                   ni_max_hdls);
    // Each new initialisation sets the path pattern back, so a path given through NIP_UDS_PATH has
    // to be set again after a full exit.
    strcpy_sR(niGlobParams.udsPath, sizeof niGlobParams.udsPath, "/tmp/.zorstream%d");
    return 0;
}

// Takes the library down in the reverse sense of its use: handles are closed while table and
// socket layer still work, then the services go, then the memory. The function does not look at
// the use count, so it must run only when the last user is gone. An error of SiExit is reported
// but does not stop the cleanup.
NIERR NiIExit(void) {
    static const char* const fn = "NiIExit";
    NIERR result = 0;
    /* Every handle still open is closed: its socket would otherwise stay
     * open for the life of the process once the table is gone. */
    NiICloseAllHandles();
    NiITcReset();
    NiIHSBufExit();
    g_hsBufOwned = false;
    NiIThrKeyDelete();
    int sirc = SiExit();
    if (sirc != SI_OK)
        result = NiISiErrorToNiRc(sirc, SI_FN_EXIT, nullptr, nullptr, 0, nullptr, nullptr, nullptr, fn,
                                  kFile, __LINE__, 1);
    NiIRiExit();
    free(g_freeArea);
    g_freeArea = nullptr;
    g_freeTab = nullptr;
    if (nitab != nullptr) {
        NiITrc(tf, 2, "%s: free nitab %p\n", fn, (void*)nitab);
        // The generation changes before the table is freed, so saved references fail already while
        // no table exists.
        ++g_tableGen;
        free(nitab);
        nitab = nullptr;
        ni_max_hdls = 0;
    }
    NiIAlExit();
    g_head = nullptr;
    g_tcHead = nullptr;
    // Clearing the protocol choice and restoring the IPv4-mapped addresses lets the next NiIInit
    // probe the interfaces afresh.
    NI_USE_IP_PROTO = 0;
    NI_ADDR_ANY_INIT = kAnyI4;
    NI_ADDR_LOCAL_INIT = kLocalI4;
    return result;
}

// Counts its successful calls: the first builds the library, later ones only raise the count and
// ignore their maxHandles. The handle limit is checked before anything else, so a bad value fails
// even when the library is already running.
NIERR NiInit3(unsigned int maxHandles, unsigned long reserved) {
    static const char* const fn = "NiInit3";
    (void)reserved;
    if (maxHandles > NI_MAX_HDLS)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (maxHandles > NI_MAX_HDLS)", fn);
    /* A table without records could never hold a handle. */
    if (maxHandles == 0) return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (maxHandles == 0)", fn);
    if (niIsInitialized > 0) {
        // 2048 is the size NiInit passes, so a repeat with this value is the normal case and is
        // traced more quietly than a caller's own size, which is being ignored.
        if (maxHandles == 2048)
            NiITrc(tf, 2, "%s: NI already initializes (init=%d;cur=%d)\n", fn, niIsInitialized, ni_max_hdls);
        else
            NiITrc(tf, 1, "%s: NI already initialized; param 'maxHandles' ignored (init=%d;par=%d;cur=%d)\n",
                   fn, niIsInitialized, (int)maxHandles, ni_max_hdls);
        /* The count must not wrap: an NiExit more would then release the
         * table under its users. */
        if (niIsInitialized == INT16_MAX)
            return NiIErrWarn("nixx", __LINE__, NIECALL, "%s: NI initialization count at its limit (%d)", fn,
                              niIsInitialized);
        ++niIsInitialized;
        return 0;
    }
    if (niIsInitialized < 0)
        NiITrcWarn(tf, "nixx", __LINE__, "%s: NI initialization negative (%d)\n", fn, niIsInitialized);
    // The count is raised before the work starts. Functions that initialise on demand, such as
    // NiICreateHandle, test it and would otherwise enter NiInit again during the build; a failure
    // sets it back to 0.
    niIsInitialized = 1;
    NIERR rc = NiIInit((int)maxHandles);
    if (rc != 0) {
        niIsInitialized = 0;
        if (g_initNoMemory) errno = ENOMEM;
        return rc;
    }
    rc = NiIInitHook();
    if (rc != 0) {
        niIsInitialized = 1;
        NiIExit();
        niIsInitialized = 0;
        return rc;
    }
    return 0;
}

NIERR NiInit(void) { return NiInit3(2048, 0); }

NIERR NiInit2(int maxHandles) {
    // Tested while still signed: converted to unsigned, -1 would turn into 4294967295 and be
    // reported as a table that is too large.
    if (maxHandles <= 0)
        return NiIErrWarn("nixx", __LINE__, NIEINVAL, "%s: parameter invalid (maxHandles <= 0)", "NiInit2");
    return NiInit3((unsigned)maxHandles, 0);
}

// Drops one use and releases everything when the count reaches 0. After two NiInit calls the first
// NiExit leaves 1 and returns, the second cleans up. A third makes the count -1 and is only
// traced; the next initialisation starts at 1 again whatever the deficit.
NIERR NiExit(void) {
    static const char* const fn = "NiExit";
    /* Released more often than initialised: the count stops at its lower
     * limit instead of wrapping to "still in use". */
    if (niIsInitialized > INT16_MIN) --niIsInitialized;
    if (niIsInitialized > 0) {
        NiITrc(tf, 2, "%s: NI library still in use (%d)\n", fn, niIsInitialized);
        return 0;
    }
    if (niIsInitialized < 0) {
        NiITrc(tf, 2, "%s: NI library already released (%d)\n", fn, niIsInitialized);
        return 0;
    }
    // The buffer layer goes first, because NiIExit afterwards frees the handle table. Its result
    // is not passed on; the caller gets that of NiIExit.
    NiIExtExit();
    return NiIExit();
}

/* ---------------- global parameters ---------------- */

static NIERR typeErrAt(int line, const char* fn, const char* tag) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (pParamData->datatype != %s)", fn, tag);
}
/* Stamped with the caller's line. */
#define typeErr(...) typeErrAt(__LINE__, __VA_ARGS__)

// Sets one global parameter, initialising the library first if needed. The caller fills in both
// datatype and value; where the type is checked, a mismatch is refused before the value is read,
// since value holds one member per type. Most settings apply to the whole process, NIP_LOCAL_ADDR
// to the calling thread.
NIERR NiSetParamEx(NI_PARAM_DATA* p) {
    static const char* const fn = "NiSetParamEx";
    if (p == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pParamData == NULL)", fn);
    if (niIsInitialized <= 0) {
        NIERR rc = NiInit();
        if (rc != 0) return rc;
    }
    if (p->param == NIP_BUF_MAXHEAP) return NiBufISetParam(p);
    auto need = [&](int dt, const char* tag) -> NIERR { return p->datatype == dt ? 0 : typeErr(fn, tag); };
    NIERR rc;
    switch (p->param) {
    case NIP_PORTRANGE:
        if ((rc = need(NI_DT_BOOL, "NI_DT_BOOL")) != 0) return rc;
        niGlobParams.portRange = p->value.bool_val != 0;
        NiITrc(tf, 2, "%s: switch NIP_PORTRANGE %s\n", fn, niGlobParams.portRange ? "on" : "off");
        return 0;
    case NIP_MAXPORT:
        if ((rc = need(NI_DT_USHORT, "NI_DT_USHORT")) != 0) return rc;
        niGlobParams.maxPort = p->value.ushort_val;
        NiITrc(tf, 2, "%s: set NIP_MAXPORT %d\n", fn, niGlobParams.maxPort);
        return 0;
    case NIP_MINPORT:
        if ((rc = need(NI_DT_USHORT, "NI_DT_USHORT")) != 0) return rc;
        // Port 0 would mean "any port" to the system, so the lower limit of the range starts at 1.
        niGlobParams.minPort = p->value.ushort_val == 0 ? 1 : p->value.ushort_val;
        NiITrc(tf, 2, "%s: set NIP_MINPORT %d\n", fn, niGlobParams.minPort);
        return 0;
    case NIP_HBUF_CMD: {
        if ((rc = need(NI_DT_RAW, "NI_DT_RAW")) != 0) return rc;
        // Opcode 1 empties the host and service buffers, opcode 0 writes them to the trace. The
        // dump is skipped when the trace level is below 1, and a failing dump is logged but still
        // answered with 0.
        if (p->value.raw_val == 1) {
            NiIHSBufFlush();
            return 0;
        }
        if (p->value.raw_val != 0)
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: opcode %d unknown", fn, p->value.raw_val);
        if (ct_level < 1) return 0;
        int size = 24576;
        // The needed size is not known beforehand, so the whole dump is repeated with a doubled
        // buffer until it fits. Sixteen rounds go from 24576 to 805306368 bytes; the last doubling
        // gives 1610612736, which still fits an int.
        for (int round = 0; round < 16; ++round) {
            char* buf = (char*)malloc((size_t)size);
            if (buf == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, size);
            int len = size;
            char done = 0;
            NIERR prc = NiHBufPrintBuf(buf, &len, &done);
            if (prc != 0) {
                NiITrc(tf, 1, "%s: dump failed (rc=%d)\n", fn, prc);
                free(buf);
                return 0;
            }
            if (done) {
                NiITrc(tf, 1, "\n%s\n", buf);
                free(buf);
                return 0;
            }
            free(buf);
            size *= 2;
        }
        return 0;
    }
    case NIP_HSBUF_INDEX:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        return NiISetHSBufIndexSize(p->value.uint_val);
    case NIP_FRAGTEST:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        niGlobParams.fragTest = p->value.uint_val;
        if (niGlobParams.fragTest != 0)
            NiITrc(tf, 1, "%s: switch NIP_FRAGTEST to %d\n", fn, (int)niGlobParams.fragTest);
        else
            NiITrc(tf, 1, "%s: switch NIP_FRAGTEST off\n", fn);
        return 0;
    case NIP_CONNLOCAL:
        if ((rc = need(NI_DT_BOOL, "NI_DT_BOOL")) != 0) return rc;
        niGlobParams.connLocal = p->value.bool_val != 0;
        NiITrc(tf, 2, "%s: switch NIP_CONNLOCAL %s%s\n", fn, niGlobParams.connLocal ? "on" : "off", "");
        return 0;
    case NIP_UDS_PATH: {
        if ((rc = need(NI_DT_UCPTR, "NI_DT_UCPTR")) != 0) return rc;
        if (p->value.ucptr_val == nullptr)
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pParamData->value.ucptr_val == NULL)", fn);
        const char* s = (const char*)p->value.ucptr_val;
        size_t len = strlen(s);
        // A path of 104 characters and its terminator take 105 bytes. Readers of NIP_UDS_PATH
        // depend on this limit, because NiGetParamEx copies the string without being told the size
        // of their buffer.
        if (len > 104) {
            NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: path too long for param NIP_UDS_PATH (%d>=%d)", fn, (int)len, 105);
            NiITrcErr(tf, kFile, __LINE__, "%s: path too long for param NIP_UDS_PATH (%d>=%d) '%s'\n", fn, (int)len, 105, s);
            return NIEINVAL;
        }
        /* The pattern is a format: anything but one integer conversion
         * would read arguments that are not there. */
        if (!NiIUdsPatternOk(s))
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: path pattern for NIP_UDS_PATH needs exactly one %%d", fn);
        strcpy_sR(niGlobParams.udsPath, sizeof niGlobParams.udsPath, s);
        NiITrc(tf, 2, "%s: Set UDS path to %s\n", fn, s);
        return 0;
    }
    case NIP_QUEUE_LEN:
        // Values under 5 are raised to 5 rather than refused, so reading the parameter back may
        // give another number than the one set.
        niGlobParams.queueLen = p->value.uint_val < 5 ? 5 : p->value.uint_val;
        NiITrc(tf, 2, "%s: set NIP_QUEUE_LEN to %d\n", fn, (int)niGlobParams.queueLen);
        return 0;
    case NIP_QTEST: {
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        // Two numbers share the value: the low byte must be 1 to 100, the next 16 bits are a size.
        // 0x040032 gives perc 50 and size 1024. The top byte is dropped, and an illegal pair
        // switches the test off, instead of keeping the former setting, and still returns 0.
        uint32_t v = p->value.uint_val;
        int perc = (int)(v & 0xFF), size = (int)((v >> 8) & 0xFFFF);
        if (v == 0) {
            niGlobParams.qtest = 0;
            NiITrc(tf, 1, "%s: switch NIP_QTEST off\n", fn);
        } else if (perc >= 1 && perc <= 100 && size != 0) {
            niGlobParams.qtest = v & 0xFFFFFF;
            NiITrc(tf, 1, "%s: set NIP_QTEST to (%d, %d) ~ %d\n", fn, size, perc, (int)v);
        } else {
            NiITrc(tf, 1, "%s: illegal value (%d, %d) ~ %d for NIP_QTEST\n", fn, size, perc, (int)v);
            niGlobParams.qtest = 0;
            NiITrc(tf, 1, "%s: switch NIP_QTEST off\n", fn);
        }
        return 0;
    }
    case NIP_LOCAL_ADDR: {
        if ((rc = need(NI_DT_NODEADDR, "NI_DT_NODEADDR")) != 0) return rc;
        // This address lives in the block of the calling thread, so other threads keep theirs. The
        // block may be missing if it could not be created, hence the check.
        NI_THR_GLOB* g = NiIGetThrGlob();
        if (g == nullptr) {
            NiITrc(tf, 1, "%s: NiIGetThrGlob failed\n", fn);
            return NIEINTERN;
        }
        g->localAddr = p->value.nodeaddr_val;
        char at[NI_NODEADDR_STR_LEN];
        NiAddrToStr(&g->localAddr, at, sizeof at);
        NiITrc(tf, 2, "%s: Set NIP_LOCAL_ADDR to %s\n", fn, at);
        return 0;
    }
    case NIP_HSBUF_TRCLIMIT:
        NiISetHSBufTraceLimit(p->value.uint_val);
        return 0;
    case NIP_HSBUF_TIMEFUNC:
        if ((rc = need(NI_DT_VOIDPTR, "NI_DT_VOIDPTR")) != 0) return rc;
        return NiISetHSBufTimeFunc((NiHSTimeFunc)p->value.voidptr_val);
    case NIP_TRACE_ALL:
        if ((rc = need(NI_DT_BOOL, "NI_DT_BOOL")) != 0) return rc;
        // NiICreateHandle copies this value into each new record. Handles that exist already keep
        // their own trace flag.
        niGlobParams.traceAll = p->value.bool_val;
        NiITrc(tf, 2, "%s: switch NIP_TRACE_ALL %s\n", fn, p->value.bool_val ? "on" : "off");
        return 0;
    case NIP_INC_SERV_NO:
        if ((rc = need(NI_DT_BOOL, "NI_DT_BOOL")) != 0) return rc;
        niGlobParams.incServNo = p->value.bool_val != 0;
        NiITrc(tf, 2, "%s: switch NIP_INC_SERV_NO to %s\n", fn, niGlobParams.incServNo ? "inc" : "dec");
        return 0;
    case NIP_CONT_IN_RANDE:
        if ((rc = need(NI_DT_BOOL, "NI_DT_BOOL")) != 0) return rc;
        niGlobParams.contInRange = p->value.bool_val != 0;
        NiITrc(tf, 2, "%s: switch NIP_CONT_IN_RANDE %s\n", fn, niGlobParams.contInRange ? "on" : "off");
        return 0;
    case NIP_POLL_TRCLIMIT:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        nip_pollTrcLimit = p->value.uint_val;
        if (nip_pollTrcLimit != 0)
            NiITrc(tf, 1, "%s: switch poll/select trace to %d\n", fn, (int)nip_pollTrcLimit);
        else
            NiITrc(tf, 1, "%s: switch poll/select trace off\n", fn);
        return 0;
    case NIP_HBUF_TIMEOUT:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        NiITrc(tf, 2, "%s: set NI hostbuffer timeout %d\n", fn, (int)p->value.uint_val);
        return NiISetHBufTimeout(p->value.uint_val, 1);
    case NIP_HBUF_TIMEOUT_INV:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        NiITrc(tf, 2, "%s: set NI hostbuffer timeout for invalid entries %d\n", fn, (int)p->value.uint_val);
        return NiISetHBufTimeout(p->value.uint_val, 6);
    case NIP_SOCK_BUFFER_SIZE:
        if ((rc = need(NI_DT_UINT, "NI_DT_UINT")) != 0) return rc;
        niGlobParams.sockBufSize = p->value.uint_val;
        NiITrc(tf, 2, "%s: set NIP_SOCK_BUFFER_SIZE %u\n", fn, p->value.uint_val);
        return 0;
    default:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: param %d", fn, p->param);
        return NIEINVAL;
    }
}

// Counterpart of NiSetParamEx: it fills in datatype together with the value, so the caller need
// not set it. NIP_UDS_PATH is the exception, since there the caller supplies the memory. Some
// parameters that can be set, such as NIP_HBUF_TIMEOUT, are not readable here and end in the
// default branch.
NIERR NiGetParamEx(NI_PARAM_DATA* p) {
    static const char* const fn = "NiGetParamEx";
    if (p == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pParamData == NULL)", fn);
    if (niIsInitialized <= 0) {
        NIERR rc = NiInit();
        if (rc != 0) return rc;
    }
    if (p->param == NIP_BUF_MAXHEAP) return NiBufIGetParam(p);
    switch (p->param) {
    case NIP_PORTRANGE: p->datatype = NI_DT_BOOL; p->value.bool_val = niGlobParams.portRange; return 0;
    case NIP_MAXPORT: p->datatype = NI_DT_USHORT; p->value.ushort_val = niGlobParams.maxPort; return 0;
    case NIP_MINPORT: p->datatype = NI_DT_USHORT; p->value.ushort_val = niGlobParams.minPort; return 0;
    case NIP_HSBUF_INDEX: p->datatype = NI_DT_UINT; p->value.uint_val = NiIGetHSBufIndexSize(); return 0;
    case NIP_NI_VERSION: p->datatype = NI_DT_UINT; p->value.uint_val = NI_VERSION; return 0;
    case NIP_FRAGTEST: p->datatype = NI_DT_UINT; p->value.uint_val = niGlobParams.fragTest; return 0;
    case NIP_CONNLOCAL: p->datatype = NI_DT_BOOL; p->value.bool_val = niGlobParams.connLocal; return 0;
    case NIP_UDS_PATH:
        if (p->datatype != NI_DT_UCPTR) return typeErr(fn, "NI_DT_UCPTR");
        if (p->value.ucptr_val == nullptr)
            return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pParamData->value.ucptr_val == NULL)", fn);
        // The caller's buffer must have room for 105 bytes, the longest path NiSetParamEx accepts
        // with its terminator; no size is passed that could be checked.
        memcpy(p->value.ucptr_val, niGlobParams.udsPath, strlen(niGlobParams.udsPath) + 1);
        return 0;
    case NIP_QUEUE_LEN: p->datatype = NI_DT_UINT; p->value.uint_val = niGlobParams.queueLen; return 0;
    case NIP_QTEST: {
        p->datatype = NI_DT_UINT;
        p->value.uint_val = niGlobParams.qtest;
        return 0;
    }
    case NIP_LOCAL_ADDR: {
        NI_THR_GLOB* g = NiIGetThrGlob();
        if (g == nullptr) {
            NiITrc(tf, 1, "%s: NiIGetThrGlob failed\n", fn);
            return NIEINTERN;
        }
        p->datatype = NI_DT_NODEADDR;
        p->value.nodeaddr_val = g->localAddr;
        return 0;
    }
    case NIP_HSBUF_TRCLIMIT: p->datatype = NI_DT_UINT; p->value.uint_val = NiIGetHSBufTraceLimit(); return 0;
    case NIP_HSBUF_TIMEFUNC: p->datatype = NI_DT_VOIDPTR; p->value.voidptr_val = (void*)NiIGetHSBufTimeFunc(); return 0;
    case NIP_TRACE_ALL: p->datatype = NI_DT_BOOL; p->value.bool_val = niGlobParams.traceAll; return 0;
    case NIP_INC_SERV_NO: p->datatype = NI_DT_BOOL; p->value.bool_val = niGlobParams.incServNo; return 0;
    case NIP_CONT_IN_RANDE: p->datatype = NI_DT_BOOL; p->value.bool_val = niGlobParams.contInRange; return 0;
    case NIP_POLL_TRCLIMIT: p->datatype = NI_DT_UINT; p->value.uint_val = nip_pollTrcLimit; return 0;
    case NIP_SOCK_BUFFER_SIZE: p->datatype = NI_DT_UINT; p->value.uint_val = niGlobParams.sockBufSize; return 0;
    default:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: param %d unknown", fn, p->param);
        NiITrcErr(tf, kFile, __LINE__, "%s: param %d unknown\n", fn, p->param);
        return NIEINVAL;
    }
}

// Traces the resulting mask and returns 0, so each setter can end with it and report success.
static NIERR newMask(const char* fn, uint64_t m) {
    NiITrc(tf, 2, "%s: new mask %016lx\n", fn, (unsigned long)m);
    return 0;
}
NIERR NiSetSiTrace(uint64_t mask) { niSiTraceMask = mask; return newMask("NiSetSiTrace", niSiTraceMask); }
// Enable adds bits and leaves the others alone, while NiSetSiTrace replaces the whole mask: with
// mask 5, enabling 2 gives 7 and disabling 4 then gives 3.
NIERR NiEnableSiTrace(uint64_t bits) { niSiTraceMask |= bits; return newMask("NiEnableSiTrace", niSiTraceMask); }
NIERR NiDisableSiTrace(uint64_t bits) { niSiTraceMask &= ~bits; return newMask("NiDisableSiTrace", niSiTraceMask); }
NIERR NiEnableTrace(uint64_t bits) { niTraceMask |= bits; return newMask("NiEnableTrace", niTraceMask); }
NIERR NiDisableTrace(uint64_t bits) { niTraceMask &= ~bits; return newMask("NiDisableTrace", niTraceMask); }
uint64_t NiGetSiTrace(void) { return niSiTraceMask; }
NIERR NiSetConnRestriction(uint8_t value) { niGlobParams.connRestriction = value; return 0; }
// The global switch can only add to the request. A caller passing 0 still gets 1 while
// NIP_CONNLOCAL is on.
int NiIUseConnLocal(int requested) { return requested == 1 || niGlobParams.connLocal; }

/* ---------------- reverse invoke (inactive) ---------------- */

static NIERR riInactiveAt(int line, const char* fn, bool record) {
    if (record) NiISetErr(kFile, line, NIEINTERN, nullptr, "%s: reverse invoke (RI) inactive", fn);
    NiITrcErr(tf, kFile, line, "%s: reverse invoke (RI) inactive\n", fn);
    return NIEINTERN;
}
/* Stamped with the caller's line. */
#define riInactive(...) riInactiveAt(__LINE__, __VA_ARGS__)
// This entry point and NiIRiCliGetHdl log the call without writing an error record, as they answer
// 0 and nullptr. The ones returning an NIERR write a record too, so that code and record agree.
NIERR NiIRiSrvProcEvent(void*, ...) { riInactive("NiIRiSrvProcEvent", false); return 0; }
NITAB* NiIRiCliGetHdl(void*, ...) { riInactive("NiIRiCliGetHdl", false); return nullptr; }
NIERR NiIRiSrvCloseHandle(NITAB*, ...) { return riInactive("NiIRiSrvCloseHandle", true); }
NIERR NiIRiSrvAccept(NITAB*, ...) { return riInactive("NiIRiSrvAccept", true); }
NIERR NiIRiSrvPeek(NITAB*, ...) { return riInactive("NiIRiSrvPeek", true); }
// Differs from its neighbours in returning 1 instead of NIEINTERN. The output handle is set to -1,
// so a caller that goes on holds no number that resolves to a record.
NIERR NiIRiCliConnect(void*, int* pOutHdl) {
    riInactive("NiIRiCliConnect", true);
    if (pOutHdl != nullptr) *pOutHdl = -1;
    return 1;
}
NIERR NiIRiCliAccept(NITAB*, ...) { return riInactive("NiIRiCliAccept", true); }
// Called in each NiIExit, so it has to succeed quietly although the rest of the group reports an
// error.
NIERR NiIRiExit(void) {
    g_riFlag1 = g_riFlag2 = 0;
    return 0;
}

}  // extern "C"
