/* NI select set: creation over a socket select set, the position array
 * kept in step with it through callbacks, the select and ready lists, the
 * wait with its recall loop, the walk, and the per-handle operations that
 * turn NI handles into the sockets of the underlying set. */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include "errrec.h"
#include "nibufsel.h"
#include "nisel.h"
#include "zorstr.h"

namespace {

const char* const kFile = "nixxsel";
// Bounds the loop in NiSelISelect, so events that are used up again and again without a delivery
// cannot hold the caller forever.
const int kMaxRecalls = 20000;
const uint8_t kMismatchReported = 4; /* bit of NITAB::mSelFlags */

/* Process-wide counter naming the sets in trace lines. */
unsigned g_setCounter = 0;


bool listenKind(const NITAB* h) { return h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN; }

/* Handles in buffered mode are served by the select hooks of the buffered
 * layer (set, clear, remove, mode, status, membership, and the processing
 * of socket events into the ready list). This is the one place that tells
 * them apart. */
bool bufferedHdl(const NITAB* h) { return !listenKind(h) && h->mpBuf != nullptr; }

// Call this only where bufferedHdl is true: the cast relies on mpBuf being set and pointing to a
// NIBUF_HDL.
NIBUF_HDL* bufOf(const NITAB* h) { return static_cast<NIBUF_HDL*>(h->mpBuf); }

/* The sockets a handle contributes to the set, IP first. */
int hdlSockets(NITAB* h, int** socks) {
    // The pointers lead into the handle record itself, so they are good only as long as the record
    // is. A listen handle gives 0, 1 or 2 sockets; with only the UD socket open, socks[0] is that
    // socket and the result is 1. Other handles give exactly one, without a test of the
    // descriptor.
    int n = 0;
    if (h->mType == NI_LISTEN) {
        if (h->lis.mIPSocket.descriptor != NI_INVALID_SOCK) socks[n++] = &h->lis.mIPSocket.descriptor;
        if (h->lis.mUDSocket.descriptor != NI_INVALID_SOCK) socks[n++] = &h->lis.mUDSocket.descriptor;
    } else {
        /* A reverse-invoke listen handle keeps its socket where connections
         * keep theirs. */
        socks[n++] = &h->con.mSocket.descriptor;
    }
    return n;
}

// Priority data is asked for together with normal data: NI_READ | NI_WRITE becomes READ | READ_PRI
// | WRITE. A listen socket shows a waiting connection as readable, hence NI_CONNECT becomes the
// two read bits. On other handles NI_CONNECT yields no socket bit; NiBufISelSet receives the NI
// mode itself.
SI_UINT8 niToSiMode(const NITAB* h, SI_UINT8 mode) {
    SI_UINT8 m = 0;
    if (listenKind(h)) {
        if (mode & NI_CONNECT) m |= SISEL::READ | SISEL::READ_PRI;
        return m;
    }
    if (mode & NI_READ) m |= SISEL::READ | SISEL::READ_PRI;
    if (mode & NI_WRITE) m |= SISEL::WRITE;
    return m;
}

// Either read bit is enough, so READ_PRI alone still gives NI_READ, or NI_CONNECT on a listen
// handle. Bits without an NI counterpart, such as SOCK_ERROR, are dropped.
SI_UINT8 siToNiMode(const NITAB* h, SI_UINT8 si) {
    SI_UINT8 m = 0;
    if (listenKind(h)) return (si & (SISEL::READ | SISEL::READ_PRI)) ? NI_CONNECT : 0;
    if (si & (SISEL::READ | SISEL::READ_PRI)) m |= NI_READ;
    if (si & SISEL::WRITE) m |= NI_WRITE;
    return m;
}

// The letter is printed in the dump, and NiSelIPrintMsg also relies on W and C to decide whether
// the buffered layer may add a name.
char typeChar2(const NITAB* h) {
    switch (h->mType) {
    case NI_LISTEN: return 'L';
    case NI_RI_LISTEN: return 'R';
    case NI_CONN_WAIT: return 'W';
    case NI_CONNECTED:
    case NI_ACCEPTED: return 'C';
    case NI_DG_CONNECTED:
    case NI_DG_UNCONNECTED: return 'D';
    default: return 'E';
    }
}

}  // namespace

/* ---------------- creation and destruction ---------------- */

NISEL_IMPL::NISEL_IMPL() {
    mSetId[0] = 0;
    // The callback object is a member that calls back through this pointer; a copied set would
    // carry callbacks that still act on the first one.
    mCbFuncs.mSet = this;
}

NISEL_IMPL* NiSelICreateSet(const SI_UINT8* pImpl) {
    static const char* const fn = "NiSelICreateSet";
    NISEL_IMPL* set = new (std::nothrow) NISEL_IMPL();
    if (set == nullptr) {
        char et[256];
        // Saved first, since the reporting calls below may change errno.
        int err = errno;
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: new failed for %d bytes", fn, (int)sizeof(NISEL_IMPL));
        NiITrcErr(tf, kFile, __LINE__, "%s: new failed for %d bytes (%s)\n", fn, (int)sizeof(NISEL_IMPL),
                  SiLastErrText(err, et, sizeof et));
        return nullptr;
    }
    int sirc = set->SiSelAddSpecImpl(pImpl);
    if (sirc != SI_OK) {
        delete set;
        NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: addSpecImpl failed (sirc=%d)", fn, sirc);
        return nullptr;
    }
    // Must happen before NiSelIInit: the Init of the socket set announces its size through
    // CreateMsg, and without the callback no entry array would exist.
    set->mImpl->setCbFuncs(&set->mCbFuncs);
    // The id is for trace lines only and is not unique. It is the counter in hex, so the eleventh
    // set is A, and after FF the next set is 0 again.
    snprintfR(set->mSetId, sizeof set->mSetId, "%X", g_setCounter & 0xFFu);
    g_setCounter = (g_setCounter + 1) & 0xFFu;
    NiITrc(tf, 3, "%s: new set%s\n", fn, set->mSetId);
    return set;
}

// The callbacks are detached first, so emptying the socket set no longer calls into an object
// being destroyed. The entry array must survive until NiSelIRemoveAll is done, because that call
// finds the buffered handles through it and takes them out one by one. mImpl is NULL when
// NiSelICreateSet failed early.
NISEL_IMPL::~NISEL_IMPL() {
    if (mImpl != nullptr) {
        mImpl->setCbFuncs(nullptr);
        NiSelIRemoveAll();
    }
    delete[] mEntries;
    mEntries = nullptr;
}

NIERR NISEL_IMPL::NiSelIInit(int maxSockets) {
    static const char* const fn = "NiSelIInit";
    if (mImpl == nullptr) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: internal error", fn);
    int sirc = mImpl->Init((unsigned int)maxSockets);
    switch (sirc) {
    case SI_OK: break;
    case SI_EINVAL: return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: param maxSockets invalid (%d)", fn, maxSockets);
    case SI_EINTERN: return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: internal error", fn);
    case SI_EMEMORY: return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: memory allocation failed", fn);
    default: return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: unknown error %d", fn, sirc);
    }
    // The create callback has no return value, so a failed allocation shows only as a missing
    // array, even though Init reported SI_OK.
    if (mEntries == nullptr) return NIEINTERN; /* recorded by the create callback */
    NiITrc(tf, 3, "%s: size of set%s is %d\n", fn, mSetId, (int)mImpl->GetMaxEntries());
    return 0;
}

unsigned int NISEL_IMPL::NiSelIGetMaxSockets() { return mImpl == nullptr ? 0 : mImpl->GetMaxEntries(); }

int NISEL_IMPL::NiSelIGetError() { return mErrorCount; }

/* ---------------- lists ---------------- */

bool NISEL_IMPL::linked(int pos) const {
    const NISEL_ENTRY& e = mEntries[pos];
    // The head comparisons are needed for a list of one: if only position 5 is in the select list,
    // its next and prev are both -1 and only mSelHead == 5 shows that it is linked.
    return e.next != -1 || e.prev != -1 || mSelHead == pos || mReadyHead == pos;
}

// Puts the position at the head, so the walk meets the newest entry first: inserting 3 and then 7
// gives 7, 3. An entry has a single pair of links and can therefore stand in one of the two lists
// only.
void NISEL_IMPL::NiSelIListInsert(int list, int pos) {
    static const char* const fn = "NiSelIListInsert";
    if (mEntries == nullptr || pos < 0 || (uint32_t)pos >= mMaxEntries) return;
    NiITrc(tf, 3, "%s: add hdl %d [%d] to %s-list (%d) of set%s\n", fn, mEntries[pos].hdl, pos,
           list == SEL_LIST ? "sel" : "buf", count(list), mSetId);
    if (linked(pos)) {
        /* Linking it a second time would close the list into a ring. */
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (%d)\n", fn, pos);
        return;
    }
    NISEL_ENTRY& e = mEntries[pos];
    // A reference to mSelHead or mReadyHead, so the assignment below moves the real head.
    int16_t& h = head(list);
    e.next = h;
    if (h != -1) mEntries[h].prev = (int16_t)pos;
    e.prev = -1;
    h = (int16_t)pos;
    count(list) += 1;
}

// Both lists are walked as one sequence, the select list first. Past its last entry the cursor
// goes to the head of the ready list, and past the end of that to -1. With select list 7, 3 and
// ready list 5 the walk is 7, 3, 5.
void NISEL_IMPL::NiSelIAdvance() {
    if (mCursor == -1) return;
    int16_t n = mEntries[mCursor].next;
    if (n == -1 && mCursorList == 0) {
        mCursor = mReadyHead;
        mCursorList = 1;
    } else {
        mCursor = n;
    }
}

// The caller must name the list that really holds the position, since the head and the count of
// the named list are the ones updated.
void NISEL_IMPL::NiSelIListRemove(int list, int pos) {
    static const char* const fn = "NiSelIListRemove";
    if (mEntries == nullptr || pos < 0 || (uint32_t)pos >= mMaxEntries) return;
    NISEL_ENTRY& e = mEntries[pos];
    NiITrc(tf, 3, "%s: remove hdl %d [%d] from %s-list (%d) of set%s\n", fn, e.hdl, pos,
           list == SEL_LIST ? "sel" : "buf", count(list), mSetId);
    int16_t& h = head(list);
    if (!linked(pos) || count(list) == 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d;%d)\n", fn, e.hdl, pos);
        return;
    }
    if (e.prev == -1 && h != pos) {
        /* Head of the other list: leave both lists as they are. */
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (%d;%d)\n", fn, pos, h);
        return;
    }
    // Moves a walk in progress past the entry. This has to come before the links are reset,
    // because NiSelIAdvance reads next from this very entry; with next already -1 the rest of the
    // list would be skipped.
    if (pos == mCursor) NiSelIAdvance();
    if (e.prev != -1)
        mEntries[e.prev].next = e.next;
    else
        h = e.next;
    if (e.next != -1) mEntries[e.next].prev = e.prev;
    e.next = e.prev = -1;
    count(list) -= 1;
}

// Sets the cursor to the first deliverable entry. With an empty select list it starts in the ready
// list at once; with both empty it is -1 and NiSelINext2 reports the end.
NIERR NISEL_IMPL::NiSelIStartLoop() {
    mCursor = mSelHead;
    mCursorList = 0;
    if (mSelHead == -1) {
        mCursor = mReadyHead;
        mCursorList = 1;
    }
    return 0;
}

/* ---------------- callbacks ---------------- */

void NISEL_IMPL::NiSelICreateMsg(unsigned int positions) {
    static const char* const fn = "NiSelICreateMsg";
    // Any earlier array is thrown away together with both lists and the cursor, since their
    // positions refer to it. On failure mMaxEntries becomes 0, which NiSelIInit notices through
    // the NULL array.
    delete[] mEntries;
    mEntries = new (std::nothrow) NISEL_ENTRY[positions];
    mSelHead = mReadyHead = mCursor = -1;
    mSelCount = mReadyCount = 0;
    mCursorList = 0;
    if (mEntries == nullptr) {
        char et[256];
        int err = errno;
        mMaxEntries = 0;
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: new failed for %d*%d bytes", fn, (int)positions,
                  (int)sizeof(NISEL_ENTRY));
        NiITrcErr(tf, kFile, __LINE__, "%s: new failed for %d*%d bytes (%s)\n", fn, (int)positions,
                  (int)sizeof(NISEL_ENTRY), SiLastErrText(err, et, sizeof et));
        return;
    }
    // Zero would be a valid position and a valid link, so unused entries need -1 throughout.
    for (unsigned int i = 0; i < positions; ++i) mEntries[i] = {-1, -1, -1, 0};
    mMaxEntries = positions;
}

void NISEL_IMPL::NiSelIAddMsg(unsigned int pos) {
    static const char* const fn = "NiSelIAddMsg";
    if (mEntries == nullptr || pos >= mMaxEntries) return;
    NISEL_ENTRY& e = mEntries[pos];
    if (e.hdl != -1 || e.next != -1 || e.prev != -1)
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d;%d)\n", fn, e.hdl, (int)pos);
    // The handle comes from mSetHdl, which NiSelISet fills around its calls into the socket set. A
    // socket added directly to the socket set finds -1 there and gets an entry without an owner.
    // The table generation is stored too, so that entryHdl can later tell whether the number still
    // means the same handle.
    e = {mSetHdl, -1, -1, NiIHdlTableGen()};
    if (mSetHdl != -1) NiITrc(tf, 3, "%s: added hdl %d to set%s\n", fn, mSetHdl, mSetId);
}

void NISEL_IMPL::NiSelIMoveMsg(unsigned int from, unsigned int to) {
    static const char* const fn = "NiSelIMoveMsg";
    if (mEntries == nullptr || from >= mMaxEntries || to >= mMaxEntries) return;
    NISEL_ENTRY& t = mEntries[to];
    if (t.hdl != -1 || t.next != -1 || t.prev != -1)
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d;%d)\n", fn, t.hdl, (int)to);
    // The entry keeps its place in its list while its position changes, so whatever names the old
    // position must be redirected. Moving 9 to 4 with prev 2 and next 6 sets next of 2 and prev of
    // 6 to 4. Without a prev the entry may be the head of either list, and both heads are
    // compared. The cursor follows as well, or a walk in progress would continue from an emptied
    // entry.
    NISEL_ENTRY e = mEntries[from];
    mEntries[to] = e;
    mEntries[from] = {-1, -1, -1, 0};
    if (e.prev != -1) {
        mEntries[e.prev].next = (int16_t)to;
    } else {
        if (mSelHead == (int)from) mSelHead = (int16_t)to;
        if (mReadyHead == (int)from) mReadyHead = (int16_t)to;
    }
    if (e.next != -1) mEntries[e.next].prev = (int16_t)to;
    if (mCursor == (int)from) mCursor = (int16_t)to;
}

void NISEL_IMPL::NiSelIRemoveMsg(unsigned int pos) {
    static const char* const fn = "NiSelIRemoveMsg";
    if (mEntries == nullptr || pos >= mMaxEntries) return;
    if (linked((int)pos)) {
        bool inReady = false;
        // The entry does not record which list it is in, so the ready list is searched. The
        // counter ends the search even if damaged links form a ring.
        for (int p = mReadyHead, n = 0; p != -1 && n <= mReadyCount; p = mEntries[p].next, ++n)
            if (p == (int)pos) {
                inReady = true;
                break;
            }
        if (inReady) {
            /* The buffered layer takes its handles out of the ready list
             * before their socket leaves the set. */
            NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d;%d)\n", fn, mEntries[pos].hdl,
                      (int)pos);
            NiSelIListRemove(READY_LIST, (int)pos);
        } else {
            NiSelIListRemove(SEL_LIST, (int)pos);
        }
    }
    // Only the owner is reset here: the links are already -1 after the list removal, and
    // NiSelIAddMsg writes the generation anew.
    mEntries[pos].hdl = -1;
}

void NISEL_IMPL::NiSelIResetMsg() {
    static const char* const fn = "NiSelIResetMsg";
    mSelHead = -1;
    mSelCount = 0;
    mCursor = -1;
    mCursorList = 0;
    // NiSelIRemoveAll takes the buffered handles out before the socket set is emptied, so a ready
    // list that still has entries here is an inconsistency and is traced before it is dropped.
    if (mReadyCount != 0 || mReadyHead != -1)
        NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (%d;%d)\n", fn, mReadyHead, mReadyCount);
    mReadyHead = -1;
    mReadyCount = 0;
    if (mEntries != nullptr)
        for (uint32_t i = 0; i < mMaxEntries; ++i) mEntries[i] = {-1, -1, -1, 0};
}

// Called while the socket set's Next picks a socket; NiSelISelectInt reads the value right after
// that call.
void NISEL_IMPL::NiSelISelectMsg(unsigned int pos) { mSelPos = (int32_t)pos; }

void NISEL_IMPL::NiSelIPrintMsg(FILE* out, int pos) {
    if (out == nullptr) return;
    // A negative position asks for the column headings instead of an entry.
    if (pos < 0) {
        fprintf(out, " | handle  prv nxt | t");
        return;
    }
    if (mEntries == nullptr || (uint32_t)pos >= mMaxEntries) return;
    const NISEL_ENTRY& e = mEntries[pos];
    fprintf(out, " | hdl %-3d %3d %3d |", e.hdl, e.prev, e.next);
    NITAB* h = entryHdl((uint32_t)pos);
    if (h == nullptr) {
        fprintf(out, " -");
        return;
    }
    char t = typeChar2(h);
    fprintf(out, " %c", t);
    if ((t == 'W' || t == 'C') && bufferedHdl(h)) NiBufISelPrintName(h, out);
}

/* ---------------- dump ---------------- */

NIERR NISEL_IMPL::NiSelIDump(FILE* f) {
    if (f == nullptr) return NIEINVAL;
    fprintf(f, "NISEL set %p (%s)\n", (void*)this, mSetId);
    fprintf(f,
            "select list   : %d (%d)\nready list    : %d (%d)\nnext          : %d (%c)\nset handle    : %d (-1)\n"
            "sel handle    : %d\nmax entries   : %d\nRI servers    : %d\n",
            mSelHead, mSelCount, mReadyHead, mReadyCount, mCursor, mCursorList ? 'b' : 's', mSetHdl, mSelPos,
            (int)mMaxEntries, mRiServers);
    if (mImpl != nullptr) mImpl->Dump(f);
    return 0;
}

void NISEL_IMPL::dumpToTrace() {
    // Skips building the whole text when the trace level would not print it.
    if (ct_level < 1) return;
    char* text = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&text, &len);
    if (mem == nullptr) return;
    NiSelIDump(mem);
    // The buffer and length of a memory stream are only settled after a flush or close, so the
    // text is read after this. The buffer then belongs to the caller, hence the free at the end.
    fclose(mem);
    char* line = text;
    while (line != nullptr && *line != 0) {
        // The dump is cut at each newline and traced line by line.
        char* nl = strchr(line, '\n');
        if (nl != nullptr) *nl = 0;
        NiITrc(tf, 1, "%s\n", line);
        line = nl != nullptr ? nl + 1 : nullptr;
    }
    free(text);
}

/* ---------------- the wait ---------------- */

NITAB* NISEL_IMPL::entryHdl(uint32_t pos) const {
    if (mEntries == nullptr || pos >= mMaxEntries) return nullptr;
    // The lookup uses number and table generation together, so a number from an earlier handle
    // table does not resolve to a handle of the current one.
    NI_HDL_REF ref = {mEntries[pos].hdl, mEntries[pos].tableGen};
    return NiIHdlRefGet(&ref);
}

void NISEL_IMPL::reportMismatch(NITAB* h, int sock) {
    static const char* const fn = "NiSelISelect";
    // The flag keeps one handle from being traced and dumped again in each recall round. The
    // mismatched socket stays in the set and may be reported in round after round, up to
    // kMaxRecalls times. mErrorCount is what NiSelIGetError returns.
    if (!(h->mSelFlags & kMismatchReported)) {
        h->mSelFlags |= kMismatchReported;
        if (h->mType == NI_LISTEN)
            NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d/sock %d !e [sock %d, sock %d])\n", fn,
                      h->mHdl, sock, h->lis.mIPSocket.descriptor, h->lis.mUDSocket.descriptor);
        else
            NiITrcErr(tf, kFile, __LINE__, "%s: internal status error (hdl %d/sock %d !e [sock %d])\n", fn, h->mHdl,
                      sock, h->con.mSocket.descriptor);
        mErrorCount += 1;
        dumpToTrace();
    }
}

NIERR NISEL_IMPL::NiSelISelect(int timeoutMs, int* pCount) {
    static const char* const fn = "NiSelISelect";
    // The error count covers one call, including all of its recall rounds.
    mErrorCount = 0;
    NIERR rc = 0;
    // Each round gets the same timeoutMs. When the tries run out, the last round has left rc and
    // the count at 0, which NiSelSelect turns into NIETIMEOUT.
    for (int recall = 0; recall < kMaxRecalls; ++recall) {
        mRecall = recall;
        SI_UINT8 again = 0;
        rc = NiSelISelectInt(timeoutMs, pCount, &again);
        if (again != 1) return rc;
    }
    NiITrcWarn(tf, kFile, __LINE__, "%s: select recall after %d tries\n", fn, kMaxRecalls);
    return rc;
}

NIERR NISEL_IMPL::NiSelISelectInt(int timeoutMs, int* pCount, SI_UINT8* pRecall) {
    static const char* const fn = "NiSelISelect";
    *pRecall = 0;
    if (pCount != nullptr) *pCount = 0;
    if (mImpl == nullptr || mEntries == nullptr) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: select failed; internal error", fn);
    // Only the select list is taken apart, as it belongs to the previous wait. Ready entries stay
    // linked, because their buffered data may still be waiting. Each next is saved before it is
    // reset. With the cursor at -1, a walk after a failed wait ends at once.
    for (int p = mSelHead; p != -1;) {
        int n = mEntries[p].next;
        mEntries[p].next = mEntries[p].prev = -1;
        p = n;
    }
    mSelHead = -1;
    mSelCount = 0;
    mCursor = -1;
    // A handle that is already ready must be delivered without delay, yet the sockets are still
    // polled once so that their events join the same round.
    if (mReadyCount != 0) {
        NiITrc(tf, 2, "%s: handles ready; reset timeout\n", fn);
        timeoutMs = 0;
    }
    bool measure = nip_pollTrcLimit != 0 && timeoutMs >= 0;
    time_t before = measure ? time(nullptr) : 0;
    int ready = 0;
    int sirc = mImpl->Select(timeoutMs, &ready);
    if (measure) {
        long elapsed = (long)(time(nullptr) - before);
        // The timeout is rounded to whole seconds and the limit added: 1500 ms with a limit of 1
        // gives 2 + 1 = 3, so a warning appears from 4 seconds on. A negative timeout is not
        // measured.
        if (elapsed > ((long)timeoutMs + 500) / 1000 + (long)nip_pollTrcLimit)
            NiITrcWarn(tf, kFile, __LINE__, "passed over poll/select timeout (%lds>=%dms+%ds)\n", elapsed, timeoutMs,
                       (int)nip_pollTrcLimit);
    }
    if (sirc == SI_EINTERN) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: select failed; internal error", fn);
    if (sirc != SI_OK) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: select failed; unknown error %d", fn, sirc);

    for (;;) {
        SI_UINT8 rd = 0, rp = 0, wr = 0;
        int* pSocket = nullptr;
        void* pData = nullptr;
        // Reset before each Next, so that a call which does not report a position is recognised by
        // the range check below and not taken for the previous socket.
        mSelPos = -1;
        int nrc = mImpl->Next(&rd, &rp, &wr, &pSocket, &pData);
        if (pSocket == nullptr) break;
        int pos = mSelPos;
        if (pos < 0 || (uint32_t)pos >= mMaxEntries) continue;
        int sock = mImpl->GetSocketAt((unsigned int)pos);
        int hdl = mEntries[pos].hdl;
        NITAB* h = entryHdl((uint32_t)pos);
        if (hdl != -1 && h == nullptr) {
            /* The handle was closed while it was a member: its socket
             * number may already belong to someone else. */
            NiITrc(tf, 1, "%s: remove closed hdl %d/sock %d\n", fn, hdl, sock);
            int s = sock;
            // The 0 means that the removal happens inside the socket set's own event loop, which
            // this loop is driving.
            mImpl->Remove(&s, 0);
            continue;
        }
        // The mismatch flag is cleared in the first round only, which allows a new report in the
        // next wait but not in the recall rounds of this one.
        if (h != nullptr && mRecall == 0) h->mSelFlags &= (uint8_t)~kMismatchReported;
        if (nrc == SI_EINVAL_SOCK) {
            if (h != nullptr)
                NiITrc(tf, 1, "%s: remove closed hdl %d/sock %d\n", fn, hdl, sock);
            else
                NiITrc(tf, 1, "%s: remove closed sock %d\n", fn, sock);
            /* A buffered handle must not keep pointing at this set. */
            if (h != nullptr && bufferedHdl(h) && NiBufISelIsMember(h, bufOf(h), this))
                NiBufISelRemove(h, bufOf(h), this);
            int s = sock;
            mImpl->Remove(&s, 0);
            continue;
        }
        // An error alone does not end the handling. An unbuffered handle still enters the select
        // list, so that its owner learns of it in the walk; a buffered one is passed to
        // NiBufISelProcessAll.
        if (nrc == SI_EINVAL || nrc == SI_EINTERN) {
            if (h != nullptr)
                NiITrc(tf, 2, "%s: error detected on hdl %d/sock %d\n", fn, hdl, sock);
            else
                NiITrc(tf, 2, "%s: error detected on sock %d\n", fn, sock);
        }
        if (h != nullptr) {
            if (bufferedHdl(h)) {
                /* The buffered layer processes the events and fills the
                 * ready list; the handle never enters the select list. */
                if (sock != h->con.mSocket.descriptor)
                    reportMismatch(h, sock);
                else if (nrc == SI_EINVAL || nrc == SI_EINTERN)
                    NiBufISelProcessAll(h, bufOf(h), this);
                else
                    NiBufISelProcess(h, bufOf(h), this, (SI_UINT8)(rd || rp), wr);
                continue;
            }
            bool match;
            if (h->mType == NI_LISTEN)
                match = sock == h->lis.mIPSocket.descriptor || sock == h->lis.mUDSocket.descriptor;
            else
                match = sock == h->con.mSocket.descriptor;
            if (!match) {
                reportMismatch(h, sock);
                continue;
            }
        } else if (mRiServers != 0 && pData != nullptr && wr && !rd && !rp) {
            if (NiIRiSrvProcEvent(this, sock) == 1) continue;
        }
        NiSelIListInsert(SEL_LIST, pos);
    }
    int total = mReadyCount + mSelCount;
    // Sockets were ready, but all their events were used up, for example by buffered handles that
    // have nothing complete yet. Reporting 0 would look like a timeout, so another round is
    // requested. With ready at 0 the wait has really expired and the count of 0 stands.
    if (total == 0 && ready > 0) {
        *pRecall = 1;
        return 0;
    }
    if (pCount != nullptr) *pCount = total;
    NiSelIStartLoop();
    NiITrc(tf, 2, "%s: %d handles selected (%d buffered)\n", fn, total, mReadyCount);
    return 0;
}

/* ---------------- the walk ---------------- */

NIERR NISEL_IMPL::NiSelINext2(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, SI_UINT8* pConnect,
                              int** ppSocket, NI_HDL* pHdl, void** ppData) {
    static const char* const fn = "NiSelINext2";
    for (;;) {
        // The end of the walk is handle -1 together with a NULL socket. Handle -1 with a socket is
        // a member that has no NI handle.
        if (mCursor == -1 || mEntries == nullptr) {
            if (ppSocket != nullptr) *ppSocket = nullptr;
            *pHdl = -1;
            return 0;
        }
        int pos = mCursor;
        *pHdl = mEntries[pos].hdl;
        int sock = mImpl->GetSocketAt((unsigned int)pos);
        SI_UINT8 stat = 0;
        int* pSock = nullptr;
        int sirc = mImpl->GetStatEx(&sock, &stat, &pSock, ppData);
        if (sirc == SI_EINVAL || sirc == SI_EINTERN) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: next failed; internal error", fn);
            NiITrcErr(tf, kFile, __LINE__, "%s: getStatEx failed (sirc=%d) for pos=%d; hdl %d; sock %d\n", fn, sirc,
                      pos, *pHdl, sock);
            dumpToTrace();
            return NIEINTERN;
        }
        if (sirc != SI_OK) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: next failed; unknown error %d", fn, sirc);
        if (ppSocket != nullptr) *ppSocket = pSock;
        NITAB* h = entryHdl((uint32_t)pos);
        // A number without a record means the handle was closed; an entry with hdl -1 never had
        // one and is still delivered.
        bool stale = *pHdl != -1 && h == nullptr;
        // For a buffered handle the socket state says little, since data may already be in its
        // buffer, so the buffered layer's status replaces it.
        if (h != nullptr && bufferedHdl(h)) {
            SI_UINT8 bst = 0;
            NIERR brc = NiBufISelGetStat(h, bufOf(h), this, &bst);
            if (brc != 0) {
                NiSelIAdvance(); /* the walk must not stick on this entry */
                return brc;
            }
            stat = bst;
        } else if (h == nullptr || (!listenKind(h) && (stat & SISEL::SOCK_ERROR))) {
            /* The owner's next read or write meets the error. */
            SI_UINT8 mode = 0;
            // Every direction that was asked for is reported as ready: a connection waiting for
            // READ and WRITE comes back with both set. Members without a handle take the same
            // path.
            mImpl->GetMode(&sock, &mode);
            stat = mode;
        } else if (listenKind(h)) {
            stat = (stat & (SISEL::READ | SISEL::READ_PRI)) ? NI_CONNECT : 0;
        }
        if (stale) stat = 0; /* closed during the walk: nothing to deliver */
        bool wanted = false;
        // Only conditions the caller passed a pointer for count as wanted. An entry that is merely
        // writable is skipped when pWrite is NULL.
        auto put = [&](SI_UINT8* out, SI_UINT8 bit) {
            if (out == nullptr) return;
            *out = (stat & bit) ? 1 : 0;
            wanted = wanted || *out;
        };
        put(pRead, SISEL::READ);
        put(pReadPri, SISEL::READ_PRI);
        put(pWrite, SISEL::WRITE);
        put(pConnect, NI_CONNECT);
        // The cursor leaves the entry before it is returned, so the caller may remove that handle
        // from the set without disturbing the walk.
        NiSelIAdvance();
        if (wanted) return 0;
        NiITrc(tf, 3, "%s: not interested in event on hdl %d\n", fn, *pHdl);
    }
}

NIERR NISEL_IMPL::NiSelINext(SI_UINT8* pRead, SI_UINT8* pWrite, SI_UINT8* pConnect, NI_HDL* pHdl, void** ppData) {
    // Priority data has no output of its own here and is merged into *pRead below. It is requested
    // only with pRead set, otherwise it would make an entry wanted that the caller did not ask
    // for.
    SI_UINT8 readPri = 0;
    int* pSocket = nullptr;
    NIERR rc;
    do {
        // Members without an NI handle cannot be expressed by a handle number, so they are passed
        // over until a handle or the end is found.
        rc = NiSelINext2(pRead, pRead != nullptr ? &readPri : nullptr, pWrite, pConnect, &pSocket, pHdl, ppData);
    } while (rc == 0 && *pHdl == -1 && pSocket != nullptr);
    if (rc == 0 && pRead != nullptr) *pRead |= readPri;
    return rc;
}

/* ---------------- per-handle operations ---------------- */

/* stamps: own checks */
NIERR NISEL_IMPL::NiSelISetFailed(const char* fn, NI_HDL hdl, int sirc) {
    // By the time Set is called NiSelISet has already ruled out a bad handle and bad mode bits, so
    // SI_EINVAL is read as a full set.
    if (sirc == SI_EINVAL)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: set failed for hdl %d set%s; maxSockets reached (%d)", fn, hdl, mSetId,
                      (int)NiSelIGetMaxSockets());
    if (sirc == SI_EINTERN)
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: set failed for hdl %d set%s; internal error", fn, hdl, mSetId);
    return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: set failed for hdl %d set%s; unknown error %d", fn, hdl, mSetId, sirc);
}

/* stamps: own checks */
NIERR NISEL_IMPL::NiSelIClearFailed(const char* fn, NI_HDL hdl, int sirc) {
    if (sirc == SI_EINVAL)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: clear failed for hdl %d; handle not member of set", fn, hdl);
    if (sirc == SI_EINTERN) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: clear failed for hdl %d; internal error", fn, hdl);
    return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: clear failed for hdl %d; unknown error %d", fn, hdl, sirc);
}

/* stamps: own checks */
NIERR NISEL_IMPL::NiSelIRemoveFailed(const char* fn, NI_HDL hdl, int sirc) {
    if (sirc == SI_EINVAL)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: remove failed for hdl %d; handle not member of set", fn, hdl);
    if (sirc == SI_EINTERN)
        return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: remove failed for hdl %d; internal error", fn, hdl);
    return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: remove failed for hdl %d; unknown error %d", fn, hdl, sirc);
}

NIERR NISEL_IMPL::NiSelISet(NI_HDL hdl, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    static const char* const fn = "NiSelISet";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    if (mImpl == nullptr || mEntries == nullptr) return NiSelISetFailed(fn, hdl, SI_EINTERN);
    if (listenKind(h)) {
        // Mode 0 is accepted, which makes a handle a member without waiting for anything.
        // NI_CONNECT is refused for unbuffered connections, because no socket bit stands for it.
        if (mode != 0 && mode != NI_CONNECT)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: invalid flags for listen hdl %d", fn, hdl);
    } else if (mode & ~(bufferedHdl(h) ? NI_READ | NI_WRITE | NI_CONNECT : NI_READ | NI_WRITE)) {
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: invalid flags for none listen hdl %d", fn, hdl);
    }
    int* socks[2];
    int n = hdlSockets(h, socks);
    SI_UINT8 siMode = niToSiMode(h, mode);
    // NiSelIAddMsg takes the owner from here while the socket is being added. Each way out of the
    // loop must put -1 back, or a socket added later without a handle would be booked on this one.
    mSetHdl = hdl;
    for (int i = 0; i < n; ++i) {
        /* A member left behind by a handle closed without leaving the set
         * may hold this socket number: it makes room for its new owner. */
        int pos = -1;
        if (mImpl->IsMember(socks[i]) && mImpl->GetSocketPos(socks[i], &pos) == SI_OK && pos >= 0 &&
            (uint32_t)pos < mMaxEntries && entryHdl((uint32_t)pos) != h) {
            int old = mEntries[pos].hdl;
            if (old != -1 && entryHdl((uint32_t)pos) == nullptr) {
                NiITrc(tf, 1, "%s: remove closed hdl %d/sock %d\n", fn, old, *socks[i]);
                int s = *socks[i];
                mImpl->Remove(&s, 0);
            } else if (old == -1) {
                // The socket is already a member without an owner, so its existing entry is handed
                // to this handle, with the current table generation.
                mEntries[pos].hdl = hdl;
                mEntries[pos].tableGen = NiIHdlTableGen();
            }
        }
        // A buffered handle is not a listen handle and so has a single socket, which is why
        // returning from the first pass is enough.
        if (bufferedHdl(h)) {
            NIERR rc = NiBufISelSet(h, bufOf(h), this, mode, pData, replace);
            mSetHdl = -1;
            return rc;
        }
        int sirc = mImpl->Set(socks[i], siMode, pData, replace);
        if (sirc != SI_OK) {
            mSetHdl = -1;
            return NiSelISetFailed(fn, hdl, sirc);
        }
    }
    mSetHdl = -1;
    return 0;
}

NIERR NISEL_IMPL::NiSelIClear(NI_HDL hdl, SI_UINT8 mode) {
    static const char* const fn = "NiSelIClear";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    if (listenKind(h)) {
        if (mode != 0 && mode != NI_CONNECT)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: invalid flags for listen hdl %d", fn, hdl);
    } else if (mode & ~(bufferedHdl(h) ? NI_READ | NI_WRITE | NI_CONNECT : NI_READ | NI_WRITE)) {
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: invalid flags for none listen hdl %d", fn, hdl);
    }
    if (mImpl == nullptr) return NiSelIClearFailed(fn, hdl, SI_EINTERN);
    // For buffered handles the whole operation is left to the buffered layer, as it keeps the NI
    // mode including NI_CONNECT.
    if (bufferedHdl(h)) return NiBufISelClear(h, bufOf(h), this, mode);
    int* socks[2];
    int n = hdlSockets(h, socks);
    SI_UINT8 siMode = niToSiMode(h, mode);
    for (int i = 0; i < n; ++i) {
        int sirc = mImpl->Clear(socks[i], siMode);
        if (sirc != SI_OK) return NiSelIClearFailed(fn, hdl, sirc);
    }
    return 0;
}

NIERR NISEL_IMPL::NiSelIRemove(NI_HDL hdl, SI_UINT8 outsideLoop) {
    static const char* const fn = "NiSelIRemove";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    if (mImpl == nullptr) return NiSelIRemoveFailed(fn, hdl, SI_EINTERN);
    // No return after success: the buffered layer gives up its part first, then the socket itself
    // is removed from the socket set below.
    if (bufferedHdl(h)) {
        NIERR rc = NiBufISelRemove(h, bufOf(h), this);
        if (rc != 0) return rc;
    }
    int* socks[2];
    int n = hdlSockets(h, socks);
    for (int i = 0; i < n; ++i) {
        int sirc = mImpl->Remove(socks[i], outsideLoop);
        if (sirc != SI_OK) return NiSelIRemoveFailed(fn, hdl, sirc);
    }
    NiITrc(tf, 3, "%s: removed hdl %d\n", fn, hdl);
    return 0;
}

NIERR NISEL_IMPL::NiSelIRemoveAll() {
    static const char* const fn = "NiSelIRemoveAll";
    if (mImpl == nullptr) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: removeAll failed; internal error", fn);
    // Buffered handles are released one at a time before the sockets go, so that none remains in
    // the ready list or keeps pointing at this set. If one release fails, the socket set is left
    // filled and the error returned.
    for (uint32_t p = 0; mEntries != nullptr && p < mMaxEntries; ++p) {
        NITAB* h = entryHdl(p);
        /* Only the handle that still owns the socket at this position. */
        if (h == nullptr || !bufferedHdl(h) || !NiBufISelIsMember(h, bufOf(h), this) ||
            h->con.mSocket.descriptor != mImpl->GetSocketAt(p))
            continue;
        NIERR rc = NiBufISelRemove(h, bufOf(h), this);
        if (rc != 0) return rc;
    }
    int sirc = mImpl->RemoveAll();
    if (sirc == SI_OK) return 0;
    if (sirc == SI_EINTERN) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: removeAll failed; internal error", fn);
    return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: removeAll failed; unknown error %d", fn, sirc);
}

NIERR NISEL_IMPL::NiSelIGetMode(NI_HDL hdl, SI_UINT8* pMode) {
    static const char* const fn = "NiSelIGetMode";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    SI_UINT8 dummy;
    // A NULL result pointer is allowed and replaced by a local one, and the result is 0 before
    // anything can fail.
    if (pMode == nullptr) pMode = &dummy;
    *pMode = 0;
    if (bufferedHdl(h)) return NiBufISelGetMode(h, bufOf(h), this, pMode);
    int* socks[2];
    if (hdlSockets(h, socks) == 0 || mImpl == nullptr) return 0;
    SI_UINT8 si = 0;
    // The first socket speaks for the handle, because NiSelISet gives both sockets of a listen
    // handle the same mode.
    int sirc = mImpl->GetMode(socks[0], &si);
    if (sirc == SI_EINVAL)
        return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: getMode failed for hdl %d; handle not member of set", fn, hdl);
    if (sirc != SI_OK) return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: getMode failed for hdl %d; unknown error %d", fn, hdl, sirc);
    *pMode = siToNiMode(h, si);
    return 0;
}

NIERR NISEL_IMPL::NiSelIGetStat(NI_HDL hdl, SI_UINT8* pStat) {
    static const char* const fn = "NiSelIGetStat";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    SI_UINT8 dummy;
    if (pStat == nullptr) pStat = &dummy;
    *pStat = 0;
    if (bufferedHdl(h)) {
        NIERR rc = NiBufISelGetStat(h, bufOf(h), this, pStat);
        *pStat &= NI_READ | NI_WRITE | NI_CONNECT;
        return rc;
    }
    int* socks[2];
    int n = hdlSockets(h, socks);
    if (mImpl == nullptr) return 0;
    SI_UINT8 si = 0;
    // Stops at the first socket with a status, so a listen handle reports NI_CONNECT when either
    // its IP or its UD socket has a connection waiting.
    for (int i = 0; i < n && si == 0; ++i) {
        int sirc = mImpl->GetStat(socks[i], &si);
        if (sirc == SI_EINVAL)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: getStat failed for hdl %d; handle not member of set", fn, hdl);
        if (sirc != SI_OK)
            return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: getStat failed for hdl %d; unknown error %d", fn, hdl, sirc);
    }
    *pStat = (SI_UINT8)(siToNiMode(h, si) & (NI_READ | NI_WRITE | NI_CONNECT));
    return 0;
}

int NISEL_IMPL::NiSelIIsMember(NI_HDL hdl) {
    // An unknown handle simply counts as no member, with the result 0 and no error code.
    NITAB* h = NiIGetHdl(hdl);
    if (h == nullptr || mImpl == nullptr) return 0;
    if (bufferedHdl(h)) return NiBufISelIsMember(h, bufOf(h), this) ? 1 : 0;
    int* socks[2];
    if (hdlSockets(h, socks) == 0 || !mImpl->IsMember(socks[0])) return 0;
    /* The socket number may still be held for a handle closed while it
     * was a member. */
    int pos = -1;
    // A position without an owner still counts as membership; only an entry booked on another or a
    // closed handle turns the answer to 0.
    if (mEntries != nullptr && mImpl->GetSocketPos(socks[0], &pos) == SI_OK && pos >= 0 &&
        (uint32_t)pos < mMaxEntries && mEntries[pos].hdl != -1 && entryHdl((uint32_t)pos) != h)
        return 0;
    return 1;
}

NIERR NISEL_IMPL::NiSelIGetData(NI_HDL hdl, void** ppData) {
    static const char* const fn = "NiSelIGetData";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    void* dummy;
    if (ppData == nullptr) ppData = &dummy;
    *ppData = nullptr;
    int* socks[2];
    int n = hdlSockets(h, socks);
    if (mImpl == nullptr) return 0;
    // Takes the first data pointer that is not NULL, so the second socket of a listen handle is
    // asked only if the first has none.
    for (int i = 0; i < n && *ppData == nullptr; ++i) {
        int sirc = mImpl->GetData(socks[i], ppData);
        if (sirc == SI_EINVAL)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: getData failed for hdl %d; handle not member of set", fn, hdl);
        if (sirc != SI_OK)
            return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: getData failed for hdl %d; unknown error %d", fn, hdl, sirc);
    }
    return 0;
}

NIERR NISEL_IMPL::NiSelISetData(NI_HDL hdl, void* pData) {
    static const char* const fn = "NiSelISetData";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    int* socks[2];
    int n = hdlSockets(h, socks);
    if (mImpl == nullptr) return 0;
    // Both sockets of a listen handle get the same pointer, so the walk delivers it whichever of
    // them is ready.
    for (int i = 0; i < n; ++i) {
        int sirc = mImpl->SetData(socks[i], pData);
        if (sirc == SI_EINVAL)
            return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: setData failed for hdl %d; handle not member of set", fn, hdl);
        if (sirc != SI_OK)
            return NiIErrTrc(kFile, __LINE__, NIEINTERN, "%s: setData failed for hdl %d; unknown error %d", fn, hdl, sirc);
    }
    return 0;
}
