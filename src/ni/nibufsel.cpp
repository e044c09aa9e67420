/* Network interface, buffered layer: the select-set hooks of buffered
 * handles. They keep three sets of bits in the handle's extension (the
 * user's interest, what the socket set watches, what is ready for the
 * user), keep the handle on its NI select set's ready list while something
 * is ready without a socket event, and turn the socket events of a wait
 * into pushed queues, finished connects, assembled messages or kept
 * errors. */
#include "nibufsel.h"

#include "errrec.h"

namespace {

const char* const kFile = "nibufsel";

const SI_UINT8 kRead = NI_READ;
const SI_UINT8 kWrite = NI_WRITE;
const SI_UINT8 kConnect = NI_CONNECT;

char bit(SI_UINT8 v, SI_UINT8 b, char c) { return (v & b) ? c : '-'; }

/* A hook called with a set the handle does not belong to. */
NIERR invalidSet(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, const char* fn, int line) {
    NiISetErr(kFile, line, NIEINVAL, nullptr, "%s:  invalid set (%p<>%p)", fn, b->selSet, (void*)set);
    NiITrcErr(NiIHdlTrc(h), kFile, line, "%s: invalid set (%p<>%p) for hdl %d\n", fn, b->selSet, (void*)set,
              h->mHdl);
    return NIEINVAL;
}

bool checkSet(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, const char* fn, int line, NIERR* rc) {
    // A handle outside every set has a null selSet, so without the null test a null set would
    // compare equal and pass as membership. On a mismatch *rc gets NIEINVAL; otherwise it is left
    // alone.
    if (set != nullptr && b->selSet == (void*)set) return true;
    *rc = invalidSet(h, b, set, fn, line);
    return false;
}

/* Socket-set bits for a socket mode; read always covers urgent data. */
SI_UINT8 siMode(SI_UINT8 sockMode) {
    // Connect has no bit here: NiBufISelUpdate has already turned that interest into kRead, and
    // NiBufISelDetach masks it out. A sockMode of 3 gives READ, READ_PRI and WRITE.
    SI_UINT8 m = 0;
    if (sockMode & kRead) m |= SISEL::READ | SISEL::READ_PRI;
    if (sockMode & kWrite) m |= SISEL::WRITE;
    return m;
}

}  // namespace

extern "C" {

// Recomputes sockMode and selStatus from the handle's buffers, queues and selMode, then passes
// only the differences on to the set, so code that changes one of those inputs has to call it
// afterwards. force acts as if the values were new, for a handle that has just joined; quiet
// leaves the socket set's watch bits alone, for one that is leaving. Without a set only the two
// fields are refreshed.
NIERR NiBufISelUpdate(NITAB* h, NIBUF_HDL* b, void* pData, int force, int quiet) {
    static const char* const fn = "NiBufISelUpdate";
    if (h == nullptr || b == nullptr) return 0;
    const SI_UINT8 oldSock = b->sockMode;
    const SI_UINT8 oldStat = b->selStatus;
    const bool connecting = h->mType == NI_CONN_WAIT;
    SI_UINT8 sock = 0;
    SI_UINT8 stat = 0;
    if (b->status == NI_BUFSTAT_ERR) {
        /* The user's next read or write meets the kept error. */
        stat = (connecting && !(b->selMode & kRead)) ? kWrite : (SI_UINT8)(kRead | kWrite);
    } else {
        if (b->mpInMsg == nullptr) {
            // Reading goes on without any user interest while mpInBuf is set or hsCount is above
            // 0, so that what was begun can be finished. Connect interest needs read as well,
            // because NiBufISelProcess learns of accepted connections through NiBufIIn.
            if (b->mpInBuf != nullptr || b->hsCount > 0 || (b->selMode & (kRead | kConnect))) sock |= kRead;
        } else if (b->mpInMsg == &niBufNotice && b->mpAcceptedHdl != nullptr) {
            stat |= kConnect;
        } else {
            /* Nothing more is read until the user has taken the message. */
            stat |= kRead;
        }
        // A pending connect or queued output needs write events even if the user asked only for
        // read. An hsCount above 0 holds back mpOutQueue and the user's own writes, but not
        // mpReadyQueue.
        if (b->mpReadyQueue != nullptr || connecting ||
            (b->hsCount == 0 && (b->mpOutQueue != nullptr || (b->selMode & kWrite))))
            sock |= kWrite;
        if (b->writeEvent && b->mpOutQueue == nullptr && b->hsCount == 0 && !connecting) stat |= kWrite;
    }
    // Up to here the bits say what could be ready; the mask keeps what the user asked for. A
    // waiting message plus a usable writeEvent gives 1 | 2 = 3, and a selMode of 1 leaves 1.
    stat &= b->selMode;
    b->sockMode = sock;
    b->selStatus = stat;
    if (b->selSet == nullptr) return 0;
    NISEL_IMPL* set = static_cast<NISEL_IMPL*>(b->selSet);
    SISEL_SPEC* si = set->SiSet();
    if (si == nullptr) return NIEINTERN;
    CTrcHandle t = NiIHdlTrc(h);
    const int lv = h->mTrace ? 2 : 3;

    if (!quiet && (sock != oldSock || force)) {
        NiITrc(t, lv, "%s: new MODE %c%c (%c%c) for hdl %d in set%s\n", fn, bit(sock, kRead, 'r'),
               bit(sock, kWrite, 'w'), bit(oldSock, kRead, 'r'), bit(oldSock, kWrite, 'w'), h->mHdl, set->SetId());
        int sirc = si->Set(&h->con.mSocket.descriptor, siMode(sock), pData, 1);
        if (sirc != SI_OK) {
            set->NiSelISetFailed(fn, h->mHdl, sirc);
            return NIEINTERN;
        }
    }

    const bool becomesReady = stat != 0 && (oldStat == 0 || force);
    // The list needs work only when the handle starts or stops being ready. Old 1 and new 3 return
    // here, since the handle is listed already; old 3 and new 0 go on and unlink it. A quiet call
    // with a nonzero old status goes on in any case, so that a leaving handle is not left on the
    // list.
    if (!(quiet && oldStat != 0) && !becomesReady && (stat == oldStat || stat != 0)) return 0;
    if (!quiet)
        NiITrc(t, lv, "%s: new STAT %c%c%c (%c%c%c) for hdl %d in set%s\n", fn, bit(stat, kRead, 'r'),
               bit(stat, kWrite, 'w'), bit(stat, kConnect, 'c'), bit(oldStat, kRead, 'r'), bit(oldStat, kWrite, 'w'),
               bit(oldStat, kConnect, 'c'), h->mHdl, set->SetId());
    int pos = -1;
    int sirc = si->GetSocketPos(&h->con.mSocket.descriptor, &pos);
    if (sirc != SI_OK) {
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: getSocketPos failed for hdl %d (rc=%d)", fn, h->mHdl,
                  sirc);
        NiITrcErr(t, kFile, __LINE__, "%s: getSocketPos failed (sirc=%d;hdl %d)\n", fn, sirc, h->mHdl);
        return NIEINTERN;
    }
    /* A buffered handle never stands in the select list: linked is ready. */
    const bool listed = set->NiSelIIsLinked(pos);
    if (becomesReady) {
        if (!listed) set->NiSelIListInsert(NISEL_IMPL::READY_LIST, pos);
    } else if (listed) {
        set->NiSelIListRemove(NISEL_IMPL::READY_LIST, pos);
    }
    return 0;
}

void NiBufISelDetach(NITAB* h, NIBUF_HDL* b) {
    static const char* const fn = "NiBufISelDetach";
    if (h == nullptr || b == nullptr || b->selSet == nullptr) return;
    NISEL_IMPL* set = static_cast<NISEL_IMPL*>(b->selSet);
    // Cleared first, so that a later NiBufISelUpdate no longer touches the set; the local pointer
    // still serves to unlink the handle. No code is returned: a failed Set is only reported
    // through NiSelISetFailed.
    b->selSet = nullptr;
    SISEL_SPEC* si = set->SiSet();
    if (si == nullptr) return;
    int* sock = &h->con.mSocket.descriptor;
    int pos = -1;
    if (si->GetSocketPos(sock, &pos) != SI_OK) return;
    if (set->NiSelIIsLinked(pos)) set->NiSelIListRemove(NISEL_IMPL::READY_LIST, pos);
    /* From now on the set serves it as a plain connection. */
    int sirc = si->Set(sock, siMode(b->selMode & (kRead | kWrite)), nullptr, 1);
    if (sirc != SI_OK) set->NiSelISetFailed(fn, h->mHdl, sirc);
}

}  // extern "C"

int NiBufISelIsMember(NITAB*, NIBUF_HDL* b, NISEL_IMPL* set) {
    return b != nullptr && set != nullptr && b->selSet == (void*)set;
}

NIERR NiBufISelGetStat(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, SI_UINT8* pStat) {
    NIERR rc = 0;
    if (!checkSet(h, b, set, "NiBufISelGetStat", __LINE__, &rc)) return rc;
    // This is the status stored by the last NiBufISelUpdate; nothing is recomputed here.
    if (pStat != nullptr) *pStat = b->selStatus;
    return 0;
}

NIERR NiBufISelGetMode(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, SI_UINT8* pMode) {
    NIERR rc = 0;
    if (!checkSet(h, b, set, "NiBufISelGetMode", __LINE__, &rc)) return rc;
    if (pMode != nullptr) *pMode = b->selMode;
    return 0;
}

NIERR NiBufISelSet(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    static const char* const fn = "NiBufISelSet";
    if (b->selSet != nullptr) {
        NIERR rc = 0;
        if (!checkSet(h, b, set, fn, __LINE__, &rc)) return rc;
        // With selMode 1 and mode 2, adding gives 3 and replacing gives 2.
        b->selMode = replace ? mode : (SI_UINT8)(b->selMode | mode);
        return NiBufISelUpdate(h, b, pData, 0, 0);
    }
    if (set == nullptr) return invalidSet(h, b, set, fn, __LINE__);
    NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: add hdl %d to set%s\n", fn, h->mHdl, set->SetId());
    b->selSet = set;
    b->selMode = mode;
    // force is needed because the socket is new to this set while sockMode may already have its
    // final value: a handle with queued output can stand at 2 before it joins, and no change would
    // be seen.
    NIERR rc = NiBufISelUpdate(h, b, pData, 1, 0);
    if (rc != 0) {
        /* The socket set did not take it: the handle stays outside. */
        b->selSet = nullptr;
        // NiBufISelUpdate returns its errors before it inserts into the ready list, so there is
        // nothing to unlink. With selSet null, the call below only recomputes the two fields for a
        // handle without interest.
        b->selMode = 0;
        NiBufISelUpdate(h, b, nullptr, 0, 1);
    }
    return rc;
}

NIERR NiBufISelClear(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, SI_UINT8 mode) {
    NIERR rc = 0;
    if (!checkSet(h, b, set, "NiBufISelClear", __LINE__, &rc)) return rc;
    b->selMode = (SI_UINT8)(b->selMode & ~mode);
    return NiBufISelUpdate(h, b, nullptr, 0, 0);
}

NIERR NiBufISelRemove(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set) {
    static const char* const fn = "NiBufISelRemove";
    NIERR rc = 0;
    if (!checkSet(h, b, set, fn, __LINE__, &rc)) return rc;
    NiITrc(NiIHdlTrc(h), h->mTrace ? 2 : 3, "%s: remove hdl %d from set%s\n", fn, h->mHdl, set->SetId());
    // No interest means status 0, so the quiet update takes the handle off the ready list. It
    // needs selSet to do so, which is why selSet is cleared afterwards and only on success; after
    // a failure the handle is still a member, without interest.
    b->selMode = 0;
    rc = NiBufISelUpdate(h, b, nullptr, 0, 1);
    if (rc == 0) b->selSet = nullptr;
    return rc;
}

NIERR NiBufISelProcess(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set, SI_UINT8 readEvent, SI_UINT8 writeEvent) {
    static const char* const fn = "NiBufISelProcess";
    (void)set;
    CTrcHandle t = NiIHdlTrc(h);
    NiITrc(t, 3, "%s: hdl %d process %c%c\n", fn, h->mHdl, readEvent ? 'r' : '-', writeEvent ? 'w' : '-');
    NIERR rc;
    if (writeEvent) {
        if (h->mType == NI_CONN_WAIT) {
            rc = NiICheckPendConnection(h, 0, 1);
            // An unfinished connect is no failure: the update keeps write watched for the next
            // event, and a read event of this round is not looked at.
            if (rc == NIETIMEOUT) {
                NiITrc(t, 1, "%s: hdl %d connection still in progress after write event\n", fn, h->mHdl);
                return NiBufISelUpdate(h, b, nullptr, 0, 0);
            }
            if (rc != 0) {
                if (rc == NIESERV_USED) {
                    NiISetErr(kFile, __LINE__, NIECONN_REFUSED, nullptr, "%s: connect of hdl %d failed", fn, h->mHdl);
                    rc = NIECONN_REFUSED;
                }
                return NiBufISetError(h, b, rc);
            }
        }
        if (b->mpOutQueue != nullptr) {
            rc = NiBufIEmptyOutQueue(h, b, 0);
            // NIETIMEOUT means that output has to wait for a later write event. Setting writeEvent
            // below does no harm then, as the update withholds write from the user while
            // mpOutQueue is set.
            if (rc != 0 && rc != NIETIMEOUT) return NiBufISetError(h, b, rc);
        }
        b->writeEvent = 1;
    }
    if (readEvent) {
        rc = NiBufIIn(h, b, 0);
        // The shared niBufNotice takes the place of a message, so that the update reports read to
        // the user. A message already waiting is kept.
        if (rc == NIEPING) {
            if (b->mpInMsg == nullptr) b->mpInMsg = &niBufNotice;
        } else if (rc != 0 && rc != NIEACCEPT && rc != NIETIMEOUT) {
            return NiBufISetError(h, b, rc);
        }
    }
    return NiBufISelUpdate(h, b, nullptr, 0, 0);
}

NIERR NiBufISelProcessAll(NITAB* h, NIBUF_HDL* b, NISEL_IMPL* set) { return NiBufISelProcess(h, b, set, 1, 1); }

void NiBufISelPrintName(NITAB*, FILE* out) {
    if (out != nullptr) fwrite(" buf", 1, 4, out);
}
