/* Network interface: process-wide data shared by the address functions and
 * the name services (trace masks, IP protocol choice, node-address
 * constants), the choice of IP protocols from the environment, and the
 * error-record and trace helpers of the NI convention. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nixxi.h"
#include "zorstr.h"

extern "C" {
const char* const NI_COMPNAME_STR = "NI (network interface)";
uint64_t niTraceMask = 0x3004018000100001ULL;
uint64_t niSiTraceMask = 0xFFFF;
unsigned int NI_USE_IP_PROTO = 0;
int ni_max_hdls = 2048;
int niIHighSockNo = -1;
NiIHdlErrInfoFunc niIHdlErrInfo = nullptr;
NI_NODEADDR NI_ADDR_ANY_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
const NI_NODEADDR NI_ADDR_ANY_I4_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0}};
NI_NODEADDR NI_ADDR_LOCAL_INIT = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}};
const char* const NI_ADDR_ANY_STR_I4 = "0.0.0.0";
const char* const NI_LOCALHOST_STR = "localhost";

void NiISetIPProtoUsage(void) {
    if (NI_USE_IP_PROTO != 0) return;
    NI_USE_IP_PROTO = 2;
    const char* active = getenv("ZOR_IPv6_ACTIVE");
    if (active != nullptr) {
        long v = strtol(active, nullptr, 10);
        if (v == 1) {
            NI_USE_IP_PROTO = 6;
        } else if (v != 0) {
            if (ct_level >= 1) {
                DpTrcLockAcquire();
                DpTrcSaveLoc("niglob", __LINE__);
                DpTrcErrorR(tf, "%s: invalid value '%s' for ZOR_IPv6_ACTIVE [0,1]\n",
                            "NiISetIPProtoUsage", active);
                DpTrcLockRelease();
            }
        }
    } else if (getenv("NI_USEIPv6") != nullptr) {
        NI_USE_IP_PROTO = 6;
    }
}

static int countConversions(const char* text) {
    int n = 0;
    for (const char* p = strchr(text, '%'); p != nullptr; p = strchr(p + 1, '%')) {
        if (p[1] == 's') ++n;
    }
    return n;
}

/* The decimal digits of v with its sign. */
static size_t decimalLength(long long v) {
    char t[24];
    return (size_t)snprintf(t, sizeof t, "%lld", v);
}

/* A record holds at most ERR_MAX_INFO_LEN bytes, one terminator per item
 * included, or it is not set at all. A detail that quotes a caller's
 * over-long text (an address text, an access-list rule, a file name) is
 * cut to the room the other items leave and ends in "...", so that the
 * failure still leaves its record. */
static void fitDetail(char* detail, const char* errText, const char* file, int line, int rc) {
    static const size_t kEye = 5;       /* "*ERR*", at both ends */
    static const size_t kTime = 26;     /* the record's time text, at most */
    static const size_t kCounter = 10;  /* the record's counter, at most */
    const size_t others = ERR_NO_FIELDS + 2 * kEye + 1 + strlen(errText) + decimalLength(rc) +
                          strlen(NI_COMPNAME_STR) + strlen(ERR_RELEASE) + decimalLength(NI_VERSION) +
                          strlen(file != nullptr ? file : "") + decimalLength(line) + kTime + kCounter +
                          strlen(ErrGetExtraText());
    if (others + 4 > ERR_MAX_INFO_LEN) return;
    const size_t room = ERR_MAX_INFO_LEN - others;
    const size_t len = strlen(detail);
    if (len <= room) return;
    memcpy(detail + room - 3, "...", 4);
}

void NiISetErr(const char* file, int line, int rc, const char* descrArg, const char* fmt, ...) {
    char detail[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintfR(detail, sizeof detail, fmt, ap);
    va_end(ap);
    const char* descr = NiIErrorText(rc, nullptr);
    char errText[512];
    const char* a = descrArg != nullptr ? descrArg : "";
    if (countConversions(descr) == 0) {
        snprintfR(errText, sizeof errText, "%s", descr);
    } else {
        /* Fill every "%s" of the code's text with the same argument. */
        size_t o = 0;
        for (const char* p = descr; *p && o + 1 < sizeof errText; ++p) {
            if (p[0] == '%' && p[1] == 's') {
                int w = snprintfR(errText + o, sizeof errText - o, "%s", a);
                o += (size_t)w < sizeof errText - o ? (size_t)w : sizeof errText - o - 1;
                ++p;
            } else {
                errText[o++] = *p;
            }
        }
        errText[o] = 0;
    }
    fitDetail(detail, errText, file, line, rc);
    ErrISetSys(NI_COMPNAME_STR, NI_VERSION, file, line, 0, errText, rc, detail, nullptr, 0, "", "",
               "", "");
}

static void vtrace(CTrcHandle hdl, int kind, int level, const char* file, int line, const char* fmt,
                   va_list ap) {
    if (ct_level < level) return;
    char text[1024];
    DpTrcFormatEntry(text, sizeof text, kind != 0, fmt, ap);
    DpTrcLockAcquire();
    if (kind == 0) {
        EntLev = level;
        DpTrcWriteR(hdl, "%s", text);
        EntLev = 2;
    } else {
        DpTrcSaveLoc(file, (unsigned)line);
        if (kind == 1)
            DpTrcWarningR(hdl, "%s", text);
        else
            DpTrcErrorR(hdl, "%s", text);
    }
    DpTrcLockRelease();
}

void NiITrc(CTrcHandle hdl, int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vtrace(hdl, 0, level, nullptr, 0, fmt, ap);
    va_end(ap);
}

void NiITrcWarn(CTrcHandle hdl, const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vtrace(hdl, 1, 1, file, line, fmt, ap);
    va_end(ap);
}

void NiITrcErr(CTrcHandle hdl, const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vtrace(hdl, 2, 1, file, line, fmt, ap);
    va_end(ap);
}

/* Per thread: set when an allocation of the library failed since the
 * public call that clears it began. */
static __thread bool t_noMemory = false;

NIERR NiINoMemory(NIERR rc) {
    t_noMemory = true;
    return rc;
}

void NiIClearNoMemory(void) { t_noMemory = false; }

bool NiINoMemoryNoted(void) { return t_noMemory; }

NIERR NiIErrWarn(const char* file, int line, int rc, const char* fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintfR(msg, sizeof msg, fmt, ap);
    va_end(ap);
    NiISetErr(file, line, rc, nullptr, "%s", msg);
    NiITrcWarn(tf, file, line, "%s\n", msg);
    return rc;
}

NIERR NiIErrTrc(const char* file, int line, int rc, const char* fmt, ...) {
    char msg[1400];
    va_list ap;
    va_start(ap, fmt);
    vsnprintfR(msg, sizeof msg, fmt, ap);
    va_end(ap);
    NiISetErr(file, line, rc, nullptr, "%s", msg);
    NiITrcErr(tf, file, line, "%s\n", msg);
    return rc;
}

}  // extern "C"
