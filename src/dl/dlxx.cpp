// Reference-counted table of shared libraries that offer one entry function.
#include <string.h>

#include "dlux.h"
#include "dltrc.h"
#include "dptrc.h"
#include "zorstr.h"

namespace {

struct DlShared {
    int refs;
    DL_HDL hdl;
    char path[DL_SHARED_PATH_LEN];
};

DlShared g_shared[DL_MAX_SHARED];

#define DLXX_TRC_ERR(...) DL_TRC_ERR_IN("dlxx", __VA_ARGS__)

void clearEntry(DlShared& e) {
    e.refs = 0;
    e.hdl = 0;
    e.path[0] = 0;
}

}  // namespace

extern "C" void* DlLoadLibShared(const char* entryName, const char* path) {
    if (entryName == nullptr || path == nullptr) return nullptr;
    DlShared* entry = nullptr;
    for (auto& e : g_shared) {
        if (e.refs > 0 && strcmp(e.path, path) == 0) {
            entry = &e;
            break;
        }
    }
    const bool isNew = entry == nullptr;
    if (isNew) {
        for (auto& e : g_shared) {
            if (e.refs == 0) {
                entry = &e;
                break;
            }
        }
        if (entry == nullptr) {
            DLXX_TRC_ERR("DlLoadLib: no free handle (max %d)", DL_MAX_SHARED);
            return nullptr;
        }
        if (strlen(path) >= DL_SHARED_PATH_LEN) {
            DLXX_TRC_ERR("DlLoadLib: path too long (max %d)", DL_SHARED_PATH_LEN);
            return nullptr;
        }
        if (DlLoadLib(path, &entry->hdl) != DLOK) {
            clearEntry(*entry);
            return nullptr;
        }
        strcpy_sR(entry->path, sizeof entry->path, path);
    }
    void* fn = nullptr;
    if (DlLoadFunc(entry->hdl, entryName, nullptr, &fn) != DLOK || fn == nullptr) {
        if (isNew) {
            DlUnloadLib(&entry->hdl);
            clearEntry(*entry);
        }
        return nullptr;
    }
    void* result = reinterpret_cast<DL_ENTRY_FUNC>(fn)();
    if (result != nullptr || !isNew) {
        // A result handed out takes a reference; so does a null result of an
        // entry already in use, which its caller gives back with
        // DlUnloadLibShared like any other (for a new entry, cleared below,
        // that call finds nothing and answers DLEUNLOAD).
        entry->refs += 1;
        return result;
    }
    DlUnloadLib(&entry->hdl);
    clearEntry(*entry);
    return nullptr;
}

extern "C" int DlUnloadLibShared(const char* path) {
    if (path == nullptr) return DLEUNLOAD;
    for (auto& e : g_shared) {
        if (e.refs > 0 && strcmp(e.path, path) == 0) {
            if (--e.refs > 0) return DLOK;
            int rc = DlUnloadLib(&e.hdl);
            e.hdl = 0;
            e.path[0] = 0;
            return rc;
        }
    }
    return DLEUNLOAD;
}
