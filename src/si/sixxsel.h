/* Socket select sets: a container of sockets, each with an interest mode
 * and a caller data pointer, over which one wait (poll or select) is made
 * and whose ready members are then walked one by one. The abstract
 * interface, its extension with position callbacks, the facade that owns
 * one implementation, the poll-based and the two select-based
 * implementations, and a procedural front-end. */
#ifndef SIXXSEL_H
#define SIXXSEL_H

#include <stdint.h>
#include <stdio.h>

#include "fi.h"
#include "sixx.h"

/* Declares sets of sockets that are waited on together and then walked. A caller goes through
   SISEL_IMPL or the SiSel functions, which pass calls on to one SISEL_SPEC object; that object
   stores the members and can tell an owner, through CB_FUNCS, where they lie. The order of use is
   Init, Set for the sockets, Select, then Next until it hands back a null socket. Sockets are
   passed as int pointers: in the poll set the number finds the member, and the stored pointer is
   what a walk gives back. */
typedef unsigned char SI_UINT8;

/* Writable copies of the mode bytes and the select-set limits. */
extern "C" {
/* The poll set works with the SISEL constants and SISEL_INVAL_SOCK_V, so it does not follow a
   change made to these variables. */
extern SI_UINT8 SISEL_READ, SISEL_READ_PRI, SISEL_WRITE, SISEL_INVAL_SOCK, SISEL_SOCK_ERROR;
}
/* A status bit: the poll set reports it for a descriptor that poll found invalid and ignores it in
   a mode passed to Set. */
#define SISEL_INVAL_SOCK_V 0x40

class SISEL {
 public:
    /* Separate bits that can be joined, for example READ | WRITE = 3. SOCK_ERROR belongs to a
       status; the poll set ignores it in a requested mode. */
    static const SI_UINT8 READ;
    static const SI_UINT8 WRITE;
    static const SI_UINT8 READ_PRI;
    static const SI_UINT8 SOCK_ERROR;

    virtual int Init(unsigned int maxSockets) = 0;
    /* The poll set keeps pSocket itself, not a copy of the number alone, so the int must live as
       long as the membership. */
    virtual int Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) = 0;
    virtual int Clear(int* pSocket, SI_UINT8 mode) = 0;
    virtual int ClearSet() = 0;
    /* Pass outsideLoop as 0 while a walk is running, so that positions stay put. Nonzero allows
       the poll set to move members, which ends the walk. */
    virtual int Remove(int* pSocket, SI_UINT8 outsideLoop) = 0;
    virtual int RemoveAll() = 0;
    virtual int Select(int timeoutMs, int* pSelected) = 0;
    virtual int StartLoop() = 0;
    /* In the poll set the end of a walk is SI_OK with *ppSocket null. An error code with *ppSocket
       set concerns that one socket, and the walk can go on with another call. */
    virtual int Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
                     void** ppData) = 0;
    virtual int GetMode(int* pSocket, SI_UINT8* pMode) = 0;
    virtual int GetStat(int* pSocket, SI_UINT8* pStat) = 0;
    virtual unsigned int GetMaxEntries() = 0;
    virtual int IsMember(int* pSocket) = 0;
    virtual int GetData(int* pSocket, void** ppData) = 0;
    virtual int SetData(int* pSocket, void* pData) = 0;
    virtual int Dump(FILE* out) = 0;
    virtual ~SISEL() {}
};

/* Adds storage positions to the interface, so an owner can keep an array of its own in step with
   the set by following the callbacks. */
class SISEL_SPEC : public SISEL {
 public:
    /* Owner callbacks, told every change of a storage position. */
    class CB_FUNCS {
     public:
        /* The poll set sends this as the last step of a successful Init, with its capacity as the
           number of positions. */
        virtual void CreateMsg(unsigned int positions) = 0;
        virtual void AddMsg(unsigned int pos) = 0;
        /* The poll set sends this during compaction, before the member is copied to its new
           position. */
        virtual void MoveMsg(unsigned int from, unsigned int to) = 0;
        virtual void RemoveMsg(unsigned int pos) = 0;
        virtual void ResetMsg() = 0;
        virtual void SelectMsg(unsigned int pos) = 0;
        /* A pos of -1 asks for the column heading, other values for the entry at that position. */
        virtual void PrintMsg(FILE* out, int pos) = 0;
        virtual ~CB_FUNCS() {}
    };
    /* Install the callbacks before Init, or CreateMsg is missed. The pointer is only stored, and
       the poll set does not delete it. */
    void setCbFuncs(CB_FUNCS* cb) { mCb = cb; }
    virtual int GetSocketAt(unsigned int pos) = 0;
    virtual int GetSocketPos(int* pSocket, int* pPos) = 0;
    virtual int GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) = 0;

 protected:
    CB_FUNCS* mCb = nullptr;
};

/* Being a SISEL itself, the facade can stand wherever a set is expected, but it does not expose
   the position calls or setCbFuncs. */
class SISEL_IMPL : public SISEL {
 public:
    static const SI_UINT8 POLL;
    static const SI_UINT8 SELECT;
    static const SI_UINT8 F_CONN;

    int Init(unsigned int maxSockets) override;
    int Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) override;
    int Clear(int* pSocket, SI_UINT8 mode) override;
    int ClearSet() override;
    int Remove(int* pSocket, SI_UINT8 outsideLoop) override;
    int RemoveAll() override;
    int Select(int timeoutMs, int* pSelected) override;
    int StartLoop() override;
    int Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
             void** ppData) override;
    int GetMode(int* pSocket, SI_UINT8* pMode) override;
    int GetStat(int* pSocket, SI_UINT8* pStat) override;
    unsigned int GetMaxEntries() override;
    int IsMember(int* pSocket) override;
    int GetData(int* pSocket, void** ppData) override;
    int SetData(int* pSocket, void* pData) override;
    int Dump(FILE* out) override;
    ~SISEL_IMPL() override;
    virtual int SiSelAddSpecImpl(const SI_UINT8* pImpl);

 protected:
    /* Owned: null until SiSelAddSpecImpl succeeds, then kept until the destructor deletes it. */
    SISEL_SPEC* mImpl = nullptr;
};

/* Poll-based set: dense poll array, Fi index socket -> position. */
class SISEL_POLL : public SISEL_SPEC {
 public:
    SISEL_POLL();
    int Init(unsigned int maxSockets) override;
    int Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) override;
    int Clear(int* pSocket, SI_UINT8 mode) override;
    int ClearSet() override;
    int Remove(int* pSocket, SI_UINT8 outsideLoop) override;
    int RemoveAll() override;
    int Select(int timeoutMs, int* pSelected) override;
    int StartLoop() override;
    int Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
             void** ppData) override;
    int GetMode(int* pSocket, SI_UINT8* pMode) override;
    int GetStat(int* pSocket, SI_UINT8* pStat) override;
    unsigned int GetMaxEntries() override;
    int IsMember(int* pSocket) override;
    int GetData(int* pSocket, void** ppData) override;
    int SetData(int* pSocket, void* pData) override;
    int Dump(FILE* out) override;
    ~SISEL_POLL() override;
    int GetSocketAt(unsigned int pos) override;
    int GetSocketPos(int* pSocket, int* pPos) override;
    int GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) override;

    /* Parallel to mPollArray: element n describes the socket in poll entry n. The next link is set
       only while the position is released. */
    struct FD_EL {
        int* pSocket;
        void* pData;
        FD_EL* next;
    };

 private:
    int find(int* pSocket, const char* name, unsigned int* pos);
    int add(int* pSocket, void* pData, unsigned int* pos);
    /* Moves members from the back into holes at the front, so positions remembered by an owner go
       stale unless it follows MoveMsg. */
    int optimize();

    /* Number of members. mHighest is one past the last position in use, and the gap between the
       two equals the length of the free list. */
    unsigned int mCount = 0;
    unsigned int mHighest = 0;
    unsigned int mCapacity;
    /* Handed to poll as it is and also the record store of mIndex, so it must not be reallocated
       while the index is open. */
    SI_POLL_FD* mPollArray = nullptr;
    /* Position at which Next resumes; SISEL_NO_WALK when no walk is running. */
    unsigned int mCursor;
    FD_EL* mElements = nullptr;
    FD_EL* mFreeHead = nullptr;
    SI_RAW* mIndexMemory = nullptr;
    FI_AREA* mArea = nullptr;
    FI_HANDLE* mIndex = nullptr;
};

/* Element of the select-based sets, linked newest first. */
struct SISEL_SEL_EL {
    int* pSocket;
    void* pData;
    uint16_t next;
    uint16_t prev;
};

/* select()-based set addressed directly by socket number. */
class SISEL_SELECT : public SISEL_SPEC {
 public:
    static uint32_t MAX_SOCKETS;
    SISEL_SELECT();
    int Init(unsigned int maxSockets) override;
    int Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) override;
    int Clear(int* pSocket, SI_UINT8 mode) override;
    int ClearSet() override;
    int Remove(int* pSocket, SI_UINT8 outsideLoop) override;
    int RemoveAll() override;
    int Select(int timeoutMs, int* pSelected) override;
    int StartLoop() override;
    int Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
             void** ppData) override;
    int GetMode(int* pSocket, SI_UINT8* pMode) override;
    int GetStat(int* pSocket, SI_UINT8* pStat) override;
    unsigned int GetMaxEntries() override;
    int IsMember(int* pSocket) override;
    int GetData(int* pSocket, void** ppData) override;
    int SetData(int* pSocket, void* pData) override;
    int Dump(FILE* out) override;
    ~SISEL_SELECT() override;
    int GetSocketAt(unsigned int pos) override;
    int GetSocketPos(int* pSocket, int* pPos) override;
    int GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) override;

 private:
    int check(int* pSocket, const char* name, bool member);

    unsigned int mCount = 0;
    unsigned int mHighest = 0;
    unsigned int mCapacity;
    /* select() overwrites the sets it is given, so lasting interest cannot live in the same sets
       that go into the call. */
    SI_FD_SET mRdInt, mWrInt, mExInt, mRdRes, mWrRes, mExRes;
    uint16_t mCursor = 0xFFFF;
    uint16_t mHead = 0xFFFF;
    SI_UINT8 mInvalSock = 0;
    SISEL_SEL_EL* mElements = nullptr;
    /* Entries of mElements: MAX_SOCKETS as it stood at Init (it is
     * writable and may change afterwards). */
    unsigned int mElementCount = 0;
};

/* select()-based set with an element array and a Fi index. */
class SISEL_SEL_NT : public SISEL_SPEC {
 public:
    static uint32_t MAX_SOCKETS;
    SISEL_SEL_NT();
    int Init(unsigned int maxSockets) override;
    int Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) override;
    int Clear(int* pSocket, SI_UINT8 mode) override;
    int ClearSet() override;
    int Remove(int* pSocket, SI_UINT8 outsideLoop) override;
    int RemoveAll() override;
    int Select(int timeoutMs, int* pSelected) override;
    int StartLoop() override;
    int Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
             void** ppData) override;
    int GetMode(int* pSocket, SI_UINT8* pMode) override;
    int GetStat(int* pSocket, SI_UINT8* pStat) override;
    unsigned int GetMaxEntries() override;
    int IsMember(int* pSocket) override;
    int GetData(int* pSocket, void** ppData) override;
    int SetData(int* pSocket, void* pData) override;
    int Dump(FILE* out) override;
    ~SISEL_SEL_NT() override;
    int GetSocketAt(unsigned int pos) override;
    int GetSocketPos(int* pSocket, int* pPos) override;
    int GetStatEx(int* pSocket, SI_UINT8* pStat, int** ppSocket, void** ppData) override;

    struct FD_EL {
        /* Placed first, where SiSelIndexOpen expects the 4-byte key of a record. */
        int socket;
        int* pSocket;
        void* pData;
        FD_EL* older;
        FD_EL* newer;
    };

 private:
    FD_EL* find(int* pSocket, const char* name);
    int add(int* pSocket, void* pData, FD_EL** out);
    /* A pointer distance, so el must point into mElements: its third element gives 2. */
    int pos(const FD_EL* el) const { return (int)(el - mElements); }

    unsigned int mCount = 0;
    unsigned int mHighest = 0;
    unsigned int mHighestFd = 0;
    unsigned int mCapacity;
    SI_FD_SET mRdInt, mWrInt, mExInt, mRdRes, mWrRes, mExRes;
    FD_EL* mCursor = nullptr;
    SI_UINT8 mInvalSock = 0;
    FD_EL* mElements = nullptr;
    FD_EL* mHead = nullptr;
    FD_EL* mFreeHead = nullptr;
    SI_RAW* mIndexMemory = nullptr;
    FI_AREA* mArea = nullptr;
    FI_HANDLE* mIndex = nullptr;
};

SISEL_IMPL* SiSelCreateSet(const SI_UINT8* pImpl);

/* Creates and initialises a poll set in one step; release it with SiSelDestroySet. */
int SiSelNewSet(SISEL_IMPL** ppSet, unsigned int maxSockets);
int SiSelDestroySet(SISEL_IMPL** ppSet);
int SiSelSet(SISEL_IMPL* set, int* pSocket, SI_UINT8 mode, void* pData);
int SiSelSetMode(SISEL_IMPL* set, int* pSocket, SI_UINT8 mode, void* pData);
int SiSelClear(SISEL_IMPL* set, int* pSocket, SI_UINT8 mode);
int SiSelClearSet(SISEL_IMPL* set);
int SiSelRemove(SISEL_IMPL* set, int* pSocket);
int SiSelRemoveAll(SISEL_IMPL* set);
int SiSelSelect(SISEL_IMPL* set, int timeoutMs, int* pSelected);
int SiSelStartLoop(SISEL_IMPL* set);
/* A flag pointer may be null for a kind the caller does not care about; the poll set then passes
   over members ready only for that kind. */
int SiSelNext(SISEL_IMPL* set, SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite,
              int** ppSocket, void** ppData);
int SiSelGetMode(SISEL_IMPL* set, int* pSocket, SI_UINT8* pMode);
int SiSelGetStat(SISEL_IMPL* set, int* pSocket, SI_UINT8* pStat);
unsigned int SiSelGetMaxEntries(SISEL_IMPL* set);
SI_UINT8 SiSelIsMember(SISEL_IMPL* set, int* pSocket);
int SiSelGetData(SISEL_IMPL* set, int* pSocket, void** ppData);
int SiSelSetData(SISEL_IMPL* set, int* pSocket, void* pData);
int SiSelDump(SISEL_IMPL* set, FILE* out);

#endif
