/* NI select sets: wait on many network-interface handles at once and walk
 * the ones that are ready. The set stands on a socket select set, mirrors
 * its storage positions in an array of its own that maps every position
 * back to its handle, and keeps two lists over those positions: the select
 * list (handles whose socket the last wait reported) and the ready list
 * (handles that are ready for reasons of their own, such as buffered data).
 * The procedural calls NiSel... are the public interface. */
#ifndef NISEL_H
#define NISEL_H

#include <stdint.h>
#include <stdio.h>

#include "nixxpub.h"
#include "sixxsel.h"

/* Mode and status bits of an NI select set. */
#define NI_CONNECT 4

/* Abstract NI select set. */
class NISEL {
 public:
    virtual NIERR NiSelIInit(int maxSockets) = 0;
    virtual NIERR NiSelISet(NI_HDL hdl, SI_UINT8 mode, void* pData, SI_UINT8 replace) = 0;
    virtual NIERR NiSelIClear(NI_HDL hdl, SI_UINT8 mode) = 0;
    virtual NIERR NiSelIRemove(NI_HDL hdl, SI_UINT8 outsideLoop) = 0;
    virtual NIERR NiSelIRemoveAll() = 0;
    virtual NIERR NiSelISelect(int timeoutMs, int* pCount) = 0;
    virtual NIERR NiSelIStartLoop() = 0;
    virtual NIERR NiSelINext(SI_UINT8* pRead, SI_UINT8* pWrite, SI_UINT8* pConnect, NI_HDL* pHdl,
                             void** ppData) = 0;
    virtual NIERR NiSelINext2(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, SI_UINT8* pConnect,
                              int** ppSocket, NI_HDL* pHdl, void** ppData) = 0;
    virtual NIERR NiSelIGetMode(NI_HDL hdl, SI_UINT8* pMode) = 0;
    virtual NIERR NiSelIGetStat(NI_HDL hdl, SI_UINT8* pStat) = 0;
    virtual unsigned int NiSelIGetMaxSockets() = 0;
    virtual int NiSelIIsMember(NI_HDL hdl) = 0;
    virtual NIERR NiSelIGetData(NI_HDL hdl, void** ppData) = 0;
    virtual NIERR NiSelISetData(NI_HDL hdl, void* pData) = 0;
    virtual NIERR NiSelIDump(FILE* out) = 0;
    virtual int NiSelIGetError() = 0;
    virtual ~NISEL() {}
};

/* One storage position of the underlying socket set. */
struct NISEL_ENTRY {
    int32_t hdl;   /* handle owning the socket at this position, -1 none */
    int16_t next;  /* next position towards the list's tail, -1 none */
    int16_t prev;  /* previous position towards the head, -1 none */
    uint32_t tableGen; /* handle table the handle number belongs to */
};

/* The NI select set over a socket select set of the chosen kind. */
class NISEL_IMPL : public NISEL, public SISEL_IMPL {
 public:
    /* Lists over the positions. */
    enum { SEL_LIST = 0, READY_LIST = 1 };

    /* Keeps the position array in step with the socket set. */
    class CB_FUNCS_IMPL : public SISEL_SPEC::CB_FUNCS {
     public:
        void CreateMsg(unsigned int positions) override { mSet->NiSelICreateMsg(positions); }
        void AddMsg(unsigned int pos) override { mSet->NiSelIAddMsg(pos); }
        void MoveMsg(unsigned int from, unsigned int to) override { mSet->NiSelIMoveMsg(from, to); }
        void RemoveMsg(unsigned int pos) override { mSet->NiSelIRemoveMsg(pos); }
        void ResetMsg() override { mSet->NiSelIResetMsg(); }
        void SelectMsg(unsigned int pos) override { mSet->NiSelISelectMsg(pos); }
        void PrintMsg(FILE* out, int pos) override { mSet->NiSelIPrintMsg(out, pos); }
        NISEL_IMPL* mSet = nullptr;
    };

    NISEL_IMPL();

    NIERR NiSelIInit(int maxSockets) override;
    NIERR NiSelISet(NI_HDL hdl, SI_UINT8 mode, void* pData, SI_UINT8 replace) override;
    NIERR NiSelIClear(NI_HDL hdl, SI_UINT8 mode) override;
    NIERR NiSelIRemove(NI_HDL hdl, SI_UINT8 outsideLoop) override;
    NIERR NiSelIRemoveAll() override;
    NIERR NiSelISelect(int timeoutMs, int* pCount) override;
    NIERR NiSelIStartLoop() override;
    NIERR NiSelINext(SI_UINT8* pRead, SI_UINT8* pWrite, SI_UINT8* pConnect, NI_HDL* pHdl,
                     void** ppData) override;
    NIERR NiSelINext2(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, SI_UINT8* pConnect,
                      int** ppSocket, NI_HDL* pHdl, void** ppData) override;
    NIERR NiSelIGetMode(NI_HDL hdl, SI_UINT8* pMode) override;
    NIERR NiSelIGetStat(NI_HDL hdl, SI_UINT8* pStat) override;
    unsigned int NiSelIGetMaxSockets() override;
    int NiSelIIsMember(NI_HDL hdl) override;
    NIERR NiSelIGetData(NI_HDL hdl, void** ppData) override;
    NIERR NiSelISetData(NI_HDL hdl, void* pData) override;
    NIERR NiSelIDump(FILE* out) override;
    int NiSelIGetError() override;
    ~NISEL_IMPL() override;

    /* One wait and the rebuild of the select list; *pRecall = 1 asks the
     * caller to wait again (members were ready but none was delivered). */
    virtual NIERR NiSelISelectInt(int timeoutMs, int* pCount, SI_UINT8* pRecall);

    /* The like-named operations of the socket-set facade. */
    int Init(unsigned int maxSockets) override { return NiSelIInit((int)maxSockets); }
    int RemoveAll() override { return NiSelIRemoveAll(); }
    int Select(int timeoutMs, int* pSelected) override { return NiSelISelect(timeoutMs, pSelected); }
    int StartLoop() override { return NiSelIStartLoop(); }
    unsigned int GetMaxEntries() override { return NiSelIGetMaxSockets(); }
    int Dump(FILE* out) override { return NiSelIDump(out); }

    /* List primitives; the buffered layer maintains the ready list. */
    void NiSelIListInsert(int list, int pos);
    void NiSelIListRemove(int list, int pos);
    void NiSelIAdvance();
    /* True while the position stands in one of the lists. */
    bool NiSelIIsLinked(int pos) const {
        return mEntries != nullptr && pos >= 0 && (uint32_t)pos < mMaxEntries && linked(pos);
    }

    /* Callbacks of the socket set (through CB_FUNCS_IMPL). */
    void NiSelICreateMsg(unsigned int positions);
    void NiSelIAddMsg(unsigned int pos);
    void NiSelIMoveMsg(unsigned int from, unsigned int to);
    void NiSelIRemoveMsg(unsigned int pos);
    void NiSelIResetMsg();
    void NiSelISelectMsg(unsigned int pos);
    void NiSelIPrintMsg(FILE* out, int pos);

    /* Mapping of failed socket-set results to NI codes; fn names the caller. */
    NIERR NiSelISetFailed(const char* fn, NI_HDL hdl, int sirc);
    NIERR NiSelIClearFailed(const char* fn, NI_HDL hdl, int sirc);
    NIERR NiSelIRemoveFailed(const char* fn, NI_HDL hdl, int sirc);

    const char* SetId() const { return mSetId; }
    SISEL_SPEC* SiSet() const { return mImpl; }

 private:
    friend NISEL_IMPL* NiSelICreateSet(const SI_UINT8* pImpl);
    int16_t& head(int list) { return list == SEL_LIST ? mSelHead : mReadyHead; }
    int32_t& count(int list) { return list == SEL_LIST ? mSelCount : mReadyCount; }
    bool linked(int pos) const;
    void reportMismatch(NITAB* h, int sock);
    /* The record of the handle at a position; NULL when there is none or
     * it is gone (closed, or its table released by NiExit). */
    NITAB* entryHdl(uint32_t pos) const;
    void dumpToTrace();

    char mSetId[8];
    NISEL_ENTRY* mEntries = nullptr;
    uint32_t mMaxEntries = 0;
    int16_t mSelHead = -1;
    int32_t mSelCount = 0;
    int16_t mReadyHead = -1;
    int32_t mReadyCount = 0;
    int16_t mCursor = -1;
    uint8_t mCursorList = 0;
    CB_FUNCS_IMPL mCbFuncs;
    int32_t mSetHdl = -1;
    int32_t mSelPos = -1;
    int32_t mRiServers = 0;
    int32_t mErrorCount = 0;
    int32_t mRecall = 0;
};

NISEL_IMPL* NiSelICreateSet(const SI_UINT8* pImpl);

/* ---- public calls ---- */
NIERR NiSelNewSet2(NISEL** ppSet, int maxSockets, const SI_UINT8* pImpl);
NIERR NiSelNewSet2(NISEL** ppSet, int maxSockets);
NIERR NiSelNewSet(NISEL** ppSet);
NIERR NiSelDestroySet(NISEL** ppSet);
NIERR NiSelSet(NISEL* pSet, NI_HDL hdl, SI_UINT8 mode, void* pData);
NIERR NiSelClear(NISEL* pSet, NI_HDL hdl, SI_UINT8 mode);
NIERR NiSelClearSet(NISEL* pSet);
NIERR NiSelSelect(NISEL* pSet, int timeoutMs);
NI_HDL NiSelNext(NISEL* pSet, SI_UINT8* pRead, SI_UINT8* pWrite, SI_UINT8* pConnect, void** ppData);
int NiSelIsMember(NISEL* pSet, NI_HDL hdl);
int NiSelGetError(NISEL* pSet);
NIERR NiSelDump(NISEL* pSet, FILE* pFile);

#endif
