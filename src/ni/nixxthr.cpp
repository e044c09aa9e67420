/* Per-thread block of the network interface and the small public services
 * that keep their results in it, the public local-address test and buffer
 * set-up, and the constant-time password comparison. */
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nitab.h"
#include "nixxhs.h"
#include "zorstr.h"
#include "zorthr.h"

namespace {
const char* const kFile = "nixxthr";
ThrKey g_thrKey = THR_KEY_INIT;
const char* const kErrText = "*** ERROR ***";
const size_t kMaxPw = 112;

void freeBlock(void* p) { free(p); }
}  // namespace

extern "C" {

NI_THR_GLOB* NiIGetThrGlob(void) {
    static const char* const fn = "NiIGetThrGlob";
    if (niIsInitialized <= 0) {
        NIERR rc = NiInit();
        if (rc != 0) {
            NiITrc(tf, 1, "%s: NiInit failed (rc=%d)\n", fn, rc);
            return nullptr;
        }
    }
    if (g_thrKey == THR_KEY_INIT) ThrKeyCreate(&g_thrKey, freeBlock);
    NI_THR_GLOB* g = (NI_THR_GLOB*)ThrKeyGet(&g_thrKey);
    if (g != nullptr) return g;
    g = (NI_THR_GLOB*)calloc(1, sizeof(NI_THR_GLOB));
    if (g == nullptr || ThrKeySet(&g_thrKey, g) != 0) {
        free(g);
        NiITrc(tf, 1, "%s: NiThrInit failed (rc=%d)\n", fn, -1);
        return nullptr;
    }
    g->localAddr = NI_ADDR_ANY_INIT;
    return (NI_THR_GLOB*)ThrKeyGet(&g_thrKey);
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
