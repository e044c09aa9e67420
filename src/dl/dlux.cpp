// Handle table of run-time loaded shared libraries over dlopen/dlsym/dlclose.
#include "dlux.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include "dltrc.h"
#include "dptrc.h"
#include "errrec.h"
#include "zorstr.h"

namespace {

constexpr unsigned char kSlotFree = 1;
constexpr unsigned char kSlotUsed = 2;

struct DlSlot {
    unsigned char state;
    char path[DL_MAX_PATH + 1];
    void* lib;
};

DlSlot g_slots[DL_MAX_HDLS];
bool g_firstCall = true;
// Whether the last failed dlopen failed for want of memory (address space
// or memory the loader could not have): errno ENOMEM, the loader's text
// says so, or it could not map a segment into an address space that is
// full.
bool g_loadNoMemory = false;

// The loader's text for a segment it could not map gives no reason: the
// address space may be full, or the file system may refuse executable
// mappings. Memory is meant only when the address space has no room left
// for a mapping the size of a large library.
constexpr size_t kSegmentRoom = size_t{64} << 20;

bool addressSpaceFull() {
    void* probe = mmap(nullptr, kSegmentRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return errno == ENOMEM;
    munmap(probe, kSegmentRoom);
    return false;
}

bool saysNoMemory(const char* text) {
    if (text == nullptr) return false;
    if (strcasestr(text, "cannot allocate memory") != nullptr || strcasestr(text, "out of memory") != nullptr)
        return true;
    const int saved = errno;
    const bool full = strcasestr(text, "failed to map segment") != nullptr && addressSpaceFull();
    errno = saved;
    return full;
}

bool validHdl(DL_HDL hdl) {
    return hdl >= 0 && hdl < DL_MAX_HDLS && g_slots[hdl].state == kSlotUsed;
}

#define DL_TRC_ERR(...) DL_TRC_ERR_IN("dlux", __VA_ARGS__)

#define DL_TRC(lvl, ...)                      \
    do {                                      \
        if (ct_level > (lvl)) {               \
            DpTrcLockAcquire();               \
            EntLev = (lvl) + 1;               \
            DpTrcWriteR(tf, __VA_ARGS__);     \
            EntLev = 2;                       \
            DpTrcLockRelease();               \
        }                                     \
    } while (0)

}  // namespace

extern "C" int DlLoadLib(const char* path, DL_HDL* hdl) { return DlLoadLibEx(path, hdl, DL_MODE_LAZY); }

extern "C" int DlLoadLibEx(const char* path, DL_HDL* hdl, int mode) {
    if (hdl == nullptr) {
        DL_TRC_ERR("%s: no place for the handle", "DlLoadLib");
        return DLEINVHDL;
    }
    *hdl = DL_NO_HDL;
    g_loadNoMemory = false;
    int flags = 0;
    if (mode & (DL_MODE_LAZY | DL_MODE_LAZY2)) flags |= RTLD_LAZY;
    if (mode & DL_MODE_NOW) flags |= RTLD_NOW;
    if (mode & DL_MODE_GLOBAL) flags |= RTLD_GLOBAL;
    if (mode & DL_MODE_NOLOAD) flags |= RTLD_NOLOAD;
    if (mode & DL_MODE_NODELETE) flags |= RTLD_NODELETE;
    // dlopen insists on one of the binding modes.
    if (!(flags & (RTLD_LAZY | RTLD_NOW))) flags |= RTLD_LAZY;

    if (g_firstCall) {
        for (auto& s : g_slots) {
            s.state = kSlotFree;
            s.path[0] = 0;
            s.lib = nullptr;
        }
        g_firstCall = false;
    }
    int slot = -1;
    for (int i = 0; i < DL_MAX_HDLS; ++i) {
        if (g_slots[i].state != kSlotUsed) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        DL_TRC_ERR("%s: no free handle (max %d)", "DlLoadLib", DL_MAX_HDLS);
        return DLENOHDL;
    }
    if (path == nullptr || strlen(path) > DL_MAX_PATH) {
        DL_TRC_ERR("%s: path too long (max %d)", "DlLoadLib", DL_MAX_PATH + 1);
        return DLEINVHDL;
    }
    errno = 0;
    void* lib = dlopen(path, flags);
    int savedErrno = errno;
    if (lib != nullptr) {
        g_slots[slot].state = kSlotUsed;
        strcpy_sR(g_slots[slot].path, sizeof g_slots[slot].path, path);
        g_slots[slot].lib = lib;
        *hdl = slot;
        DL_TRC(1, "%s() success: %s(\"%.256s\"), hdl %d\n", "DlLoadLib", "dlopen", path, slot);
        return DLOK;
    }
    const char* dlerr = dlerror();
    g_loadNoMemory = savedErrno == ENOMEM || saysNoMemory(dlerr);
    char detail[512] = "";
    char tail[256] = "";
    if (dlerr != nullptr && *dlerr) {
        snprintfR(detail, sizeof detail, "%s", dlerr);
        if (savedErrno != 0) snprintfR(tail, sizeof tail, " (errno=%d,%.120s)", savedErrno, strerror(savedErrno));
    } else if (savedErrno != 0) {
        snprintfR(detail, sizeof detail, "errno=%d, %.120s", savedErrno, strerror(savedErrno));
    }
    char text[1024];
    snprintfR(text, sizeof text, "%.30s(\"%.120s\") FAILED\n  \"%.200s\" %.80s", "dlopen", path,
              detail[0] ? detail : "<unknown error>", tail);
    DL_TRC_ERR("%s - %s\n", "DlLoadLib()==DLENOACCESS", text);
    // The error record formats its detail text: keep the '%' literal.
    // Built in place: a failure of the loader allocates nothing more.
    char doubled[512];
    size_t d = 0;
    for (const char* p = text; *p && d < sizeof doubled - 1; ++p) {
        if (*p == '%') {
            if (d + 2 > sizeof doubled - 1) break;  // never half a pair
            doubled[d++] = '%';
        }
        doubled[d++] = *p;
    }
    doubled[d] = 0;
    ErrSet("DL (Dynamic Loader)", 4, "dlux", __LINE__, "DlLoadLib()==DLENOACCESS", DLENOACCESS, doubled);
    return DLENOACCESS;
}

extern "C" int DlLoadFailedForMemory(void) { return g_loadNoMemory ? 1 : 0; }

extern "C" int DlLoadFunc(DL_HDL hdl, const char* name, void* /*reserved*/, void** func) {
    if (!validHdl(hdl)) {
        DL_TRC_ERR("DlLoadFunc: invalid handle (%d)", hdl);
        return DLEINVHDL;
    }
    if (name == nullptr || func == nullptr) {
        DL_TRC_ERR("DlLoadFunc: %s (hdl %d)", name == nullptr ? "no symbol name" : "no place for the address", hdl);
        return DLENOACCESS;
    }
    dlerror();
    void* addr = dlsym(g_slots[hdl].lib, name);
    if (addr == nullptr) {
        const char* err = dlerror();
        DL_TRC(2, "DlLoadFunc: dlsym(%.128s)= %.512s -> DLENOACCESS\n", name, err ? err : "");
        return DLENOACCESS;
    }
    *func = addr;
    DL_TRC(2, "DlLoadFunc (%s) from %s\n", name, g_slots[hdl].path);
    return DLOK;
}

extern "C" int DlUnloadLib(DL_HDL* hdl) {
    if (hdl == nullptr) {
        DL_TRC_ERR("DlUnloadLib: invalid handle (no handle given)");
        return DLEINVHDL;
    }
    DL_HDL h = *hdl;
    if (!validHdl(h)) {
        DL_TRC_ERR("DlUnloadLib: invalid handle (%d)", h);
        return DLEINVHDL;
    }
    if (dlclose(g_slots[h].lib) != 0) {
        const char* err = dlerror();
        DL_TRC_ERR("DlUnloadLib: dlclose(\"%.256s\"), hdl %d failed:\n    %.512s\n", g_slots[h].path, h,
                   err ? err : "");
        return DLEUNLOAD;
    }
    DL_TRC(2, "DlUnloadLib shared library (\"%.256s\"), hdl %d\n", g_slots[h].path, h);
    g_slots[h].lib = nullptr;
    g_slots[h].state = kSlotFree;
    g_slots[h].path[0] = 0;
    *hdl = DL_NO_HDL;
    return DLOK;
}

extern "C" int DlSetOption(int value) { return value == 0 ? DLOK : DLEOPTION; }
