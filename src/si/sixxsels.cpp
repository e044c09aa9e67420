/* select() select sets: SISEL_SELECT addresses members directly by socket
 * number; SISEL_SEL_NT keeps them in an element array found through a
 * keyed index. Both wait with one select call over interest bitmaps of
 * SI_FD_SETSIZE bits and walk members newest first. Socket numbers outside
 * the bitmaps are refused by both. */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "sixxseli.h"

namespace {

// List end for the 16-bit links of SISEL_SELECT. Links there are socket numbers and 0 is a valid
// one, so the end mark has to be a number that no member can have.
const uint16_t kNone = 0xFFFF;

// The three bit helpers split a socket number into a 64-bit word and a bit in it: fd 70 is word 70
// / 64 = 1, bit 70 % 64 = 6. They check no range, so fd must already lie in 0 to SI_FD_SETSIZE -
// 1.
bool bit(const SI_FD_SET& s, int fd) { return (s.bits[fd / 64] >> (fd % 64)) & 1u; }
// The cast makes the shift 64 bits wide; a plain int 1 could not reach the upper half of a word.
void setBit(SI_FD_SET& s, int fd) { s.bits[fd / 64] |= (uint64_t)1 << (fd % 64); }
void clrBit(SI_FD_SET& s, int fd) { s.bits[fd / 64] &= ~((uint64_t)1 << (fd % 64)); }
char letter(bool on, char c) { return on ? c : '-'; }

// Borrowed pointers to the six bitmaps of one set, so that the helpers below serve both classes.
// The Int ones hold the interest that Set and Clear maintain, the Res ones what the last wait
// reported. It is built anew for each call by BITMAPS and owns nothing.
struct Bitmaps {
    SI_FD_SET *rdInt, *wrInt, *exInt, *rdRes, *wrRes, *exRes;
};

// Without replace the new events are added to the old ones, with replace they take their place.
// For a member waiting for READ, a call with WRITE gives read and write without replace, but write
// alone with it. READ_PRI is kept in the exception bitmap.
void applyMode(const Bitmaps& b, int fd, SI_UINT8 mode, bool replace) {
    if (replace) {
        if (!(mode & SISEL::READ)) clrBit(*b.rdInt, fd);
        if (!(mode & SISEL::WRITE)) clrBit(*b.wrInt, fd);
        if (!(mode & SISEL::READ_PRI)) clrBit(*b.exInt, fd);
    }
    if (mode & SISEL::READ) setBit(*b.rdInt, fd);
    if (mode & SISEL::WRITE) setBit(*b.wrInt, fd);
    if (mode & SISEL::READ_PRI) setBit(*b.exInt, fd);
}

// Takes away only the events named in mode. A member that loses its last event stays in the set;
// the wait just no longer watches it.
void clearMode(const Bitmaps& b, int fd, SI_UINT8 mode) {
    if (mode & SISEL::READ) clrBit(*b.rdInt, fd);
    if (mode & SISEL::WRITE) clrBit(*b.wrInt, fd);
    if (mode & SISEL::READ_PRI) clrBit(*b.exInt, fd);
}

// Reads the events back from the bitmaps instead of printing the caller's mode, so the trace shows
// the merged state after applyMode or clearMode.
void traceEvents(const char* name, const Bitmaps& b, int fd) {
    SiSelTrc(3, false, __LINE__, "%s: set events of sock %d to: %c%c%c\n", name, fd,
             letter(bit(*b.rdInt, fd), 'r'), letter(bit(*b.exInt, fd), 'p'),
             letter(bit(*b.wrInt, fd), 'w'));
}

// Turns one column of three bitmaps back into SISEL flags. GetMode passes the interest bitmaps,
// statusOf the result bitmaps.
SI_UINT8 modeOf(const SI_FD_SET& r, const SI_FD_SET& w, const SI_FD_SET& e, int fd) {
    SI_UINT8 m = 0;
    if (bit(r, fd)) m |= SISEL::READ;
    if (bit(e, fd)) m |= SISEL::READ_PRI;
    if (bit(w, fd)) m |= SISEL::WRITE;
    return m;
}

/* Status of a member: after a wait that failed on a closed socket only the
 * closed ones are marked; otherwise the result bitmaps. */
SI_UINT8 statusOf(bool invalSock, const Bitmaps& b, int fd) {
    // No result bits are used in this state. The socket is probed on its own, so an open member
    // reports 0 even if it has events pending.
    if (invalSock) {
        SI_SOCK s = {fd, 0, 0, 0};
        return SiPeek(&s, SI_PEEK_RD, 0) == SI_EINVAL_SOCK ? SISEL_INVAL_SOCK_V : 0;
    }
    return modeOf(*b.rdRes, *b.wrRes, *b.exRes, fd);
}

/* Copies interest to result bitmaps and waits; shared by both kinds. */
int waitSelect(const char* name, const Bitmaps& b, unsigned int top, int timeoutMs, SI_UINT8* inval,
               int* ready) {
    // Rounds top up to whole bytes and caps it at the bitmap size. With highest socket 40, top is
    // 41 and (41 + 7) / 8 = 6 bytes are copied, room for 48 bits. Bits beyond that are not
    // refreshed, so top must be greater than the number of every member.
    unsigned int bytes = (top + 7 < SI_FD_SETSIZE_V ? top + 7 : SI_FD_SETSIZE_V) / 8;
    // The wait gets copies because select overwrites the bitmaps it is given; the interest has to
    // survive for the next call.
    memcpy(b.rdRes, b.rdInt, bytes);
    memcpy(b.wrRes, b.wrInt, bytes);
    memcpy(b.exRes, b.exInt, bytes);
    *ready = 0;
    SiSelTrc(3, false, __LINE__, "%s: start select (timeout=%d)\n", name, timeoutMs);
    int rc, err = 0;
    // An interrupted wait is repeated here and never reaches the caller. Each round passes the
    // full timeoutMs again, not the time left.
    do {
        rc = SiSelect((int)top, b.rdRes, b.wrRes, b.exRes, timeoutMs, ready, &err);
    } while (rc == SI_EINTR);
    *inval = rc == SI_EINVAL_SOCK ? 1 : 0;
    // A closed socket does not make the wait fail: the function still returns SI_OK, and the inval
    // flag tells Next and GetStat to look for the closed members.
    if (rc == SI_EINVAL_SOCK) {
        SiSelTrc(1, true, __LINE__, "%s: few sockets already closed\n", name);
        // A count of 0 would look like a timeout to the caller, who would then skip the walk that
        // finds the closed socket.
        if (*ready == 0) {
            SiSelTrc(2, false, __LINE__, "%s: set selFDs to 1 (no timeout)\n", name);
            *ready = 1;
        }
    } else if (rc != SI_OK) {
        char text[256];
        SiSelTrc(1, true, __LINE__, "%s: SiSelect failed (%d-%s)\n", name, err,
                 SiLastErrText(err, text, sizeof text));
        return SI_EINTERN;
    }
    return SI_OK;
}

/* One step of the walk for the member fd. Returns 1 to deliver it with
 * *rc, 0 to go on. */
int walkStep(const char* name, const Bitmaps& b, bool inval, int fd, SI_UINT8* pRead,
             SI_UINT8* pReadPri, SI_UINT8* pWrite, int* rc) {
    bool r = bit(*b.rdRes, fd), w = bit(*b.wrRes, fd), e = bit(*b.exRes, fd);
    if (!r && !w && !e) return 0;
    // An exception event alone is enough to deliver the member, even if the caller passed no
    // pReadPri. Read and write count only if the caller passed the matching flag: a member that is
    // just readable is passed over when pRead is null.
    bool wanted = e;
    if (pRead != nullptr && r) wanted = (*pRead = 1);
    if (pWrite != nullptr && w) wanted = (*pWrite = 1);
    if (pReadPri != nullptr && e) *pReadPri = 1;
    SiSelTrc(3, false, __LINE__, "%s: sock %d selected (revt=%c%c%c%s)\n", name, fd, letter(r, 'r'),
             letter(w, 'w'), letter(e, 'e'), inval ? " cs" : "");
    // After a wait that met a closed socket only closed members are delivered, with SI_EINVAL_SOCK
    // as the result. The open ones are passed over until a later Select succeeds normally.
    if (inval) {
        SI_SOCK s = {fd, 0, 0, 0};
        if (SiPeek(&s, SI_PEEK_RD, 0) == SI_EINVAL_SOCK) {
            SiSelTrc(1, true, __LINE__, "%s: sock %d already closed\n", name, fd);
            *rc = SI_EINVAL_SOCK;
            return 1;
        }
        return 0;
    }
    *rc = SI_OK;
    return wanted ? 1 : 0;
}

// Called once at the start of Next, so that all flags are 0 when the walk ends without a member.
// Each pointer may be null.
void resetFlags(SI_UINT8* a, SI_UINT8* b, SI_UINT8* c) {
    if (a != nullptr) *a = 0;
    if (b != nullptr) *b = 0;
    if (c != nullptr) *c = 0;
}

// Traces and returns SI_EINVAL, so that a caller can report and leave in one statement.
int notMember(const char* name, int fd) {
    SiSelTrc(2, false, __LINE__, "%s: sock %d not member of set\n", name, fd);
    return SI_EINVAL;
}

}  // namespace

/* ======================= SISEL_SELECT ======================= */

#define BITMAPS Bitmaps{&mRdInt, &mWrInt, &mExInt, &mRdRes, &mWrRes, &mExRes}

SISEL_SELECT::SISEL_SELECT() : mCapacity(MAX_SOCKETS) {
    memset(&mRdInt, 0, sizeof mRdInt);
    memset(&mWrInt, 0, sizeof mWrInt);
    memset(&mExInt, 0, sizeof mExInt);
    memset(&mRdRes, 0, sizeof mRdRes);
    memset(&mWrRes, 0, sizeof mWrRes);
    memset(&mExRes, 0, sizeof mExRes);
}

// Frees the element array only; the sockets belong to the caller and are not closed.
SISEL_SELECT::~SISEL_SELECT() { free(mElements); }

// Gatekeeper for the methods that take a socket. The range is tested before the number is used as
// an index into mElements or as a bit number. Set passes member = false, since a number not yet in
// the set is what it adds; the others demand an occupied slot, recognised by a non-null pSocket.
int SISEL_SELECT::check(int* pSocket, const char* name, bool member) {
    if (pSocket == nullptr || mElements == nullptr) return SI_EINVAL;
    int fd = *pSocket;
    if (fd < 0 || (uint32_t)fd >= mElementCount || fd >= SI_FD_SETSIZE_V) {
        SiSelTrc(1, true, __LINE__, "%s: sock %d out of range (0<=x<%u)\n", name, fd, mElementCount);
        return SI_EINVAL;
    }
    if (member && mElements[fd].pSocket == nullptr) return notMember(name, fd);
    return SI_OK;
}

// Starts over with an empty set and may be called again on a used one; earlier members are
// dropped. After SI_EMEMORY there is no element array, and the methods that need one return
// SI_EINVAL.
int SISEL_SELECT::Init(unsigned int max) {
    static const char* const name = "SiSelSInit";
    if (max > MAX_SOCKETS || max > SI_FD_SETSIZE_V) {
        SiSelTrc(1, true, __LINE__, "%s: parameter too big (%u>%u)\n", name, max, MAX_SOCKETS);
        return SI_EINVAL;
    }
    mCount = mHighest = 0;
    mCursor = mHead = kNone;
    mInvalSock = 0;
    // Limits the number of members, not their socket numbers. Init(5) still takes socket 200 if
    // that is below MAX_SOCKETS and the bitmap size, but refuses a sixth member. Init(0) gives a
    // set that refuses every new one.
    mCapacity = max;
    memset(&mRdInt, 0, sizeof mRdInt);
    memset(&mWrInt, 0, sizeof mWrInt);
    memset(&mExInt, 0, sizeof mExInt);
    free(mElements);
    mElementCount = 0;
    // The array is indexed by socket number, so it needs the full size whatever max is.
    unsigned int elements = MAX_SOCKETS;
    // Zeroed slots have a null pSocket, which marks them as free. Their links are 0 rather than
    // kNone and mean nothing until Set fills them.
    mElements = static_cast<SISEL_SEL_EL*>(calloc(elements, sizeof(SISEL_SEL_EL)));
    if (mElements == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to allocate FD_EL[%u]\n", name, elements);
        return SI_EMEMORY;
    }
    mElementCount = elements;
    if (mCb != nullptr) mCb->CreateMsg(elements);
    return SI_OK;
}

// Adds the socket if it is new, then sets its events in either case. For an existing member
// pSocket and pData are not stored again; SetData is the way to change the data.
int SISEL_SELECT::Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    static const char* const name = "SiSelSSet";
    int rc = check(pSocket, name, false);
    if (rc != SI_OK) return rc;
    int fd = *pSocket;
    if (mElements[fd].pSocket == nullptr) {
        if (mCount >= mCapacity) {
            SiSelTrc(1, true, __LINE__, "%s: maximum of sockets reached (%u)\n", name, mCapacity);
            return SI_EINVAL;
        }
        SISEL_SEL_EL& el = mElements[fd];
        el.pSocket = pSocket;
        el.pData = pData;
        // New members go in at the head, so next leads to the older neighbour and prev to the
        // newer one. A member added during a walk is not met until the walk is started again.
        el.next = mHead;
        el.prev = kNone;
        if (mHead != kNone) mElements[mHead].prev = (uint16_t)fd;
        mHead = (uint16_t)fd;
        mCount += 1;
        // Bound for the wait, one above the highest number added so far. Remove does not lower it;
        // that only makes the wait look at more bits than needed.
        if ((unsigned)fd + 1 > mHighest) mHighest = (unsigned)fd + 1;
        SiSelTrc(3, false, __LINE__, "%s: sock %d added to set\n", name, fd);
        if (mCb != nullptr) mCb->AddMsg((unsigned)fd);
    }
    applyMode(BITMAPS, fd, mode, replace != 0);
    traceEvents(name, BITMAPS, fd);
    return SI_OK;
}

int SISEL_SELECT::Clear(int* pSocket, SI_UINT8 mode) {
    static const char* const name = "SiSelSClear";
    int rc = check(pSocket, name, true);
    if (rc != SI_OK) return rc;
    clearMode(BITMAPS, *pSocket, mode);
    traceEvents(name, BITMAPS, *pSocket);
    return SI_OK;
}

// Drops the interest of all members but keeps them in the set. The result bitmaps are left alone,
// so a walk in progress still delivers what the last Select found.
int SISEL_SELECT::ClearSet() {
    memset(&mRdInt, 0, sizeof mRdInt);
    memset(&mWrInt, 0, sizeof mWrInt);
    memset(&mExInt, 0, sizeof mExInt);
    SiSelTrc(3, false, __LINE__, "%s: cleared set\n", "SiSelSClearSet");
    return SI_OK;
}

int SISEL_SELECT::Remove(int* pSocket, SI_UINT8 outsideLoop) {
    static const char* const name = "SiSelSRemove";
    (void)outsideLoop;
    int rc = check(pSocket, name, true);
    if (rc != SI_OK) return rc;
    int fd = *pSocket;
    mCount -= 1;
    if (mCb != nullptr) mCb->RemoveMsg((unsigned)fd);
    SISEL_SEL_EL& el = mElements[fd];
    /* The walk goes on with the next older member (also harmless when no
     * walk is active). */
    if (mCursor == fd) mCursor = el.next;
    if (el.prev != kNone)
        mElements[el.prev].next = el.next;
    else
        mHead = el.next;
    if (el.next != kNone) mElements[el.next].prev = el.prev;
    // The interest bits must go because the wait looks at the bitmaps and not at the member list;
    // it would go on watching a removed socket. Clearing the result bits keeps a later member with
    // the same number from showing old events.
    for (SI_FD_SET* s : {&mRdInt, &mWrInt, &mExInt, &mRdRes, &mWrRes, &mExRes}) clrBit(*s, fd);
    el = SISEL_SEL_EL{nullptr, nullptr, kNone, kNone};
    SiSelTrc(3, false, __LINE__, "%s: removed sock %d\n", name, fd);
    return SI_OK;
}

int SISEL_SELECT::RemoveAll() {
    /* A set without its element array (never initialised, or its set-up
     * failed) holds no member: there is nothing to remove. */
    if (mElements == nullptr) return SI_OK;
    if (mCb != nullptr) mCb->ResetMsg();
    mCount = mHighest = 0;
    mCursor = mHead = kNone;
    mInvalSock = 0;
    ClearSet();
    // Zeroing makes every pSocket null, which is all that check needs to treat the slots as free.
    memset(mElements, 0, mElementCount * sizeof(SISEL_SEL_EL));
    SiSelTrc(3, false, __LINE__, "%s: removed all sockets\n", "SiSelSRemoveAll");
    return SI_OK;
}

// Waits and puts the cursor on the newest member, so Next can follow directly without StartLoop. A
// closed socket still gives SI_OK here and shows up as the result of Next. pSelected is written
// only on success.
int SISEL_SELECT::Select(int timeoutMs, int* pSelected) {
    static const char* const name = "SiSelSSelect";
    if (mElements == nullptr) return SI_EINVAL;
    mCursor = mHead;
    int ready = 0;
    int rc = waitSelect(name, BITMAPS, mHighest, timeoutMs, &mInvalSock, &ready);
    if (rc != SI_OK) return rc;
    if (mCb == nullptr)
        SiSelTrc(2, false, __LINE__, "%s: of %u sockets %u selected\n", name, mCount, (unsigned)ready);
    if (pSelected != nullptr) *pSelected = ready;
    return SI_OK;
}

// Rewinds the walk without waiting again; Next then delivers from the same results once more.
int SISEL_SELECT::StartLoop() {
    mCursor = mHead;
    SiSelTrc(3, false, __LINE__, "%s: iterator reseted\n", "SiSelSStartLoop");
    return SI_OK;
}

// Delivers the next member with an event. The end of the walk is SI_OK with *ppSocket null, so
// callers must test the pointer and not just the result. With SI_EINVAL_SOCK, *ppSocket names the
// closed member.
int SISEL_SELECT::Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
                       void** ppData) {
    static const char* const name = "SiSelSNext";
    if (ppSocket == nullptr) return SI_EINVAL;
    resetFlags(pRead, pReadPri, pWrite);
    while (mElements != nullptr && mCursor != kNone) {
        int fd = mCursor;
        // The cursor moves on before the member is delivered, so the caller may remove that member
        // at once. If the caller removes the one the cursor now stands on, Remove moves it
        // further.
        mCursor = mElements[fd].next;
        int rc = SI_OK;
        if (!walkStep(name, BITMAPS, mInvalSock != 0, fd, pRead, pReadPri, pWrite, &rc)) continue;
        if (mCb != nullptr) mCb->SelectMsg((unsigned)fd);
        *ppSocket = mElements[fd].pSocket;
        if (ppData != nullptr) *ppData = mElements[fd].pData;
        return rc;
    }
    if (mCb == nullptr) SiSelTrc(3, false, __LINE__, "%s: no more selected sockets\n", name);
    *ppSocket = nullptr;
    if (ppData != nullptr) *ppData = nullptr;
    return SI_OK;
}

int SISEL_SELECT::GetMode(int* pSocket, SI_UINT8* pMode) {
    int rc = check(pSocket, "SiSelSGetMode", true);
    if (rc != SI_OK) return rc;
    if (pMode != nullptr) *pMode = modeOf(mRdInt, mWrInt, mExInt, *pSocket);
    return SI_OK;
}

int SISEL_SELECT::GetStat(int* pSocket, SI_UINT8* pStat) {
    int rc = check(pSocket, "SiSelSGetStat", true);
    if (rc != SI_OK) return rc;
    if (pStat != nullptr) *pStat = statusOf(mInvalSock != 0, BITMAPS, *pSocket);
    return SI_OK;
}

// Like GetStat, but also gives back the pointer and data stored when the member was added. That
// pointer can differ from the argument, as only the number behind the argument is used for the
// lookup.
int SISEL_SELECT::GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) {
    int rc = check(pSocket, "SiSelSGetStatEx", true);
    if (rc != SI_OK) return rc;
    if (pStat != nullptr) *pStat = statusOf(mInvalSock != 0, BITMAPS, *pSocket);
    if (ppSocket != nullptr) *ppSocket = mElements[*pSocket].pSocket;
    if (ppData != nullptr) *ppData = mElements[*pSocket].pData;
    return SI_OK;
}

unsigned int SISEL_SELECT::GetMaxEntries() { return mCapacity; }

// Makes the same tests as check, but quietly: a socket outside the set is a normal answer here and
// leaves no trace entry.
int SISEL_SELECT::IsMember(int* pSocket) {
    return pSocket != nullptr && mElements != nullptr && *pSocket >= 0 &&
           (uint32_t)*pSocket < mElementCount && *pSocket < SI_FD_SETSIZE_V &&
           mElements[*pSocket].pSocket != nullptr;
}

int SISEL_SELECT::GetData(int* pSocket, void** ppData) {
    int rc = check(pSocket, "SiSelSGetData", true);
    if (rc != SI_OK) return rc;
    if (ppData != nullptr) *ppData = mElements[*pSocket].pData;
    return SI_OK;
}

int SISEL_SELECT::SetData(int* pSocket, void* pData) {
    int rc = check(pSocket, "SiSelSSetData", true);
    if (rc != SI_OK) return rc;
    mElements[*pSocket].pData = pData;
    return SI_OK;
}

// In this kind the position is the socket number itself; in SISEL_SEL_NT it is a slot in the
// element array.
int SISEL_SELECT::GetSocketPos(int* pSocket, int* pPos) {
    int rc = check(pSocket, "SiSelSGetSocketPos", true);
    if (rc != SI_OK) return rc;
    if (pPos != nullptr) *pPos = *pSocket;
    return SI_OK;
}

int SISEL_SELECT::GetSocketAt(unsigned int pos) { return pos < mElementCount ? (int)pos : -1; }

int SISEL_SELECT::Dump(FILE* f) {
    if (f == nullptr) return SI_EINVAL;
    fprintf(f, "SISELECT set %p\n", (void*)this);
    fprintf(f,
            "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n"
            "socket list   : %d\ninvalid socket: %s\n",
            (int)mCount, (int)mHighest, (int)mCapacity, mCursor == kNone ? -1 : (int)mCursor,
            (int)mHead, mInvalSock ? "TRUE" : "false");
    fprintf(f, "socket list   :\n");
    fprintf(f, "  pos  pSocket  pData    prv nxt | socket   ev  rev");
    if (mCb != nullptr) mCb->PrintMsg(f, -1);
    fprintf(f, "\n");
    // Prints three slots beyond the highest one used, within the array: with mHighest 8 these are
    // slots 0 to 10. Without an array only the heading appears.
    for (unsigned int s = 0; mElements != nullptr && s < mHighest + 3 && s < mElementCount; ++s) {
        const SISEL_SEL_EL& el = mElements[s];
        int fd = (int)s;
        fprintf(f, "%5d: %08x %08x %3d %3d | sock %-3d %c%c%c %c%c%c", fd,
                (unsigned)(uintptr_t)el.pSocket, (unsigned)(uintptr_t)el.pData,
                el.pSocket == nullptr || el.prev == kNone ? -1 : (int)el.prev,
                el.pSocket == nullptr || el.next == kNone ? -1 : (int)el.next, fd,
                letter(bit(mRdInt, fd), 'r'), letter(bit(mWrInt, fd), 'w'), letter(bit(mExInt, fd), 'e'),
                letter(bit(mRdRes, fd), 'r'), letter(bit(mWrRes, fd), 'w'), letter(bit(mExRes, fd), 'e'));
        if (mCb != nullptr) mCb->PrintMsg(f, fd);
        fprintf(f, "\n");
    }
    return SI_OK;
}

/* ======================= SISEL_SEL_NT ======================= */

SISEL_SEL_NT::SISEL_SEL_NT() : mCapacity(MAX_SOCKETS) {
    memset(&mRdInt, 0, sizeof mRdInt);
    memset(&mWrInt, 0, sizeof mWrInt);
    memset(&mExInt, 0, sizeof mExInt);
    memset(&mRdRes, 0, sizeof mRdRes);
    memset(&mWrRes, 0, sizeof mWrRes);
    memset(&mExRes, 0, sizeof mExRes);
}

SISEL_SEL_NT::~SISEL_SEL_NT() {
    // The index goes first, since its keys are the socket fields inside mElements.
    SiSelIndexClose("SiSelN~", &mIndexMemory, &mArea, &mIndex);
    free(mElements);
}

// Same contract as SISEL_SELECT::Init, but the array has one slot per allowed member, because
// slots are not tied to socket numbers. The old index is closed before the array that holds its
// keys is freed.
int SISEL_SEL_NT::Init(unsigned int max) {
    static const char* const name = "SiSelNInit";
    if (max > MAX_SOCKETS || max > SI_FD_SETSIZE_V) {
        SiSelTrc(1, true, __LINE__, "%s: parameter too big (%u>%u)\n", name, max, MAX_SOCKETS);
        return SI_EINVAL;
    }
    SiSelIndexClose(nullptr, &mIndexMemory, &mArea, &mIndex);
    free(mElements);
    mCount = mHighest = mHighestFd = 0;
    // At least two slots are provided, so Init(0) and Init(1) both give a set for two members, and
    // GetMaxEntries then returns 2.
    mCapacity = max < 2 ? 2 : max;
    mCursor = mHead = mFreeHead = nullptr;
    mInvalSock = 0;
    ClearSet();
    mElements = static_cast<FD_EL*>(calloc(mCapacity, sizeof(FD_EL)));
    if (mElements == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to allocate FD_EL[%u]\n", name, mCapacity);
        return SI_EMEMORY;
    }
    int rc = SiSelIndexOpen(name, mCapacity, mElements, &mIndexMemory, &mArea, &mIndex);
    if (rc != SI_OK) return rc;
    if (mCb != nullptr) mCb->CreateMsg(mCapacity);
    return SI_OK;
}

// Looks a member up by the number behind pSocket, not by the address, so any int with that value
// will do. A null pointer or a set without index is reported as not a member, too.
SISEL_SEL_NT::FD_EL* SISEL_SEL_NT::find(int* pSocket, const char* name) {
    int fpos = 0;
    if (pSocket == nullptr || mIndex == nullptr || FiSearch(mIndex, pSocket, &fpos) != FI_OK) {
        notMember(name, pSocket != nullptr ? *pSocket : -1);
        return nullptr;
    }
    return static_cast<FD_EL*>(FiDataOf(mIndex, fpos));
}

// Takes a slot, enters it in the index and only then links it into the member list, so a failed
// insert has just the slot to give back. The caller must have made sure that the socket is not a
// member yet.
int SISEL_SEL_NT::add(int* pSocket, void* pData, FD_EL** out) {
    static const char* const name = "SiSelNAdd";
    int fd = *pSocket;
    if (fd < 0) {
        SiSelTrc(1, true, __LINE__, "%s: sock %d negative\n", name, fd);
        return SI_EINVAL;
    }
    /* The bitmaps hold SI_FD_SETSIZE bits: a larger number would be
     * written outside them. */
    if (fd >= SI_FD_SETSIZE_V || (uint32_t)fd >= MAX_SOCKETS) {
        SiSelTrc(1, true, __LINE__, "%s: sock %d out of range (0<=x<%u)\n", name, fd, MAX_SOCKETS);
        return SI_EINVAL;
    }
    if (mCount >= mCapacity) {
        SiSelTrc(1, true, __LINE__, "%s: maximum of sockets reached (%u)\n", name, mCapacity);
        return SI_EINVAL;
    }
    FD_EL* el;
    bool popped = false;
    // Slots given back by Remove are used first. They are chained through older, the same field
    // that links members, as a slot is never in both lists.
    if (mFreeHead != nullptr) {
        el = mFreeHead;
        mFreeHead = el->older;
        popped = true;
    } else {
        // mHighest equals mCount plus the length of the free list. Here that list is empty, so
        // both must agree and slot mCount is the first unused one. Example: three members, the
        // middle one removed, gives mCount 2 and mHighest 3; the next add takes the free slot and
        // both are 3 again.
        if (mCount != mHighest) {
            SiSelTrc(1, true, __LINE__, "%s: internal status error (%u<>%u)\n", name, mCount, mHighest);
            return SI_EINTERN;
        }
        el = &mElements[mCount];
        mHighest += 1;
    }
    // Has to be set before the insert, because the index is given the address of this field as its
    // key.
    el->socket = fd;
    int rc = FiInsert(mIndex, &el->socket, el, nullptr);
    if (rc != FI_OK) {
        SiSelTrc(1, true, __LINE__, "%s: FiInsert failed (rc=%d)\n", name, rc);
        el->socket = -1;
        // Puts the slot back where it came from, which keeps mHighest equal to mCount plus free
        // slots.
        if (popped) {
            el->older = mFreeHead;
            mFreeHead = el;
        } else {
            mHighest -= 1;
        }
        return SI_EINTERN;
    }
    mCount += 1;
    el->pSocket = pSocket;
    el->pData = pData;
    el->newer = nullptr;
    el->older = mHead;
    if (mHead != nullptr) mHead->newer = el;
    mHead = el;
    *out = el;
    return SI_OK;
}

int SISEL_SEL_NT::Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    static const char* const name = "SiSelNSet";
    if (pSocket == nullptr || mIndex == nullptr) return SI_EINVAL;
    int fpos = 0;
    FD_EL* el;
    // Searched directly rather than through find, which would trace every new socket as not a
    // member.
    if (FiSearch(mIndex, pSocket, &fpos) == FI_OK) {
        el = static_cast<FD_EL*>(FiDataOf(mIndex, fpos));
    } else {
        int rc = add(pSocket, pData, &el);
        if (rc != SI_OK) return rc;
        SiSelTrc(3, false, __LINE__, "%s: sock %d added to set pos %u\n", name, el->socket,
                 (unsigned)pos(el));
        if (mCb != nullptr) mCb->AddMsg((unsigned)pos(el));
        // Bound for the wait, kept apart from mHighest, which counts slots. Sockets 5 and 40 in a
        // new set take slots 0 and 1: mHighest is 2, mHighestFd is 41. Remove leaves this value as
        // it is.
        if ((unsigned)el->socket + 1 > mHighestFd) mHighestFd = (unsigned)el->socket + 1;
    }
    applyMode(BITMAPS, el->socket, mode, replace != 0);
    traceEvents(name, BITMAPS, el->socket);
    return SI_OK;
}

int SISEL_SEL_NT::Clear(int* pSocket, SI_UINT8 mode) {
    static const char* const name = "SiSelNClear";
    FD_EL* el = find(pSocket, name);
    if (el == nullptr) return SI_EINVAL;
    clearMode(BITMAPS, el->socket, mode);
    traceEvents(name, BITMAPS, el->socket);
    return SI_OK;
}

int SISEL_SEL_NT::ClearSet() {
    memset(&mRdInt, 0, sizeof mRdInt);
    memset(&mWrInt, 0, sizeof mWrInt);
    memset(&mExInt, 0, sizeof mExInt);
    SiSelTrc(3, false, __LINE__, "%s: cleared set\n", "SiSelNClearSet");
    return SI_OK;
}

int SISEL_SEL_NT::Remove(int* pSocket, SI_UINT8 outsideLoop) {
    static const char* const name = "SiSelNRemove";
    (void)outsideLoop;
    int fpos = 0;
    if (pSocket == nullptr || mIndex == nullptr || FiSearch(mIndex, pSocket, &fpos) != FI_OK)
        return notMember(name, pSocket != nullptr ? *pSocket : -1);
    FD_EL* el = static_cast<FD_EL*>(FiDataOf(mIndex, fpos));
    // Done before anything else changes, so a failure leaves the member fully in the set. The
    // element itself lives in mElements and stays usable after its index entry is gone.
    int rc = FiRemove(mIndex, fpos);
    if (rc != FI_OK) {
        SiSelTrc(1, true, __LINE__, "%s: FiRemove failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    mCount -= 1;
    unsigned int p = (unsigned)pos(el);
    if (mCb != nullptr) mCb->RemoveMsg(p);
    if (el->newer != nullptr)
        el->newer->older = el->older;
    else
        mHead = el->older;
    if (el->older != nullptr) el->older->newer = el->newer;
    // A walk standing on this member continues with the next older one. This must happen before
    // older is reused as the free list link below.
    if (mCursor == el) mCursor = el->older;
    // Saved because the slot's socket is set to -1 next, while the traces still need the number.
    int fd = el->socket;
    for (SI_FD_SET* s : {&mRdInt, &mWrInt, &mExInt, &mRdRes, &mWrRes, &mExRes}) clrBit(*s, fd);
    el->socket = -1;
    el->pSocket = nullptr;
    el->pData = nullptr;
    el->newer = nullptr;
    // The topmost slot is returned by lowering mHighest, any other by chaining it into the free
    // list. Doing both would let add hand out the same slot twice.
    if (p == mHighest - 1) {
        el->older = nullptr;
        mHighest = p;
    } else {
        el->older = mFreeHead;
        mFreeHead = el;
        SiSelTrc(3, false, __LINE__, "%s: removed sock %d (pos=%u)\n", name, fd, p);
    }
    SiSelTrc(3, false, __LINE__, "%s: removed sock %d\n", name, fd);
    return SI_OK;
}

int SISEL_SEL_NT::RemoveAll() {
    static const char* const name = "SiSelNRemoveAll";
    /* As for the other kinds: without its index the set holds no member. */
    if (mIndex == nullptr) return SI_OK;
    if (mCb != nullptr) mCb->ResetMsg();
    // The slots are not wiped; with mHighest 0 and no free list, add starts again at slot 0 and
    // overwrites them.
    mCount = mHighest = mHighestFd = 0;
    mCursor = mHead = mFreeHead = nullptr;
    mInvalSock = 0;
    ClearSet();
    int rc = SiSelIndexReopen(name, mArea, mElements, &mIndex);
    if (rc != SI_OK) return rc;
    SiSelTrc(3, false, __LINE__, "%s: removed all sockets\n", name);
    return SI_OK;
}

int SISEL_SEL_NT::Select(int timeoutMs, int* pSelected) {
    static const char* const name = "SiSelNSelect";
    if (mIndex == nullptr) return SI_EINVAL;
    mCursor = mHead;
    int ready = 0;
    // The bound is the highest socket number plus 1, not mHighest: a single member with socket 40
    // uses one slot but needs 41 bits.
    int rc = waitSelect(name, BITMAPS, mHighestFd, timeoutMs, &mInvalSock, &ready);
    if (rc != SI_OK) return rc;
    if (mCb == nullptr)
        SiSelTrc(2, false, __LINE__, "%s: of %u sockets %u selected\n", name, mCount, (unsigned)ready);
    if (pSelected != nullptr) *pSelected = ready;
    return SI_OK;
}

int SISEL_SEL_NT::StartLoop() {
    mCursor = mHead;
    SiSelTrc(3, false, __LINE__, "%s: iterator reseted\n", "SiSelNStartLoop");
    return SI_OK;
}

// Follows the same rules as SISEL_SELECT::Next, with element pointers in place of socket numbers
// as the cursor. The callback gets the slot position, not the socket number.
int SISEL_SEL_NT::Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
                       void** ppData) {
    static const char* const name = "SiSelNNext";
    if (ppSocket == nullptr) return SI_EINVAL;
    resetFlags(pRead, pReadPri, pWrite);
    while (mCursor != nullptr) {
        FD_EL* el = mCursor;
        mCursor = el->older;
        int rc = SI_OK;
        if (!walkStep(name, BITMAPS, mInvalSock != 0, el->socket, pRead, pReadPri, pWrite, &rc))
            continue;
        if (mCb != nullptr) mCb->SelectMsg((unsigned)pos(el));
        *ppSocket = el->pSocket;
        if (ppData != nullptr) *ppData = el->pData;
        return rc;
    }
    if (mCb == nullptr) SiSelTrc(3, false, __LINE__, "%s: no more selected sockets\n", name);
    *ppSocket = nullptr;
    if (ppData != nullptr) *ppData = nullptr;
    return SI_OK;
}

int SISEL_SEL_NT::GetMode(int* pSocket, SI_UINT8* pMode) {
    FD_EL* el = find(pSocket, "SiSelNGetMode");
    if (el == nullptr) return SI_EINVAL;
    if (pMode != nullptr) *pMode = modeOf(mRdInt, mWrInt, mExInt, el->socket);
    return SI_OK;
}

int SISEL_SEL_NT::GetStat(int* pSocket, SI_UINT8* pStat) {
    FD_EL* el = find(pSocket, "SiSelNGetStat");
    if (el == nullptr) return SI_EINVAL;
    if (pStat != nullptr) *pStat = statusOf(mInvalSock != 0, BITMAPS, el->socket);
    return SI_OK;
}

int SISEL_SEL_NT::GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) {
    FD_EL* el = find(pSocket, "SiSelNGetStatEx");
    if (el == nullptr) return SI_EINVAL;
    if (pStat != nullptr) *pStat = statusOf(mInvalSock != 0, BITMAPS, el->socket);
    if (ppSocket != nullptr) *ppSocket = el->pSocket;
    if (ppData != nullptr) *ppData = el->pData;
    return SI_OK;
}

unsigned int SISEL_SEL_NT::GetMaxEntries() { return mCapacity; }

int SISEL_SEL_NT::IsMember(int* pSocket) {
    return pSocket != nullptr && mIndex != nullptr && FiSearch(mIndex, pSocket, nullptr) == FI_OK;
}

int SISEL_SEL_NT::GetData(int* pSocket, void** ppData) {
    FD_EL* el = find(pSocket, "SiSelNGetData");
    if (el == nullptr) return SI_EINVAL;
    if (ppData != nullptr) *ppData = el->pData;
    return SI_OK;
}

int SISEL_SEL_NT::SetData(int* pSocket, void* pData) {
    FD_EL* el = find(pSocket, "SiSelNGetData");
    if (el == nullptr) return SI_EINVAL;
    el->pData = pData;
    return SI_OK;
}

// The position is the slot in mElements. It stays the same while the socket is a member, but may
// go to another socket after Remove.
int SISEL_SEL_NT::GetSocketPos(int* pSocket, int* pPos) {
    FD_EL* el = find(pSocket, "SiSelNGetSocketPos");
    if (el == nullptr) return SI_EINVAL;
    if (pPos != nullptr) *pPos = pos(el);
    return SI_OK;
}

// Slots below mHighest that are on the free list hold -1, so a gap and a position past the end
// give the same answer.
int SISEL_SEL_NT::GetSocketAt(unsigned int p) { return p < mHighest ? mElements[p].socket : -1; }

int SISEL_SEL_NT::Dump(FILE* f) {
    if (f == nullptr) return SI_EINVAL;
    // Turns an element pointer into its slot number for printing: -1 for null, -99 for a pointer
    // outside the array, which makes a damaged link visible.
    auto at = [&](const FD_EL* e) {
        if (e == nullptr) return -1;
        long d = e - mElements;
        return (d >= 0 && d < (long)mCapacity) ? (int)d : -99;
    };
    fprintf(f, "SISELNT set %p\n", (void*)this);
    fprintf(f,
            "sockets in set: %d\nhighest pos +1: %d\nhighest fd  +1: %d\nmax entries   : %d\n"
            "event pos     : %d\nsocket list   : %d\nfree list     : %d\ninvalid socket: %s\n",
            (int)mCount, (int)mHighest, (int)mHighestFd, (int)mCapacity, at(mCursor), at(mHead),
            at(mFreeHead), mInvalSock ? "TRUE" : "false");
    fprintf(f, "socket list   :\n");
    fprintf(f, "  pos  pSocket  pData    prv nxt FI  | socket     ev  rev");
    if (mCb != nullptr) mCb->PrintMsg(f, -1);
    fprintf(f, "\n");
    for (unsigned int p = 0; mElements != nullptr && p < mHighest + 3 && p < mCapacity; ++p) {
        const FD_EL& el = mElements[p];
        int fd = el.socket;
        // Slot that the index gives for this row's socket, or -1 if it has none. For a member it
        // must equal the row number; anything else means that index and array disagree.
        int fiPos = -1, fpos = 0;
        if (mIndex != nullptr && fd >= 0 && FiSearch(mIndex, &fd, &fpos) == FI_OK)
            fiPos = pos(static_cast<FD_EL*>(FiDataOf(mIndex, fpos)));
        // Free slots hold socket -1, which must not be used as a bit number; their events are
        // printed as dashes.
        bool in = fd >= 0 && fd < SI_FD_SETSIZE_V;
        fprintf(f, "%5d: %08x %08x %3d %3d %3d | sock %-5d %c%c%c %c%c%c", (int)p,
                (unsigned)(uintptr_t)el.pSocket, (unsigned)(uintptr_t)el.pData, at(el.newer),
                at(el.older), fiPos, fd, letter(in && bit(mRdInt, fd), 'r'),
                letter(in && bit(mWrInt, fd), 'w'), letter(in && bit(mExInt, fd), 'e'),
                letter(in && bit(mRdRes, fd), 'r'), letter(in && bit(mWrRes, fd), 'w'),
                letter(in && bit(mExRes, fd), 'e'));
        if (mCb != nullptr) mCb->PrintMsg(f, (int)p);
        fprintf(f, "\n");
    }
    return SI_OK;
}
