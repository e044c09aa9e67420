/* Poll select set: members in a dense poll array handed to one poll call,
 * a keyed index from socket number to array position, a free list of
 * released positions and compaction of a sparse array. */
#include <stdlib.h>
#include <string.h>

#include <new>

#include "sixxseli.h"

namespace {

// Keeps sockets in an array that poll can take directly, with caller data in a parallel array and
// an index that turns a socket number into a position. Set and Remove change the array, Select
// fills in its results, and Next reads them from the cursor onward; the getters look up one member
// through find. Positions below mHighest are either members or on the free list, so mHighest
// equals mCount plus the free entries. Init must succeed before sockets can be added, and a
// removal that compacts the array ends a running walk.
const unsigned int kMaxPoll = 32768;
// Bounds the retries in Select: one call plus 4999 repeats make at most 5000 polls that end in
// SI_ETIMEOUT.
const int kPollLoopLimit = 5000;

// Other bits, such as SOCK_ERROR, are dropped; poll reports errors without being asked. Mode 3
// becomes SI_POLLIN | SI_POLLOUT.
int16_t modeToEvents(SI_UINT8 mode) {
    int16_t ev = 0;
    if (mode & SISEL::READ) ev |= SI_POLLIN;
    if (mode & SISEL::READ_PRI) ev |= SI_POLLPRI;
    if (mode & SISEL::WRITE) ev |= SI_POLLOUT;
    return ev;
}

// On events this undoes modeToEvents; on revents it adds the error bits. Hang-up and error both
// become SOCK_ERROR, so a status cannot tell them apart.
SI_UINT8 eventsToMode(int16_t ev) {
    SI_UINT8 m = 0;
    if (ev & SI_POLLIN) m |= SISEL::READ;
    if (ev & SI_POLLPRI) m |= SISEL::READ_PRI;
    if (ev & SI_POLLOUT) m |= SISEL::WRITE;
    if (ev & SI_POLLNVAL) m |= SISEL_INVAL_SOCK_V;
    if (ev & (SI_POLLHUP | SI_POLLERR)) m |= SISEL::SOCK_ERROR;
    return m;
}

char ch(int16_t ev, int16_t bit, char c) { return (ev & bit) ? c : '-'; }

}  // namespace

// SISEL_NO_WALK is 32768, equal to the largest capacity, so the test p < mHighest in Next fails
// for it at every size Init accepts.
SISEL_POLL::SISEL_POLL() : mCapacity(kMaxPoll), mCursor(SISEL_NO_WALK) {}

SISEL_POLL::~SISEL_POLL() {
    SiSelIndexClose("SiSelP~", &mIndexMemory, &mArea, &mIndex);
    free(mPollArray);
    free(mElements);
}

int SISEL_POLL::Init(unsigned int max) {
    static const char* const name = "SiSelPInit";
    if (max > kMaxPoll) {
        SiSelTrc(1, true, __LINE__, "%s: parameter too big (%u>%u)\n", name, max, kMaxPoll);
        return SI_EINVAL;
    }
    /* A second Init starts over with fresh storage. */
    SiSelIndexClose(nullptr, &mIndexMemory, &mArea, &mIndex);
    free(mPollArray);
    free(mElements);
    // Cleared at once, because if the next allocation fails the destructor would otherwise free
    // the old block a second time.
    mElements = nullptr;
    mCount = mHighest = 0;
    mCursor = SISEL_NO_WALK;
    mFreeHead = nullptr;
    // Capacity is never below 2, so 0 and 1 both give a set for two sockets.
    mCapacity = max < 2 ? 2 : max;
    mPollArray = static_cast<SI_POLL_FD*>(calloc(mCapacity, sizeof(SI_POLL_FD)));
    if (mPollArray == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to allocate SI_POLL_FD[%u]\n", name, mCapacity);
        return SI_EMEMORY;
    }
    mElements = static_cast<FD_EL*>(calloc(mCapacity, sizeof(FD_EL)));
    if (mElements == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to allocate FD_EL[%u]\n", name, mCapacity);
        return SI_EMEMORY;
    }
    // The poll entries themselves are the indexed records, with fd as the key. If this fails
    // mIndex stays null, and Set and find then refuse to work.
    int rc = SiSelIndexOpen(name, mCapacity, mPollArray, &mIndexMemory, &mArea, &mIndex);
    if (rc != SI_OK) return rc;
    if (mCb != nullptr) mCb->CreateMsg(mCapacity);
    return SI_OK;
}

// fpos is a place in the index, not in the array. The array position comes from the record behind
// it: a record at mPollArray + 5 gives 5. A miss is not traced as an error, and *pos is left
// unset.
int SISEL_POLL::find(int* pSocket, const char* name, unsigned int* pos) {
    int fpos = 0;
    if (mIndex == nullptr || pSocket == nullptr || FiSearch(mIndex, pSocket, &fpos) != FI_OK) {
        SiSelTrc(2, false, __LINE__, "%s: sock %d not member of set\n", name,
                 pSocket != nullptr ? *pSocket : -1);
        return SI_EINVAL;
    }
    *pos = (unsigned int)(static_cast<SI_POLL_FD*>(FiKeyOf(mIndex, fpos)) - mPollArray);
    return SI_OK;
}

// Takes the most recently released position if there is one, else the one after the last. The
// entry starts without events, which Set then fills in.
int SISEL_POLL::add(int* pSocket, void* pData, unsigned int* pos) {
    static const char* const name = "SiSelPAdd";
    if (*pSocket < 0) {
        SiSelTrc(1, true, __LINE__, "%s: sock %d negative\n", name, *pSocket);
        return SI_EINVAL;
    }
    if (mCount >= mCapacity) {
        SiSelTrc(1, true, __LINE__, "%s: maximum of sockets reached (%u)\n", name, mCapacity);
        return SI_EINVAL;
    }
    unsigned int p;
    FD_EL* popped = nullptr;
    if (mFreeHead != nullptr) {
        popped = mFreeHead;
        p = (unsigned int)(popped - mElements);
        mFreeHead = popped->next;
    } else {
        // With an empty free list there can be no holes, so count and end must agree; otherwise
        // the bookkeeping is damaged and nothing is added.
        if (mCount != mHighest) {
            SiSelTrc(1, true, __LINE__, "%s: internal status error (%u<>%u)\n", name, mCount, mHighest);
            return SI_EINTERN;
        }
        p = mCount;
        mHighest = mCount + 1;
    }
    mPollArray[p].fd = *pSocket;
    mPollArray[p].events = 0;
    mPollArray[p].revents = 0;
    int rc = FiInsert(mIndex, &mPollArray[p].fd, &mPollArray[p], nullptr);
    if (rc != FI_OK) {
        SiSelTrc(1, true, __LINE__, "%s: FiInsert failed (rc=%d)\n", name, rc);
        /* Give the position back so that the set stays consistent. */
        mPollArray[p].fd = -1;
        if (popped != nullptr) {
            popped->next = mFreeHead;
            mFreeHead = popped;
        } else {
            mHighest = p;
        }
        return SI_EINTERN;
    }
    mCount += 1;
    mElements[p].pSocket = pSocket;
    mElements[p].pData = pData;
    mElements[p].next = nullptr;
    *pos = p;
    return SI_OK;
}

int SISEL_POLL::Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    static const char* const name = "SiSelPSet";
    if (pSocket == nullptr || mIndex == nullptr) return SI_EINVAL;
    unsigned int pos;
    int fpos = 0;
    // A miss here is the normal way to add a socket. For a socket already in the set, pSocket and
    // pData are not stored again; SetData changes the data.
    if (FiSearch(mIndex, pSocket, &fpos) == FI_OK) {
        pos = (unsigned int)(static_cast<SI_POLL_FD*>(FiKeyOf(mIndex, fpos)) - mPollArray);
    } else {
        int rc = add(pSocket, pData, &pos);
        if (rc != SI_OK) return rc;
        SiSelTrc(3, false, __LINE__, "%s: sock %d added to set pos %u\n", name, *pSocket, pos);
        if (mCb != nullptr) mCb->AddMsg(pos);
    }
    // With events at SI_POLLIN, WRITE gives SI_POLLIN | SI_POLLOUT when replace is 0 and
    // SI_POLLOUT alone when it is 1. Replacing with mode 0 leaves a member without interest, for
    // which poll still reports errors.
    if (replace) mPollArray[pos].events = 0;
    mPollArray[pos].events |= modeToEvents(mode);
    int16_t ev = mPollArray[pos].events;
    SiSelTrc(3, false, __LINE__, "%s: set events of sock %d to: %c%c%c\n", name, *pSocket,
             ch(ev, SI_POLLIN, 'r'), ch(ev, SI_POLLPRI, 'p'), ch(ev, SI_POLLOUT, 'w'));
    return SI_OK;
}

int SISEL_POLL::Clear(int* pSocket, SI_UINT8 mode) {
    static const char* const name = "SiSelPClear";
    unsigned int pos;
    int rc = find(pSocket, name, &pos);
    if (rc != SI_OK) return rc;
    // The complement is an int, hence the cast back to 16 bits. A member that loses its last bit
    // stays in the set.
    mPollArray[pos].events &= (int16_t)~modeToEvents(mode);
    int16_t ev = mPollArray[pos].events;
    SiSelTrc(3, false, __LINE__, "%s: set events of sock %d to: %c%c%c\n", name, *pSocket,
             ch(ev, SI_POLLIN, 'r'), ch(ev, SI_POLLPRI, 'p'), ch(ev, SI_POLLOUT, 'w'));
    return SI_OK;
}

int SISEL_POLL::ClearSet() {
    for (unsigned int i = 0; i < mHighest; ++i) mPollArray[i].events = 0;
    SiSelTrc(3, false, __LINE__, "%s: cleared set\n", "SiSelPClearSet");
    return SI_OK;
}

int SISEL_POLL::Remove(int* pSocket, SI_UINT8 outsideLoop) {
    static const char* const name = "SiSelPRemove";
    unsigned int pos;
    int rc = find(pSocket, name, &pos);
    if (rc != SI_OK) return rc;
    int fpos = 0;
    // Searched again because find returns the array position, while FiRemove needs the index
    // position.
    FiSearch(mIndex, pSocket, &fpos);
    rc = FiRemove(mIndex, fpos);
    if (rc != FI_OK) {
        SiSelTrc(1, true, __LINE__, "%s: FiRemove failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    mCount -= 1;
    // Sent while the entry still holds its socket number, so the owner can still ask for it by
    // position.
    if (mCb != nullptr) mCb->RemoveMsg(pos);
    int sock = *pSocket;
    // poll skips entries with a negative descriptor, so a hole may stay in the array handed to it.
    mPollArray[pos].fd = -1;
    mPollArray[pos].events = 0;
    mPollArray[pos].revents = 0;
    mElements[pos].pSocket = nullptr;
    mElements[pos].pData = nullptr;
    // The last position is given up by lowering mHighest and stays out of the free list, which
    // must not hold a position at or above mHighest.
    if (pos == mHighest - 1) {
        mHighest = pos;
        SiSelTrc(3, false, __LINE__, "%s: removed last sock %d (pos=%u)\n", name, sock, pos);
        return SI_OK;
    }
    SiSelTrc(3, false, __LINE__, "%s: removed sock %d (pos=%u)\n", name, sock, pos);
    // Compaction waits until more than half of the positions are holes: with mHighest 10, 4
    // remaining members trigger it (10 > 8), 5 do not. Otherwise, or during a walk, the hole joins
    // the free list and no member moves.
    if (outsideLoop && mHighest > 2 * mCount) {
        optimize();
    } else {
        mElements[pos].next = mFreeHead;
        mFreeHead = &mElements[pos];
    }
    return SI_OK;
}

// Closes in from both ends: front stops at a hole, back at a member, and that member moves down.
// With members at 0 and 4 and mHighest 5, entry 4 moves to 1, the ends then meet at 2, and
// mHighest becomes 2.
int SISEL_POLL::optimize() {
    static const char* const name = "SiSelPOptimizeSet";
    SiSelTrc(2, false, __LINE__, "%s: optimizing select set (%u<<%u)\n", name, mCount, mHighest);
    mCursor = SISEL_NO_WALK;
    int rc = SI_OK;
    unsigned int front = 0;
    unsigned int back = mHighest == 0 ? 0 : mHighest - 1;
    for (;;) {
        while (front < back && mElements[front].pSocket != nullptr) ++front;
        if (front >= back) break;
        while (back > front && mElements[back].pSocket == nullptr) --back;
        if (back <= front) break;
        if (mCb != nullptr) mCb->MoveMsg(back, front);
        mElements[front] = mElements[back];
        mPollArray[front] = mPollArray[back];
        int fpos = 0;
        // Both entries now carry the same number, so the old index entry is removed before the new
        // position is inserted under that key.
        if (FiSearch(mIndex, &mPollArray[back].fd, &fpos) != FI_OK) {
            SiSelTrc(1, true, __LINE__, "%s: sock %d not member of set\n", name, mPollArray[back].fd);
            rc = SI_EINTERN;
            break;
        }
        int frc = FiRemove(mIndex, fpos);
        if (frc != FI_OK) {
            SiSelTrc(1, true, __LINE__, "%s: FiRemove failed (rc=%d)\n", name, frc);
            rc = SI_EINTERN;
            break;
        }
        frc = FiInsert(mIndex, &mPollArray[front].fd, &mPollArray[front], nullptr);
        if (frc != FI_OK) {
            SiSelTrc(1, true, __LINE__, "%s: FiInsert failed (rc=%d)\n", name, frc);
            rc = SI_EINTERN;
            break;
        }
        SiSelTrc(3, false, __LINE__, "%s: moving entry %u to %u\n", name, back, front);
        mElements[back].pSocket = nullptr;
        mElements[back].pData = nullptr;
        mPollArray[back].fd = -1;
        mPollArray[back].events = mPollArray[back].revents = 0;
        ++front;
        --back;
    }
    // The ends may meet on a hole or on a member. With members at 1 and 2 of 5 positions, 2 moves
    // to 0 and both ends stop at member 1, so mCount 2 is front + 1.
    if (rc == SI_OK && mCount != front && mCount != front + 1)
        SiSelTrc(1, true, __LINE__, "%s: internal status error (%u-%u-%u)\n", name, front, back, mCount);
    mHighest = mCount;
    mFreeHead = nullptr;
    return rc;
}

int SISEL_POLL::RemoveAll() {
    static const char* const name = "SiSelPRemoveAll";
    /* A set without its index (never initialised, or its set-up failed)
     * holds no member: there is nothing to remove. */
    if (mIndex == nullptr) return SI_OK;
    if (mCb != nullptr) mCb->ResetMsg();
    // Reset before the index is reopened, so a failure there still leaves an empty set. Old
    // entries stay in the arrays until add overwrites them.
    mCount = mHighest = 0;
    mCursor = SISEL_NO_WALK;
    mFreeHead = nullptr;
    int rc = SiSelIndexReopen(name, mArea, mPollArray, &mIndex);
    if (rc != SI_OK) return rc;
    SiSelTrc(3, false, __LINE__, "%s: removed all sockets\n", name);
    return SI_OK;
}

int SISEL_POLL::Select(int timeoutMs, int* pSelected) {
    static const char* const name = "SiSelPSelect";
    if (mPollArray == nullptr) return SI_EINVAL;
    // Rewinding here lets Next follow directly, without StartLoop.
    mCursor = 0;
    SiSelTrc(3, false, __LINE__, "%s: start select (timeout=%d)\n", name, timeoutMs);
    int ready = 0, err = 0, loops = 0, rc;
    for (;;) {
        // The range up to mHighest is passed with its holes. An interrupted call is repeated
        // without being counted; SI_ETIMEOUT is repeated up to the limit, and if it persists it is
        // handled as a failure below.
        rc = SiPoll(mPollArray, mHighest, timeoutMs, &ready, &err);
        if (rc == SI_EINTR) continue;
        if (rc == SI_ETIMEOUT && loops < kPollLoopLimit - 1) {
            ++loops;
            continue;
        }
        break;
    }
    if (loops != 0 || rc == SI_ETIMEOUT)
        SiSelTrc(1, true, __LINE__, "%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", name,
                 loops, kPollLoopLimit);
    if (rc != SI_OK) {
        char text[256];
        SiSelTrc(1, true, __LINE__, "%s: SiPoll failed (%d-%s)\n", name, err,
                 SiLastErrText(err, text, sizeof text));
        return SI_EINTERN;
    }
    if (mCb == nullptr)
        SiSelTrc(2, false, __LINE__, "%s: of %u sockets %u selected\n", name, mCount, (unsigned)ready);
    if (pSelected != nullptr) *pSelected = ready;
    return SI_OK;
}

// Walks the results of the last Select again; no new poll is made.
int SISEL_POLL::StartLoop() {
    mCursor = 0;
    SiSelTrc(3, false, __LINE__, "%s: iterator reseted\n", "SiSelPStartLoop");
    return SI_OK;
}

// Hands out one member with results per call, in position order. An invalid descriptor, a hang-up
// or an error, tested in that order, is returned as a code with *ppSocket set and the ready flags
// untouched.
int SISEL_POLL::Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
                     void** ppData) {
    static const char* const name = "SiSelPNext";
    if (ppSocket == nullptr) return SI_EINVAL;
    *ppSocket = nullptr;
    if (ppData != nullptr) *ppData = nullptr;
    for (unsigned int p = mCursor; p < mHighest; ++p) {
        int16_t rev = mPollArray[p].revents;
        if (rev == 0) continue;
        *ppSocket = mElements[p].pSocket;
        if (ppData != nullptr) *ppData = mElements[p].pData;
        // Advanced before any return, so after an error code the next call goes on with the
        // following member.
        mCursor = p + 1;
        if (mCb != nullptr) mCb->SelectMsg(p);
        int sock = mPollArray[p].fd;
        if (rev & SI_POLLNVAL) {
            SiSelTrc(1, true, __LINE__, "%s: sock %d already closed\n", name, sock);
            return SI_EINVAL_SOCK;
        }
        if (rev & SI_POLLHUP) {
            SiSelTrc(2, false, __LINE__, "%s: a hang up occurred in sock %d\n", name, sock);
            return SI_EINVAL;
        }
        if (rev & SI_POLLERR) {
            SiSelTrc(2, false, __LINE__, "%s: an error occurred in sock %d\n", name, sock);
            return SI_EINTERN;
        }
        // Only kinds with a non-null flag pointer count. A member that is just readable is passed
        // over when pRead is null, and the socket and data outputs are cleared again before the
        // search goes on.
        bool wanted = false;
        auto flag = [&](SI_UINT8* out, int16_t bit) {
            if (out == nullptr) return;
            *out = (rev & bit) ? 1 : 0;
            wanted = wanted || *out;
        };
        flag(pRead, SI_POLLIN);
        flag(pReadPri, SI_POLLPRI);
        flag(pWrite, SI_POLLOUT);
        SiSelTrc(3, false, __LINE__, "%s: sock %d selected (pos=%u; revt=%c%c%c)\n", name, sock, p,
                 ch(rev, SI_POLLIN, 'r'), ch(rev, SI_POLLPRI, 'p'), ch(rev, SI_POLLOUT, 'w'));
        if (wanted) return SI_OK;
        *ppSocket = nullptr;
        if (ppData != nullptr) *ppData = nullptr;
    }
    if (mCb == nullptr)
        SiSelTrc(3, false, __LINE__, "%s: no more selected sockets (pos=%u)\n", name, mHighest);
    // Further calls keep reporting the end until Select or StartLoop rewinds.
    mCursor = SISEL_NO_WALK;
    return SI_OK;
}

int SISEL_POLL::GetMode(int* pSocket, SI_UINT8* pMode) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetMode", &pos);
    if (rc != SI_OK) return rc;
    if (pMode != nullptr) *pMode = eventsToMode(mPollArray[pos].events);
    return SI_OK;
}

// Answers from the last Select; 0 for a member added since, as add clears revents.
int SISEL_POLL::GetStat(int* pSocket, SI_UINT8* pStat) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetStat", &pos);
    if (rc != SI_OK) return rc;
    if (pStat != nullptr) *pStat = eventsToMode(mPollArray[pos].revents);
    return SI_OK;
}

// *ppSocket receives the pointer stored when the socket was added, which can differ from pSocket
// although the number is the same.
int SISEL_POLL::GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetStatEx", &pos);
    if (rc != SI_OK) return rc;
    if (pStat != nullptr) *pStat = eventsToMode(mPollArray[pos].revents);
    if (ppSocket != nullptr) *ppSocket = mElements[pos].pSocket;
    if (ppData != nullptr) *ppData = mElements[pos].pData;
    return SI_OK;
}

unsigned int SISEL_POLL::GetMaxEntries() { return mCapacity; }

// Asks the index directly, so unlike find a miss leaves no trace line.
int SISEL_POLL::IsMember(int* pSocket) {
    return mIndex != nullptr && pSocket != nullptr && FiSearch(mIndex, pSocket, nullptr) == FI_OK;
}

int SISEL_POLL::GetData(int* pSocket, void** ppData) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetData", &pos);
    if (rc != SI_OK) return rc;
    if (ppData != nullptr) *ppData = mElements[pos].pData;
    return SI_OK;
}

int SISEL_POLL::SetData(int* pSocket, void* pData) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetData", &pos);
    if (rc != SI_OK) return rc;
    mElements[pos].pData = pData;
    return SI_OK;
}

int SISEL_POLL::GetSocketPos(int* pSocket, int* pPos) {
    unsigned int pos;
    int rc = find(pSocket, "SiSelPGetSocketPos", &pos);
    if (rc != SI_OK) return rc;
    if (pPos != nullptr) *pPos = (int)pos;
    return SI_OK;
}

// A released position also gives -1, since Remove stores that in fd.
int SISEL_POLL::GetSocketAt(unsigned int pos) {
    return pos < mHighest ? mPollArray[pos].fd : -1;
}

int SISEL_POLL::Dump(FILE* f) {
    if (f == nullptr) return SI_EINVAL;
    fprintf(f, "SIPOLL set %p\n", (void*)this);
    fprintf(f, "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n",
            (int)mCount, (int)mHighest, (int)mCapacity, (int)mCursor);
    fprintf(f, "socket list   :\n");
    fprintf(f, "  pos  pSocket  pData    nxt FI  | socket   events   revents    ");
    if (mCb != nullptr) mCb->PrintMsg(f, -1);
    fprintf(f, "\n");
    for (unsigned int p = 0; mPollArray != nullptr && p < mHighest + 3 && p < mCapacity; ++p) {
        const FD_EL& el = mElements[p];
        // In this column -1 means no next entry and -99 a pointer outside the element array.
        int nxt = -1;
        if (el.next != nullptr) {
            long d = el.next - mElements;
            nxt = (d >= 0 && d < (long)mCapacity) ? (int)d : -99;
        }
        // For a member the FI column should repeat the position; -1 means the index does not hold
        // the number.
        int fiPos = -1, fpos = 0;
        if (mIndex != nullptr && FiSearch(mIndex, &mPollArray[p].fd, &fpos) == FI_OK)
            fiPos = (int)(static_cast<SI_POLL_FD*>(FiKeyOf(mIndex, fpos)) - mPollArray);
        int16_t ev = mPollArray[p].events, rev = mPollArray[p].revents;
        fprintf(f, "%5d: %08x %08x %3d %3d | sock %-3d %2d (%c%c%c) %2d (%c%c%c%c%c%c)", (int)p,
                (unsigned)(uintptr_t)el.pSocket, (unsigned)(uintptr_t)el.pData, nxt, fiPos,
                mPollArray[p].fd, ev, ch(ev, SI_POLLIN, 'i'), ch(ev, SI_POLLPRI, 'p'),
                ch(ev, SI_POLLOUT, 'o'), rev, ch(rev, SI_POLLIN, 'i'), ch(rev, SI_POLLPRI, 'p'),
                ch(rev, SI_POLLOUT, 'o'), ch(rev, SI_POLLERR, 'E'), ch(rev, SI_POLLHUP, 'H'),
                ch(rev, SI_POLLNVAL, 'N'));
        if (mCb != nullptr) mCb->PrintMsg(f, (int)p);
        fprintf(f, "\n");
    }
    fprintf(f, "free list     : ");
    if (mFreeHead == nullptr) {
        fprintf(f, "empty\n");
    } else {
        // Printed in the order in which add will reuse the positions.
        for (FD_EL* e = mFreeHead; e != nullptr; e = e->next) fprintf(f, ">%d", (int)(e - mElements));
        fprintf(f, "\n");
    }
    return SI_OK;
}
