/* NI select sets, public calls: create, fill, wait on, walk, dump and
 * destroy a set of network-interface handles. */
#include "errrec.h"
#include "nisel.h"

namespace {

// Checks the caller's arguments, reports a bad one as NIEINVAL with a warning, and hands the work
// to the NISEL object behind the pointer. A set starts in newSet, which every creating call
// reaches, and ends in NiSelDestroySet. Between the two, handles are added with NiSelSet,
// NiSelSelect waits, and NiSelNext is called until it returns -1. NiSelClear does more than
// forward: it trims the mode to the handle's type and drops a handle that has no mode left.
const char* const kFile = "nixxsel";

NIERR warnInval(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}

/* NULL set: error information and warning. */
bool noSetAt(int line, NISEL* pSet, const char* fn) {
    if (pSet != nullptr) return false;
    warnInval(line, fn, "pSet == NULL");
    return true;
}
/* Stamped with the caller's line. */
#define noSet(...) noSetAt(__LINE__, __VA_ARGS__)

// With checkImpl false the kind is not examined and pImpl goes on as given. The caller's pointer
// is set to NULL before the set is built, so a failure in creation or initialisation leaves NULL
// there and no half-built set.
NIERR newSet(NISEL** ppSet, int maxSockets, const SI_UINT8* pImpl, bool checkImpl) {
    static const char* const fn = "NiSelNewSet2";
    if (ppSet == nullptr) return warnInval(__LINE__, fn, "pNewSelSet == NULL");
    if (maxSockets < 0) return warnInval(__LINE__, fn, "maxSockets < 0");
    if (checkImpl && pImpl != nullptr && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT &&
        *pImpl != SISEL_IMPL::F_CONN)
        return warnInval(__LINE__, fn,
                         "pImpl != NULL && *pImpl != SISEL_IMPL::POLL && *pImpl != SISEL_IMPL::SELECT && "
                         "*pImpl != SISEL_IMPL::F_CONN");
    *ppSet = nullptr;
    NISEL_IMPL* set = NiSelICreateSet(pImpl);
    if (set == nullptr) return NIEINTERN;
    NIERR rc = set->NiSelIInit(maxSockets);
    if (rc != 0) {
        delete set;
        return rc;
    }
    *ppSet = set;
    return 0;
}

}  // namespace

NIERR NiSelNewSet2(NISEL** ppSet, int maxSockets, const SI_UINT8* pImpl) {
    return newSet(ppSet, maxSockets, pImpl, true);
}

NIERR NiSelNewSet2(NISEL** ppSet, int maxSockets) { return newSet(ppSet, maxSockets, nullptr, false); }

NIERR NiSelNewSet(NISEL** ppSet) { return NiSelNewSet2(ppSet, 2048); }

NIERR NiSelDestroySet(NISEL** ppSet) {
    if (ppSet == nullptr) return warnInval(__LINE__, "NiSelDestroySet", "pSelSet == NULL");
    NISEL* set = *ppSet;
    *ppSet = nullptr;
    // Deleting a NULL set does nothing, so a second call with the same variable also returns 0.
    delete set;
    return 0;
}

NIERR NiSelSet(NISEL* pSet, NI_HDL hdl, SI_UINT8 mode, void* pData) {
    if (noSet(pSet, "NiSelSet")) return NIEINVAL;
    return pSet->NiSelISet(hdl, mode, pData, 0);
}

NIERR NiSelClear(NISEL* pSet, NI_HDL hdl, SI_UINT8 mode) {
    static const char* const fn = "NiSelClear";
    NITAB* h = NiICheckHdl(hdl, fn, kFile, __LINE__, true);
    if (h == nullptr) return NIEINVAL;
    if (noSet(pSet, fn)) return NIEINVAL;
    // Bits the handle type cannot have are dropped here, because NiSelIClear refuses them. NI_READ
    // | NI_CONNECT on a listen handle becomes NI_CONNECT; on an unbuffered connection it becomes
    // NI_READ.
    if (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN)
        mode &= NI_CONNECT;
    else if (h->mpBuf != nullptr)
        mode &= NI_READ | NI_WRITE | NI_CONNECT;
    else
        mode &= NI_READ | NI_WRITE;
    if (!pSet->NiSelIIsMember(hdl)) return 0;
    NIERR rc = pSet->NiSelIClear(hdl, mode);
    if (rc != 0) return rc;
    // A handle whose last mode bit was cleared leaves the set. The 1 says that the removal comes
    // from outside the socket set's own event loop.
    SI_UINT8 left = 0;
    if (pSet->NiSelIGetMode(hdl, &left) == 0 && left == 0) return pSet->NiSelIRemove(hdl, 1);
    return 0;
}

NIERR NiSelClearSet(NISEL* pSet) {
    if (noSet(pSet, "NiSelClearSet")) return NIEINVAL;
    return pSet->NiSelIRemoveAll();
}

NIERR NiSelSelect(NISEL* pSet, int timeoutMs) {
    if (noSet(pSet, "NiSelSelect")) return NIEINVAL;
    int count = 0;
    NIERR rc = pSet->NiSelISelect(timeoutMs, &count);
    if (rc != 0) return rc;
    // NiSelISelect returns 0 for an expired wait too; only the count of 0 tells it apart from a
    // delivery.
    return count == 0 ? NIETIMEOUT : 0;
}

NI_HDL NiSelNext(NISEL* pSet, SI_UINT8* pRead, SI_UINT8* pWrite, SI_UINT8* pConnect, void** ppData) {
    if (noSet(pSet, "NiSelNext")) return NIEINVAL;
    NI_HDL hdl = -1;
    if (pSet->NiSelINext(pRead, pWrite, pConnect, &hdl, ppData) != 0) return -1;
    return hdl;
}

int NiSelIsMember(NISEL* pSet, NI_HDL hdl) {
    static const char* const fn = "NiSelIsMember";
    if (NiICheckHdl(hdl, fn, kFile, __LINE__, true) == nullptr) return NIEINVAL;
    if (noSet(pSet, fn)) return NIEINVAL;
    return pSet->NiSelIIsMember(hdl) ? 1 : 0;
}

int NiSelGetError(NISEL* pSet) { return pSet == nullptr ? 0 : pSet->NiSelIGetError(); }

NIERR NiSelDump(NISEL* pSet, FILE* pFile) {
    static const char* const fn = "NiSelDump";
    if (noSet(pSet, fn)) return NIEINVAL;
    if (pFile == nullptr) return warnInval(__LINE__, fn, "pFile == NULL");
    return pSet->NiSelIDump(pFile);
}
