/* Select sets: exported mode bytes and limits, the facade forwarding to
 * its implementation, the factory and the procedural front-end. */
#include "sixxsel.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "dptrc.h"
#include "sixxi.h"
#include "sixxseli.h"

// Turns the C-style select-set calls into calls on one implementation object. SiSelCreateSet or
// SiSelNewSet attaches a poll or select object to a SISEL_IMPL; after that a call passes from the
// procedural function through the facade to that object, and the facade answers by itself while
// nothing is attached. The index helpers build, empty and tear down the lookup by socket number on
// pointers the caller holds, so one set's memory, area and index have to be handled together.
const SI_UINT8 SISEL::READ = 1;
const SI_UINT8 SISEL::WRITE = 2;
const SI_UINT8 SISEL::READ_PRI = 8;
const SI_UINT8 SISEL::SOCK_ERROR = 0x80;
const SI_UINT8 SISEL_IMPL::POLL = 0;
const SI_UINT8 SISEL_IMPL::SELECT = 1;
const SI_UINT8 SISEL_IMPL::F_CONN = 2;
uint32_t SISEL_SELECT::MAX_SOCKETS = SI_FD_SETSIZE_V;
uint32_t SISEL_SEL_NT::MAX_SOCKETS = SI_FD_SETSIZE_V;

extern "C" {
SI_UINT8 SISEL_READ = 1, SISEL_READ_PRI = 8, SISEL_WRITE = 2, SISEL_INVAL_SOCK = SISEL_INVAL_SOCK_V,
         SISEL_SOCK_ERROR = 0x80;
}

void SiSelTrcAt(const char* source, int level, bool error, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    SiTrcV(source, line, level, error, fmt, ap);
    va_end(ap);
}

namespace {

// On failure the handle is forced to null, which is how SiSelIndexClose knows there is no index to
// close.
int openIndex(const char* name, FI_AREA* area, void* records, FI_HANDLE** index) {
    int rc = FiOpenIndex(area, 1, 0, records, 4, index);
    if (rc != FI_OK) {
        *index = nullptr;
        SiSelTrc(1, true, __LINE__, "%s: FiOpenIndex failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    return SI_OK;
}

}  // namespace

int SiSelIndexOpen(const char* name, unsigned int capacity, void* records, SI_RAW** memory,
                   FI_AREA** area, FI_HANDLE** index) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the result is rounded up
    // to 8 below: 100 bytes become (100 + 7) & ~7 = 104.
    unsigned int bytes = (unsigned int)FiGetSize(1, (int)capacity, 4, FI_FLAG_ALL_INNER);
    SiSelTrc(3, false, __LINE__, "%s: allocate %u bytes for FI (%u)\n", name, bytes, capacity);
    *memory = static_cast<SI_RAW*>(aligned_alloc(8, (bytes + 7u) & ~7u));
    if (*memory == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to allocate ZOR_RAW[%u]\n", name, bytes);
        return SI_EMEMORY;
    }
    memset(*memory, 0, bytes);
    char fiName[FI_NAME_LEN] = "SISEL";
    int rc = FiInit(*memory, fiName, FI_FLAG_ALL_INNER, 1, (int)capacity, 4, '*', '-', area);
    if (rc != FI_OK) {
        *area = nullptr;
        SiSelTrc(1, true, __LINE__, "%s: FiInit failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    return openIndex(name, *area, records, index);
}

// The handle is dropped before the close result is looked at, so a failed close and a failed
// reopen both leave a null index rather than a stale one. The area and its memory stay for
// SiSelIndexClose.
int SiSelIndexReopen(const char* name, FI_AREA* area, void* records, FI_HANDLE** index) {
    int rc = FiCloseIndex(*index);
    *index = nullptr;
    if (rc != FI_OK) {
        SiSelTrc(1, true, __LINE__, "%s: FiCloseIndex failed (rc=%d)\n", name, rc);
        return SI_EINTERN;
    }
    return openIndex(name, area, records, index);
}

// Teardown runs from index to area to memory, the reverse of SiSelIndexOpen. Null parts are
// skipped, so it can finish off a half-built index or run twice in a row.
void SiSelIndexClose(const char* name, SI_RAW** memory, FI_AREA** area, FI_HANDLE** index) {
    if (*index != nullptr) {
        int rc = FiCloseIndex(*index);
        if (rc != FI_OK && name != nullptr)
            SiSelTrc(1, true, __LINE__, "%s: FiCloseIndex failed (rc=%d)\n", name, rc);
    }
    if (*area != nullptr) FiExit(*area);
    free(*memory);
    *index = nullptr;
    *area = nullptr;
    *memory = nullptr;
}

/* ---- facade ---- */

#define FORWARD(call) return mImpl == nullptr ? SI_EINVAL : mImpl->call

int SISEL_IMPL::Init(unsigned int maxSockets) { FORWARD(Init(maxSockets)); }
int SISEL_IMPL::Set(int* pSocket, SI_UINT8 mode, void* pData, SI_UINT8 replace) {
    FORWARD(Set(pSocket, mode, pData, replace));
}
int SISEL_IMPL::Clear(int* pSocket, SI_UINT8 mode) { FORWARD(Clear(pSocket, mode)); }
int SISEL_IMPL::ClearSet() { FORWARD(ClearSet()); }
int SISEL_IMPL::Remove(int* pSocket, SI_UINT8 outsideLoop) { FORWARD(Remove(pSocket, outsideLoop)); }
int SISEL_IMPL::RemoveAll() { FORWARD(RemoveAll()); }
int SISEL_IMPL::Select(int timeoutMs, int* pSelected) { FORWARD(Select(timeoutMs, pSelected)); }
int SISEL_IMPL::StartLoop() { FORWARD(StartLoop()); }
int SISEL_IMPL::Next(SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
                     void** ppData) {
    FORWARD(Next(pRead, pReadPri, pWrite, ppSocket, ppData));
}
int SISEL_IMPL::GetMode(int* pSocket, SI_UINT8* pMode) { FORWARD(GetMode(pSocket, pMode)); }
int SISEL_IMPL::GetStat(int* pSocket, SI_UINT8* pStat) { FORWARD(GetStat(pSocket, pStat)); }
// Without an object the count and the membership answer are 0, because an error code here would be
// read as a value.
unsigned int SISEL_IMPL::GetMaxEntries() { return mImpl == nullptr ? 0 : mImpl->GetMaxEntries(); }
int SISEL_IMPL::IsMember(int* pSocket) { return mImpl == nullptr ? 0 : mImpl->IsMember(pSocket); }
int SISEL_IMPL::GetData(int* pSocket, void** ppData) { FORWARD(GetData(pSocket, ppData)); }
int SISEL_IMPL::SetData(int* pSocket, void* pData) { FORWARD(SetData(pSocket, pData)); }
int SISEL_IMPL::Dump(FILE* out) { FORWARD(Dump(out)); }

SISEL_IMPL::~SISEL_IMPL() { delete mImpl; }

// Attaches an implementation once: a second call is refused, so the first object is neither leaked
// nor swapped while it holds members. A null pImpl picks POLL. Codes 0 and 2 both give the poll
// set and 1 the select set; another value is traced and refused. The object still needs Init.
int SISEL_IMPL::SiSelAddSpecImpl(const SI_UINT8* pImpl) {
    static const char* const name = "SiSelAddSpecImpl";
    if (mImpl != nullptr) return SI_EINVAL;
    SISEL_SPEC* impl = nullptr;
    int kind = pImpl == nullptr ? SISEL_IMPL::POLL : *pImpl;
    switch (kind) {
        case 0:
        case 2:
            impl = new (std::nothrow) SISEL_POLL();
            break;
        case 1:
            impl = new (std::nothrow) SISEL_SELECT();
            break;
        default:
            SiSelTrc(1, true, __LINE__, "%s: invalid implementation type %d\n", name, kind);
            return SI_EINVAL;
    }
    if (impl == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to create specialized class\n", name);
        return SI_EMEMORY;
    }
    mImpl = impl;
    return SI_OK;
}

// A bad kind and a lack of memory both come back as null; only the trace tells them apart. The
// caller owns the result and must call Init before adding sockets.
SISEL_IMPL* SiSelCreateSet(const SI_UINT8* pImpl) {
    SISEL_IMPL* set = new (std::nothrow) SISEL_IMPL();
    if (set == nullptr) {
        SiSelTrc(1, true, __LINE__, "%s: failed to create select class\n", "SiSelCreateSet");
        return nullptr;
    }
    if (set->SiSelAddSpecImpl(pImpl) != SI_OK) {
        delete set;
        return nullptr;
    }
    return set;
}

/* ---- procedural front-end ---- */

int SiSelNewSet(SISEL_IMPL** ppSet, unsigned int maxSockets) {
    if (ppSet == nullptr) return SI_EINVAL;
    *ppSet = nullptr;
    SISEL_IMPL* set = SiSelCreateSet(nullptr);
    // The null kind passed above is valid, so a null set can only come from a failed allocation.
    if (set == nullptr) return SI_EMEMORY;
    int rc = set->Init(maxSockets);
    if (rc != SI_OK) {
        delete set;
        return rc;
    }
    *ppSet = set;
    return SI_OK;
}

// The caller's pointer is cleared before the delete, so a second call with it deletes null and
// still returns SI_OK.
int SiSelDestroySet(SISEL_IMPL** ppSet) {
    if (ppSet == nullptr) return SI_OK;
    SISEL_IMPL* set = *ppSet;
    *ppSet = nullptr;
    delete set;
    return SI_OK;
}

/* Every procedural call answers a null set by its result: SI_EINVAL, or 0
 * from the calls that return a value. */
int SiSelSet(SISEL_IMPL* s, int* pSocket, SI_UINT8 mode, void* pData) {
    return s != nullptr ? s->Set(pSocket, mode, pData, 0) : SI_EINVAL;
}
// Replaces the interest where SiSelSet adds to it: for a member waiting on READ (1), SiSelSet with
// WRITE (2) gives 3, SiSelSetMode gives 2.
int SiSelSetMode(SISEL_IMPL* s, int* pSocket, SI_UINT8 mode, void* pData) {
    return s != nullptr ? s->Set(pSocket, mode, pData, 1) : SI_EINVAL;
}
int SiSelClear(SISEL_IMPL* s, int* pSocket, SI_UINT8 mode) {
    return s != nullptr ? s->Clear(pSocket, mode) : SI_EINVAL;
}
int SiSelClearSet(SISEL_IMPL* s) { return s != nullptr ? s->ClearSet() : SI_EINVAL; }
// Passes outsideLoop as 1, which lets the poll set compact itself and end a running walk. Code
// that removes members between SiSelNext calls needs the Remove method with 0.
int SiSelRemove(SISEL_IMPL* s, int* pSocket) { return s != nullptr ? s->Remove(pSocket, 1) : SI_EINVAL; }
int SiSelRemoveAll(SISEL_IMPL* s) { return s != nullptr ? s->RemoveAll() : SI_EINVAL; }
int SiSelSelect(SISEL_IMPL* s, int timeoutMs, int* pSelected) {
    return s != nullptr ? s->Select(timeoutMs, pSelected) : SI_EINVAL;
}
int SiSelStartLoop(SISEL_IMPL* s) { return s != nullptr ? s->StartLoop() : SI_EINVAL; }
int SiSelNext(SISEL_IMPL* s, SI_UINT8* pRead, SI_UINT8* pReadPri, SI_UINT8* pWrite, int** ppSocket,
              void** ppData) {
    return s != nullptr ? s->Next(pRead, pReadPri, pWrite, ppSocket, ppData) : SI_EINVAL;
}
int SiSelGetMode(SISEL_IMPL* s, int* pSocket, SI_UINT8* pMode) {
    return s != nullptr ? s->GetMode(pSocket, pMode) : SI_EINVAL;
}
int SiSelGetStat(SISEL_IMPL* s, int* pSocket, SI_UINT8* pStat) {
    return s != nullptr ? s->GetStat(pSocket, pStat) : SI_EINVAL;
}
unsigned int SiSelGetMaxEntries(SISEL_IMPL* s) { return s != nullptr ? s->GetMaxEntries() : 0; }
SI_UINT8 SiSelIsMember(SISEL_IMPL* s, int* pSocket) {
    // Folded to 0 or 1 before narrowing, so a nonzero int with a zero low byte cannot turn into 0.
    return (SI_UINT8)(s != nullptr && s->IsMember(pSocket) ? 1 : 0);
}
int SiSelGetData(SISEL_IMPL* s, int* pSocket, void** ppData) {
    return s != nullptr ? s->GetData(pSocket, ppData) : SI_EINVAL;
}
int SiSelSetData(SISEL_IMPL* s, int* pSocket, void* pData) {
    return s != nullptr ? s->SetData(pSocket, pData) : SI_EINVAL;
}
int SiSelDump(SISEL_IMPL* s, FILE* out) { return s != nullptr ? s->Dump(out) : SI_EINVAL; }
