/* Network interface, buffered layer: the buffered extension of a handle
 * (creation, status, handshakes, handle parameters, close), its function
 * table, and the external exit and event functions. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nibuf.h"
#include "zorstr.h"

namespace {
// Hangs a buffered extension on a handle record and takes it off again. NiBufIHdlInit stores the
// extension and the function table in the record, and NiBufIClose clears both pointers and frees
// the extension, so it must not be used afterwards. In between, handshake users are counted in
// hsCount, and the steps between 0 and 1 push out queued data and update the select state. The
// parameter calls read or change fields of the extension, and one setting closes it. The exit and
// event functions belong to the whole process, not to a handle.
const char* const kFile = "nibuf";
NIBUF_EXIT_FUNC g_exitFunc = nullptr;
NIBUF_EVENT_FUNC g_eventFunc = nullptr;

const char* modeName(int m) { return m == NI_RAW_IO ? "RAW_IO" : m == NI_ROUT_IO ? "ROUT_IO" : "MESG_IO"; }

NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Frees the whole out-queue and lowers *users by the buffers found in its user part. What is left
// in *users was counted but not found: with 3 on entry and 2 buffers in the user part, 1 remains,
// which NiBufIClose traces.
void freeChain(NIBUF_HDL* b, uint32_t* users) {
    /* The user part runs from mpNextUser to the newest buffer: counted
     * before anything is freed. */
    uint32_t n = 0;
    // Here prev leads towards newer buffers. The count stops at *users + 1 at the latest, and the
    // subtraction below is capped at *users, so the unsigned value cannot wrap.
    for (NIBUF* u = b->mpNextUser; u != nullptr && n <= *users; u = u->prev) ++n;
    *users -= n < *users ? n : *users;
    NIBUF* p = b->mpOutQueue;
    while (p != nullptr) {
        // The link must be read first, as the next lines clear it and give the buffer away.
        NIBUF* older = p->next;
        p->next = p->prev = nullptr;
        NiBufFree(&p);
        p = older;
    }
    b->mpOutQueue = b->mpNextUser = b->mpReadyQueue = nullptr;
}

NIERR bufRead(NITAB* h, NIBUF_HDL* b, unsigned char* buf, uint32_t size, int timeout, uint32_t* rd) {
    return NiBufIRead(h, b, buf, size, timeout, rd);
}
NIERR bufWrite(NITAB* h, NIBUF_HDL* b, const unsigned char* d, uint32_t n, int timeout, uint32_t* w) {
    return NiBufIWrite(h, b, d, n, timeout, w);
}

// One constant table serves all handles. The entries are positional, so their order must follow
// the members of NIBUF_FUNCS.
const NIBUF_FUNCS kFuncs = {NiBufIClose, bufRead, bufWrite, NiBufIGetHdlParam, NiBufISetHdlParam, NiBufIPeek};
}  // namespace

extern "C" {

// A static buffer that mpInMsg may point to in place of an allocated one. It must not go to
// NiBufFree, so NiBufIClose compares against its address.
NIBUF niBufNotice;

// The answer is null for a handle without the extension, since the table pointer is set and
// cleared together with mpBuf.
const NIBUF_FUNCS* NiBufIFuncs(const NITAB* h) { return (const NIBUF_FUNCS*)h->mpBufFuncs; }

const char* NiBufIStatusText(uint8_t s) {
    switch (s) {
    case NI_BUFSTAT_OFF: return "OFF";
    case NI_BUFSTAT_CONN_WAIT: return "CONN_WAIT";
    case NI_BUFSTAT_OK: return "OK";
    case NI_BUFSTAT_ERR: return "ERR";
    case NI_BUFSTAT_ACCEPTING: return "ACCEPTING";
    case NI_BUFSTAT_SENDING: return "SENDING";
    default:
        NiITrc(tf, 1, "%s: unknown status %d\n", "NiBufIStatusText", s);
        return "???";
    }
}

void NiBufISetStatus(NITAB* h, NIBUF_HDL* b, uint8_t s) {
    if (b->status == s) return;
    // Traced before the assignment, because the line shows the old status too. A handle with its
    // own trace switched on reports at level 1 instead of 3.
    NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: hdl %d changed from %s to %s\n", "NiBufISetStatus", h->mHdl,
           NiBufIStatusText(b->status), NiBufIStatusText(s));
    b->status = s;
}

NIERR NiBufIHdlInit(NITAB* h) {
    static const char* const fn = "NiBufIHdlInit";
    NiITrc(NiIHdlTrc(h), 3, "%s: init for hdl %d\n", fn, h->mHdl);
    // Either pointer being set is enough to refuse: overwriting mpBuf would lose the extension
    // already there.
    if (h->mpBuf != nullptr || h->mpBufFuncs != nullptr) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: called with filled extension", fn);
        NiITrc(NiIHdlTrc(h), 1, "%s: called with filled extension (%p;%p)\n", fn, h->mpBuf, h->mpBufFuncs);
        return NIEINTERN;
    }
    // The zeroed record is the starting state: no queues, no handshake users and no queue limits
    // set. Only fields with another start value are filled below.
    NIBUF_HDL* b = (NIBUF_HDL*)calloc(1, sizeof(NIBUF_HDL));
    if (b == nullptr)
        return NiIErrWarn(kFile, __LINE__, NIEINTERN, "%s: malloc failed for %d bytes", fn, (int)sizeof(NIBUF_HDL));
    b->status = NI_BUFSTAT_OK;
    NiIHdlRefSet(&b->mpSendHdl, nullptr);
    b->allocFunc = NiBufAlloc;
    b->maxMsgLen = NIBUF_MAXALLOC;
    b->uds = NiIHdlIsUds(h) && !h->mRouted ? 1 : 0;
    // The handle is changed only now, so a failed allocation leaves it without an extension.
    h->mpBuf = b;
    h->mpBufFuncs = (void*)&kFuncs;
    return 0;
}

NIERR NiBufIGetBufHdl(NITAB* h, NIBUF_HDL** pp) {
    *pp = (NIBUF_HDL*)h->mpBuf;
    // *pp has already been overwritten at this point, so the caller holds null after the error.
    if (*pp == nullptr) return inval("NiBufIGetBufHdl", "*ppBufHdl == NULL");
    return 0;
}

// Counts handshake users up (open nonzero) or down. For open, open, close, close the count runs 1,
// 2, 1, 0: the ready queue is pushed before the first open and before the last close, and the
// select state is updated when the count reaches 1 and 0. If the push fails, the count stays as it
// was.
NIERR NiBufISetHS(NITAB* h, NIBUF_HDL* b, int open) {
    static const char* const fn = "NiBufISetHS";
    auto pushReady = [&]() -> NIERR {
        if (b->mpReadyQueue == nullptr) return 0;
        NIERR rc = NiBufISendReadyQueue(h, b, 0);
        // A timeout is not a failure here: the handshake goes on with data still in the ready
        // queue, and only trace lines tell of it.
        if (rc == NIETIMEOUT) {
            if (b->status != NI_BUFSTAT_CONN_WAIT)
                NiITrc(NiIHdlTrc(h), 2, "%s: ready-queue could not be freed (hdl %d)\n", fn, h->mHdl);
            if (b->mpInBuf != nullptr) NiITrc(NiIHdlTrc(h), 2, "%s: hdl %d in fragment read\n", fn, h->mHdl);
            return 0;
        }
        return rc;
    };
    if (open) {
        if (b->hsCount == 0) {
            NIERR rc = pushReady();
            if (rc != 0) return rc;
        }
        b->hsCount++;
        if (b->hsCount == 1) NiBufISelUpdate(h, b);
    } else {
        // A close without a matching open is refused before the count could drop below 0.
        if (b->hsCount == 0) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: invalid status for hdl %d", fn, h->mHdl);
            NiITrc(NiIHdlTrc(h), 1, "%s: invalid status for hdl %d\n", fn, h->mHdl);
            return NIEINTERN;
        }
        if (b->hsCount == 1) {
            NIERR rc = pushReady();
            if (rc != 0) return rc;
        }
        b->hsCount--;
        if (b->hsCount == 0) {
            NiBufISelUpdate(h, b);
            if (b->mpOutQueue != nullptr) {
                NIERR rc = NiBufIEmptyOutQueue(h, b, 0);
                // The count is already 0 here, so the close has taken effect despite the error;
                // repeating it would end in NIEINTERN.
                if (rc != 0 && rc != NIETIMEOUT) return rc;
            }
        }
    }
    NiITrc(NiIHdlTrc(h), NiIHdlLevel(h, 2), "handshake for hdl %d = %d\n", h->mHdl, b->hsCount);
    return 0;
}

/* Both setters report under their own names. */
/* stamps: own checks */
static NIERR setExtFunc(const char* fn, NIBUF_EXIT_FUNC exitFunc, NIBUF_EVENT_FUNC eventFunc, CTrcHandle* traceFile,
                        int verbose) {
    CTrcHandle t = traceFile != nullptr ? *traceFile : tf;
    // Both functions must come in one call: once either is set, neither can be added, replaced or
    // removed. A call with two null pointers leaves the slot open for a later one.
    if (g_exitFunc != nullptr || g_eventFunc != nullptr)
        return NiIErrWarn(kFile, __LINE__, NIECALL, "%s: external functions already set", fn);
    if (verbose) NiITrc(t, 3, "%s: exit %p, event %p\n", fn, (void*)exitFunc, (void*)eventFunc);
    g_exitFunc = exitFunc;
    g_eventFunc = eventFunc;
    return 0;
}

NIERR NiBufISetExtFunc2(NIBUF_EXIT_FUNC exitFunc, NIBUF_EVENT_FUNC eventFunc, CTrcHandle* traceFile, int verbose) {
    return setExtFunc("NiBufISetExtFunc2", exitFunc, eventFunc, traceFile, verbose);
}

NIERR NiBufISetExtFunc(NIBUF_EXIT_FUNC exitFunc, NIBUF_EVENT_FUNC eventFunc, CTrcHandle* traceFile) {
    return setExtFunc("NiBufISetExtFunc", exitFunc, eventFunc, traceFile, 0);
}

NIERR NiBufICallEventFunc(NITAB* h, NIBUF_HDL* b, int op, const unsigned char* payload, uint32_t n) {
    // Without an event function the caller gets NIEINVAL, whereas a missing exit function counts
    // as success.
    if (g_eventFunc == nullptr) return NIEINVAL;
    return g_eventFunc(h, b, op, 0, payload, n);
}

NIERR NiBufICallExitFunc(void) { return g_exitFunc != nullptr ? g_exitFunc() : 0; }

NIERR NiBufIExit(void) { return 0; }

// Returns 0 with type and value filled in, or 1 when the parameter does not belong to this layer,
// so 1 must not be taken for an error. NIHP_BUFSTAT can only be set and is rejected here.
NIERR NiBufIGetHdlParam(NITAB* h, NIBUF_HDL* b, NI_PARAM_DATA* p) {
    static const char* const fn = "NiBufIGetHdlParam";
    switch (p->param) {
    case NIHP_TALKMODE: p->datatype = NI_DT_RAW; p->value.raw_val = b->talkMode; return 0;
    case NIHP_QUEUE_STATE:
        p->datatype = NI_DT_RAW;
        // 0 means an empty out-queue, 1 a filled one with the written flag set, 2 a filled one
        // without it. Setting NIHP_QUEUE_STATE clears the flag, so a filled queue that read 1 then
        // reads 2.
        p->value.raw_val = b->mpOutQueue == nullptr ? 0 : b->written ? 1 : 2;
        return 0;
    case NIHP_ALLOC_FUNC: p->datatype = NI_DT_FUNCPTR; p->value.voidptr_val = (void*)b->allocFunc; return 0;
    case NIHP_MAX_QUEUE: p->datatype = NI_DT_UINT; p->value.uint_val = b->maxQueue; return 0;
    case NIHP_WARN_QUEUE: p->datatype = NI_DT_UINT; p->value.uint_val = b->warnQueue; return 0;
    case NIHP_MAX_MSGLEN: p->datatype = NI_DT_UINT; p->value.uint_val = b->maxMsgLen; return 0;
    case NIHP_BUFSTAT:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, p->param, h->mHdl);
        return NIEINVAL;
    default: return 1; /* not a buffered parameter */
    }
}

NIERR NiBufISetHdlParam(NITAB* h, NIBUF_HDL* b, NI_PARAM_DATA* p) {
    static const char* const fn = "NiBufISetHdlParam";
    int lv = h->mTrace ? 1 : 2;
    switch (p->param) {
    case NIHP_TALKMODE:
        if (p->datatype != NI_DT_RAW) return inval(fn, "pParamData->datatype != NI_DT_RAW");
        if (p->value.raw_val != NI_MESG_IO && p->value.raw_val != NI_ROUT_IO && p->value.raw_val != NI_RAW_IO)
            return inval(fn,
                         "pParamData->value.raw_val != NI_MESG_IO && pParamData->value.raw_val != NI_ROUT_IO && "
                         "pParamData->value.raw_val != NI_RAW_IO");
        b->talkMode = p->value.raw_val;
        NiITrc(NiIHdlTrc(h), lv, "%s: set talkmode of hdl %d to %s%s\n", fn, h->mHdl, modeName(b->talkMode),
               b->hsCount ? " (saved)" : "");
        return 0;
    case NIHP_BUFSTAT:
        if (p->datatype != NI_DT_RAW) return inval(fn, "pParamData->datatype != NI_DT_RAW");
        if (p->value.raw_val != NI_BUFSTAT_OFF) return inval(fn, "pParamData->value.raw_val != NI_BUFSTAT_OFF");
        NiITrc(NiIHdlTrc(h), lv, "%s: hdl %d, bufstat %d\n", fn, h->mHdl, p->value.raw_val);
        // This frees b: after a successful return the caller must not touch the extension again.
        return NiBufIClose(h, b);
    case NIHP_QUEUE_STATE:
        if (b->mpOutQueue != nullptr) b->written = 0;
        return 0;
    case NIHP_ALLOC_FUNC:
        if (p->datatype != NI_DT_FUNCPTR) return inval(fn, "pParamData->datatype != NI_DT_ALLOCFUNC");
        // Null restores the default allocator, so allocFunc is never left empty.
        b->allocFunc = p->value.voidptr_val != nullptr ? (NIBUF_ALLOC_FUNC)p->value.voidptr_val : NiBufAlloc;
        NiITrc(NiIHdlTrc(h), lv, "%s: set alloc function for hdl %d to %p\n", fn, h->mHdl, p->value.voidptr_val);
        return 0;
    case NIHP_MAX_QUEUE:
    case NIHP_WARN_QUEUE:
    case NIHP_MAX_MSGLEN:
        if (p->datatype != NI_DT_UINT) return inval(fn, "pParamData->datatype != NI_DT_UINT");
        if (p->param == NIHP_MAX_QUEUE) {
            b->maxQueue = p->value.uint_val;
            NiITrc(NiIHdlTrc(h), lv, "%s: set max queue for hdl %d to %d\n", fn, h->mHdl, (int)b->maxQueue);
        } else if (p->param == NIHP_WARN_QUEUE) {
            b->warnQueue = p->value.uint_val;
            NiITrc(NiIHdlTrc(h), lv, "%s: set warn queue for hdl %d to %d\n", fn, h->mHdl, (int)b->warnQueue);
        } else {
            b->maxMsgLen = p->value.uint_val;
            NiITrc(NiIHdlTrc(h), lv, "%s: set max message length for hdl %d to %d\n", fn, h->mHdl, (int)b->maxMsgLen);
        }
        return 0;
    default: return 1; /* not a buffered parameter */
    }
}

// Releases what the extension owns, then the extension itself. The handle record stays, and
// NiBufIHdlInit accepts it again.
NIERR NiBufIClose(NITAB* h, NIBUF_HDL* b) {
    static const char* const fn = "NiBufIClose";
    CTrcHandle t = NiIHdlTrc(h);
    NiITrc(t, 3, "%s: clear extension for hdl %d\n", fn, h->mHdl);
    if (b->mpAcceptedHdl != nullptr) {
        NITAB* a = b->mpAcceptedHdl;
        // The field is emptied before the accepted handle is closed, so the extension does not
        // refer to a handle being closed.
        b->mpAcceptedHdl = nullptr;
        NiICloseHandle(a, 1);
    }
    free(b->mpPassHdlData);
    b->mpPassHdlData = nullptr;
    NiBufIDropTransfer(b);
    NiBufISelDetach(h, b);
    if (b->mpInBuf != nullptr || b->mpReadyQueue != nullptr)
        NiITrc(t, 2, "%s: called while buffer filled %c%c\n", fn, b->mpInBuf != nullptr ? 'r' : ' ',
               b->mpReadyQueue != nullptr ? 'w' : ' ');
    // freeChain works on a copy of the count; a remainder shows that the count and the queue
    // disagreed, which is traced but does not stop the close.
    uint32_t users = b->mUserQueueLen;
    freeChain(b, &users);
    if (users != 0) NiITrc(t, 1, "%s: mUserQueueLen=%d after freeing queue\n", fn, (int)users);
    b->mUserQueueLen = 0;
    NiITrc(t, 2, "%s: freed out-queue (hdl %d, heap %u)\n", fn, h->mHdl, (unsigned)NiBufIHeapUsed());
    NiBufFree(&b->mpInBuf);
    if (b->mpInMsg != &niBufNotice) NiBufFree(&b->mpInMsg);
    b->mpInMsg = nullptr;
    // Both pointers are cleared before the memory goes, so the handle does not lead to a freed
    // extension.
    h->mpBuf = nullptr;
    h->mpBufFuncs = nullptr;
    memset(b, 0x76, sizeof *b);
    free(b);
    return 0;
}

}  // extern "C"
