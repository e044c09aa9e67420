/* Network interface, traffic control: the process-wide list of watched
 * accepted handles, adding with thresholds, removal and the periodic
 * check with its callback. */
#include "nitc.h"

#include <time.h>

#include "dptrc.h"
#include "errrec.h"

namespace {
// Keeps an intrusive doubly linked list of accepted handles, threaded through the handle records,
// that must show enough traffic by a deadline. Adding a handle turns the wanted amounts into
// absolute counter values and the seconds into a check time. The periodic check walks the list,
// drops entries that have reached their thresholds or are no longer in use, and calls the callback
// of the overdue ones. That callback must remove the handle or add it again, otherwise the check
// drops it.
const char* const kFile = "nitc";
NITAB* g_tcHead = nullptr;

NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// The head has no predecessor, so it is recognised by its address and the others by their back
// pointer. This relies on unlink() clearing both pointers of a removed record.
bool linked(NITAB* h) {
    return h == g_tcHead || h->mTcPrev != nullptr;
}

// Does no harm to a record that is not listed: its pointers are NULL and it is not the head, so
// only the flag is cleared.
void unlink(NITAB* h) {
    if (h->mTcPrev != nullptr)
        h->mTcPrev->mTcNext = h->mTcNext;
    else if (g_tcHead == h)
        g_tcHead = h->mTcNext;
    if (h->mTcNext != nullptr) h->mTcNext->mTcPrev = h->mTcPrev;
    h->mTcNext = h->mTcPrev = nullptr;
    h->mInTcList = 0;
}

/* A byte threshold beyond the counter's range stays at its top. */
uint64_t octetThreshold(uint64_t wanted, uint64_t counter) {
    // Zero means "not watched" and must stay zero, not become the present counter.
    if (wanted == 0) return 0;
    return wanted > UINT64_MAX - counter ? UINT64_MAX : wanted + counter;
}

/* Messages counted since the threshold was set are fewer than wanted; the
 * counter and the threshold are taken modulo 2^32. */
bool msgsShort(uint32_t threshold, uint32_t wanted, uint32_t counter) {
    // The inner subtraction gives back the counter as it was when the threshold was set. Example:
    // counter 4294967290 and wanted 10 give threshold 4; at counter 2 the difference is 8, still
    // short, and at counter 4 it is 10, reached.
    return wanted != 0 && (uint32_t)(counter - (uint32_t)(threshold - wanted)) < wanted;
}

// True while at least one watched threshold is not reached; the amounts are not alternatives, all
// of them must be met.
bool pending(const NITAB* h) {
    return (h->mTcInOctets != 0 && h->mTcInOctets > h->mInOctets) ||
           (h->mTcOutOctets != 0 && h->mTcOutOctets > h->mOutOctets) ||
           msgsShort(h->mTcInMsgs, h->mTcInMsgsWanted, h->mInMsgs) ||
           msgsShort(h->mTcOutMsgs, h->mTcOutMsgsWanted, h->mOutMsgs);
}

NITAB* checkHdlAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define checkHdl(hdl, fn) checkHdlAt(__LINE__, hdl, fn)
}  // namespace

extern "C" {

NIERR NiITcCheckParam(const NI_TC_PARAM* p) {
    static const char* const fn = "NiITcCheckParam";
    if (p == nullptr) return inval(fn, "pParam == NULL");
    if (p->checktime <= 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: invalid TC checktime '%d'\n", fn, (int)p->checktime);
        return NIEINVAL;
    }
    if (p->inOctets == 0 && p->outOctets == 0 && p->inMsgs == 0 && p->outMsgs == 0) {
        NiITrcErr(tf, kFile, __LINE__,
                  "%s: invalid TC thresholds\ninOctets = '%lu', outOctets = '%lu'\ninMsgs = '%lu', outMsgs = '%lu'\n",
                  fn, (unsigned long)p->inOctets, (unsigned long)p->outOctets, (unsigned long)p->inMsgs,
                  (unsigned long)p->outMsgs);
        return NIEINVAL;
    }
    if (p->callback == nullptr) {
        NiITrcErr(tf, kFile, __LINE__, "%s: invalid TC callback\n", fn);
        return NIEINVAL;
    }
    return 0;
}

// Works also for a handle already listed: it keeps its place and gets a new deadline, with the
// amounts counted from the present counters. Parameters are checked before the record is touched,
// so a refused call leaves earlier settings in force.
NIERR NiITcAddHdl(NITAB* h, NI_TC_PARAM* p) {
    static const char* const fn = "NiITcAddHdl";
    if (h == nullptr) return inval(fn, "pHdl == NULL");
    if (h->mType != NI_ACCEPTED) return inval(fn, "pHdl->mType != NI_ACCEPTED");
    NIERR rc = NiITcCheckParam(p);
    if (rc != 0) return rc;
    int fam = h->con.mSocket.family;
    if (h->con.mSocket.type != 1 || (fam != 1 && fam != 2 && fam != 10) || h->mType != NI_ACCEPTED) return NIEINVAL;
    bool update = h->mInTcList != 0 && linked(h);
    if (!update) {
        h->mTcPrev = nullptr;
        h->mTcNext = g_tcHead;
        if (g_tcHead != nullptr) g_tcHead->mTcPrev = h;
        g_tcHead = h;
        h->mInTcList = 1;
    }
    h->mTcCheckTime = (int64_t)time(nullptr) + p->checktime;
    h->mTcInOctets = octetThreshold(p->inOctets, h->mInOctets);
    h->mTcOutOctets = octetThreshold(p->outOctets, h->mOutOctets);
    // The sum may wrap, even to 0. That is harmless because msgsShort() tests the wanted count
    // stored below, not the threshold, for "not watched".
    h->mTcInMsgs = p->inMsgs ? p->inMsgs + h->mInMsgs : 0;
    h->mTcOutMsgs = p->outMsgs ? p->outMsgs + h->mOutMsgs : 0;
    h->mTcInMsgsWanted = p->inMsgs;
    h->mTcOutMsgsWanted = p->outMsgs;
    h->mTcUserData = p->pUserData;
    h->mTcCallback = p->callback;
    NiITrc(NiIHdlTrc(h), 2, "%s: %s hdl %d in traffic control list\n", fn, update ? "update" : "add", h->mHdl);
    return 0;
}

NIERR NiITcDelHdl(NITAB* h) {
    static const char* const fn = "NiITcDelHdl";
    if (h == nullptr) return inval(fn, "pHdl == NULL");
    if (!h->mInTcList || !linked(h)) return NIEINVAL;
    unlink(h);
    NiITrc(NiIHdlTrc(h), 2, "%s: removed hdl %d from traffic control list\n", fn, h->mHdl);
    return 0;
}

// Goes by the links and not by the flag, so a record whose flag was already cleared still leaves
// the list.
void NiITcForget(NITAB* h) {
    if (h != nullptr && linked(h)) unlink(h);
    if (h != nullptr) h->mInTcList = 0;
}

void NiITcReset(void) {
    /* Bounded by the table size: every record is linked at most once. */
    for (int i = 0; g_tcHead != nullptr && i <= NI_MAX_HDLS; ++i) unlink(g_tcHead);
    g_tcHead = nullptr;
}

NIERR NiITcCheck(void) {
    static const char* const fn = "NiITcCheck";
    int64_t now = (int64_t)time(nullptr);
    NITAB* next = nullptr;
    int steps = 0;
    // The walk may restart at the head after a callback, so the step limit, not the list length,
    // guarantees that it ends.
    for (NITAB* h = g_tcHead; h != nullptr && steps < 4 * NI_MAX_HDLS; h = next, ++steps) {
        // Fetched first, because unlink() clears the pointer in the record.
        next = h->mTcNext;
        if (h->mType == NI_FREE || !h->mInTcList) {
            unlink(h);
            NiITrc(tf, 2, "%s: hdl %d removed from traffic control list\n", fn, h->mHdl);
            continue;
        }
        if (!pending(h)) {
            NiITrcWarn(NiIHdlTrc(h), kFile, __LINE__,
                       "%s: invalid status of hdl %d - remove handle with NiTcDelHdl()\n", fn, h->mHdl);
            unlink(h);
            continue;
        }
        // Short of traffic but still within its time: stays listed for a later check.
        if (now < h->mTcCheckTime) continue;
        if (h->mTcCallback == nullptr) {
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid TC callback for hdl %d\nremove handle form list\n",
                      fn, h->mHdl);
            unlink(h);
            continue;
        }
        NiITrc(NiIHdlTrc(h), 2, "%s: calling traffic control callback for hdl %d\n", fn, h->mHdl);
        // Adding the handle again inside the callback gives at least now + 1, which is later than
        // this expired time. An unchanged value therefore shows that the application did nothing.
        int64_t before = h->mTcCheckTime;
        int hdl = h->mHdl;
        h->mTcCallback(hdl, h->mTcUserData);
        /* The callback may have closed the handle (which unlinks it) or
         * removed another one: the successor is read again. */
        if (h->mInTcList && linked(h) && h->mTcCheckTime == before) {
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__,
                      "%s: hdl %d must be removed from application\nremove handle form list\n", fn, hdl);
            unlink(h);
        }
        if (next != nullptr && !linked(next)) next = g_tcHead;  // list changed under us: start over is safe
    }
    return 0;
}

// The result is deliberately not valid yet: NiITcCheckParam() refuses it until check time, a
// threshold and a callback are set.
NIERR NiTcInitParam(NI_TC_PARAM* p) {
    if (p == nullptr) return inval("NiTcInitParam", "pParam == NULL");
    p->checktime = 0;
    p->inOctets = p->outOctets = 0;
    p->inMsgs = p->outMsgs = 0;
    p->pUserData = nullptr;
    p->callback = nullptr;
    return 0;
}

NIERR NiTcAddHdl(NI_HDL hdl, NI_TC_PARAM* p) {
    NITAB* h = checkHdl(hdl, "NiTcAddHdl");
    if (h == nullptr) return NIEINVAL;
    return NiITcAddHdl(h, p);
}

NIERR NiTcDelHdl(NI_HDL hdl) {
    NITAB* h = checkHdl(hdl, "NiTcDelHdl");
    if (h == nullptr) return NIEINVAL;
    return NiITcDelHdl(h);
}

NIERR NiTcCheck(void) { return NiITcCheck(); }

}  // extern "C"
