/* Per-thread block of the network interface and the small public services
 * that keep their results in it, the public local-address test and buffer
 * set-up, and the constant-time password comparison. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nitab.h"
#include "nixxhs.h"
#include "zorstr.h"

namespace {
const char* const kFile = "nixxthr";
const char* const kErrText = "*** ERROR ***";
const size_t kMaxPw = 112;

/* The thread key of the blocks: a system key, so that every thread has a
 * value of its own. Created by NiIInit and deleted by NiIExit, which run
 * while no other thread uses the library; threads only read these two. */
pthread_key_t g_key;
bool g_keyCreated = false;
}  // namespace

extern "C" {

int NiIThrKeyCreate(void) {
    if (g_keyCreated) return 0;
    if (pthread_key_create(&g_key, NiIThrFree) != 0) return -1;
    g_keyCreated = true;
    return 0;
}

void NiIThrKeyDelete(void) {
    if (!g_keyCreated) return;
    /* The calling thread's block goes with the key; blocks of other
     * threads are no longer reachable through it. */
    NiIThrFree(nullptr);
    pthread_key_delete(g_key);
    g_keyCreated = false;
}

NI_THR_GLOB* NiIThrKeyGet(void) {
    return g_keyCreated ? static_cast<NI_THR_GLOB*>(pthread_getspecific(g_key)) : nullptr;
}

int NiIThrKeySet(NI_THR_GLOB* block) {
    return g_keyCreated && pthread_setspecific(g_key, block) == 0 ? 0 : -1;
}

void NiIThrFree(void* block) {
    if (!g_keyCreated) return;
    void* own = pthread_getspecific(g_key);
    if (block == nullptr) block = own;
    if (block == nullptr) return;
    if (block == own) pthread_setspecific(g_key, nullptr);
    free(block);
}

NI_THR_GLOB* NiIGetThrGlob(void) {
    static const char* const fn = "NiIGetThrGlob";
    if (niIsInitialized <= 0) {
        NIERR rc = NiInit();
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiInit failed (rc=%d)\n", fn, rc);
            return nullptr;
        }
    }
    NI_THR_GLOB* g = NiIThrKeyGet();
    if (g != nullptr) return g;
    NIERR rc = NiThrInit();
    if (rc != 0) {
        NiITrc(tf, 1, "%s: NiThrInit failed (rc=%d)\n", fn, rc);
        return nullptr;
    }
    return NiIThrKeyGet();
}

const char* NiAddrToHost(const NI_NODEADDR* addr) {
    NI_THR_GLOB* g = NiIGetThrGlob();
    if (g == nullptr) {
        NiITrc(tf, 1, "%s: NiIGetThrGlob failed\n", "NiAddrToHost");
        return kErrText;
    }
    NIERR rc = NiIGetHostName(addr, g->hostName, sizeof g->hostName, 0, 0, tf);
    if (rc != 0 && rc != NIEHOST_UNKNOWN) strcpy_sR(g->hostName, sizeof g->hostName, kErrText);
    return g->hostName;
}

const char* NiAddrToStrStatic(const NI_NODEADDR* addr, int flag) {
    NI_THR_GLOB* g = NiIGetThrGlob();
    if (g == nullptr) {
        NiITrc(tf, 1, "%s: NiIGetThrGlob failed\n", "NiAddrToStrStatic");
        return kErrText;
    }
    if (NiAddrToStr(addr, g->addrText, sizeof g->addrText, flag) != 0) return kErrText;
    return g->addrText;
}

int NiLocalCheck(const NI_NODEADDR* addr) {
    static const char* const fn = "NiLocalCheck";
    if (addr == nullptr) {
        NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pNodeAddr == NULL)", fn);
        return 0;
    }
    if (niIsInitialized <= 0 && NiInit() != 0) {
        /* Without the local-host module nothing can be called local. */
        NiITrc(tf, 1, "%s: NiInit failed\n", fn);
        return 0;
    }
    int local = NiILocalCheck(addr, tf);
    if (ct_level >= 2) {
        char at[NI_NODEADDR_STR_LEN];
        NiAddrToStr(addr, at, sizeof at);
        NiITrc(tf, 2, "%s: address %s is %slocal\n", fn, at, local ? "" : "not ");
    }
    return local;
}

NIERR NiHSBufInit(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9) {
    (void)a3;
    (void)a4;
    NIERR rc = NiIHSBufInit((unsigned)a1, (unsigned)a2, (unsigned)a5, (unsigned)a6, (unsigned)a7,
                            (unsigned)a8, (unsigned)a9);
    if (rc != 0) NiITrc(tf, 1, "%s: HS Buffer init failed (rc=%d)\n", "NiHSBufInit", rc);
    return rc;
}

NIERR NiITimeConstPasswordCheck(const char* refPw, const char* userPw) {
    static const char* const fn = "NiITimeConstPasswordCheck";
    if (refPw == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pRefPw == NULL)", fn);
    if (userPw == nullptr) return NiIErrWarn(kFile, __LINE__, NIEINVAL, "%s: parameter invalid (pUserPw == NULL)", fn);
    size_t userLen = strnlenR(userPw, kMaxPw + 1);
    if (userLen > kMaxPw) return -1;
    size_t refLen = strnlenR(refPw, kMaxPw + 1);
    unsigned char diff = 0;
    for (size_t i = 0; i < userLen; ++i) {
        unsigned char r = i < refLen ? (unsigned char)refPw[i] : 0;
        diff |= (unsigned char)((unsigned char)userPw[i] ^ r);
    }
    return (refLen == userLen && diff == 0) ? 0 : -1;
}

}  // extern "C"
