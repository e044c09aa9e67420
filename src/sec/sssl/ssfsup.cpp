// SSF support layer: loading the crypto library into a support context,
// version and FIPS information, last-error details, the forwarding wrappers.
#include "ssfsup.h"

#include <ctype.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "zorstr.h"

namespace {

// One row ties a function name to two separate positions: slot indexes ctx->funcs and flag indexes
// ctx->flags. They drift apart further down the table (SsfDecodeCrlArray has slot 45 but flag 46),
// so neither may be derived from the other. A row with a null name ends the table and stops the
// loops over it.
struct NameRow {
    const char* name;
    // Read as two bytes by versionCovers, not as one number: 0x103 is low byte 3 and second byte
    // 1.
    unsigned int version;
    // Must agree with the SSF_SUP_SLOT_ constant of the same function, because the wrappers read
    // ctx->funcs through those constants and cast what they find without a check.
    int slot;
    int flag;
};

// Functions looked up at load time, with the API version that brings them.
const NameRow kNames[] = {
    {"SsfVersion", 0x1, 0, 0},
    {"SsfEncode", 0x1, 6, 6},
    {"SsfDecode", 0x1, 7, 7},
    {"SsfSign", 0x1, 2, 2},
    {"SsfVerify", 0x1, 3, 3},
    {"SsfEnvelope", 0x1, 4, 4},
    {"SsfDevelope", 0x1, 5, 5},
    {"SsfAddSign", 0x1, 8, 8},
    {"SsfDigest", 0x1, 9, 9},
    {"SsfDELSsfOctetstring", 0x1, 10, 10},
    {"SsfNEWSigRcpSsfInfo", 0x1, 11, 11},
    {"SsfDELSigRcpSsfInfo", 0x1, 13, 13},
    {"SsfINSSigRcpSsfInfo", 0x1, 12, 12},
    {"SsfDELSigRcpSsfInfoList", 0x1, 14, 14},
    {"SsfQueryProperties", 0x1, 1, 1},
    {"SsfOpenProfile", 0x2, 15, 15},
    {"SsfCloseProfile", 0x2, 16, 16},
    {"SsfCreateProfile", 0x2, 17, 17},
    {"SsfRemoveProfile", 0x2, 18, 18},
    {"SsfGetOwnCertificate", 0x2, 19, 19},
    {"SsfGetCertificate", 0x2, 20, 20},
    {"SsfPutCertificate", 0x2, 21, 21},
    {"SsfRemoveCertificate", 0x2, 22, 22},
    {"SsfFreeCertificate", 0x2, 23, 23},
    {"SsfGetCertificateList", 0x2, 24, 24},
    {"SsfEnumCertificateList", 0x2, 25, 25},
    {"SsfFreeCertificateList", 0x2, 26, 26},
    {"SsfCertfromASN1", 0x2, 27, 27},
    {"SsfCerttoASN1", 0x2, 28, 28},
    {"SsfParseCertificate", 0x2, 29, 29},
    {"SsfGetCertificateRequest", 0x2, 30, 30},
    {"SsfPutCertificateResponse", 0x2, 31, 31},
    {"zorsecu_parseobject", 0x102, 32, 32},
    {"zor_secin", 0x102, 33, 33},
    {"zor_create_memory_PSE", 0x102, 34, 34},
    {"zor_delete_memory_PSE", 0x102, 35, 35},
    {"zor_load_memory_PSE", 0x102, 36, 36},
    {"zor_save_memory_PSE", 0x102, 37, 37},
    {"SsfSignEx", 0x103, 38, 38},
    {"SsfVerifyEx", 0x103, 39, 39},
    {"SsfEnvelopeEx", 0x103, 40, 40},
    {"SsfDevelopeEx", 0x103, 41, 41},
    {"SsfDecodeCrlArray", 0x103, 45, 46},
    {"SsfFreeCrlArray", 0x103, 46, 47},
    {"SsfVerifyCRL", 0x103, 47, 48},
    {"SsfParseCRL", 0x103, 48, 49},
    {"SsfFreeCrlList", 0x103, 49, 50},
    {"SsfGetCrlDpArrayFromCert", 0x103, 52, 54},
    {"SsfFreeCrlDpArray", 0x103, 53, 55},
    {"SsfGetTimeStampReq", 0x103, 50, 51},
    {"SsfAddTimeStampResp", 0x103, 51, 52},
    {"SsfCheckCertWithCrlArray", 0x103, 54, 53},
    {"zorcr_set_property_int", 0x103, 57, 58},
    {"zorcr_get_property_int", 0x103, 58, 59},
    {"zorcr_get_property_string", 0x103, 59, 60},
    {"zorcr_init", 0x103, 55, 56},
    {"zorcr_done", 0x103, 56, 57},
    {nullptr, 0, 0, 0},
};

// Older product name and vendor as they appear in the library's SsfVersion text.
constexpr const char* kOldProduct = "ZORSECUDE";
constexpr const char* kVendor = "Zormuv Security";

// Points at the record the library handed out, which is not copied here. SsfSupHasKernelVersion
// sets it, and SsfSupUnloadLib must clear it, because the record cannot be relied on once the
// library is gone.
const ZorcrVersion* g_kernelVersion = nullptr;

// Both low bytes must reach the row's bytes separately; higher bits are ignored. A request of
// 0x103 covers 0x102 (3 >= 2, 1 >= 1) and 0x2, while a request of 0x2 does not cover 0x102, since
// its second byte 0 is below 1.
bool versionCovers(unsigned int requested, unsigned int row) {
    return (requested & 0xff) >= (row & 0xff) && ((requested >> 8) & 0xff) >= ((row >> 8) & 0xff);
}

// The attribute lets the compiler check the arguments from position 3 on against the format in
// position 2.
void tell(SSF_SUP_CALLBACK cb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tell(SSF_SUP_CALLBACK cb, const char* fmt, ...) {
    // A null callback simply turns the messages off, so callers need no test of their own.
    if (cb == nullptr) return;
    // The text lives on the stack and is valid only while the callback runs; a callback that wants
    // to keep it must copy it. Callers limit names with %.500s so that the rest of the message
    // still fits.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintfR(buf, sizeof buf, fmt, ap);
    va_end(ap);
    cb(buf);
}

// Gives null both for a null context and for a function that was not found, so one test of the
// result covers both cases. F must be the type that belongs to the slot, because the cast hides a
// mismatch.
template <typename F>
F fn(SSF_SUP_CTX* ctx, int slot) {
    return ctx ? reinterpret_cast<F>(ctx->funcs[slot]) : nullptr;
}

// The copy comes from malloc and belongs to the caller, who releases it with free. Null means only
// that memory ran out: a length of 0 gives an empty string.
char* dupText(const void* data, size_t len) {
    char* p = static_cast<char*>(malloc(len + 1));
    if (p == nullptr) return nullptr;
    // With length 0 the data pointer may be null, and memcpy must not be given a null pointer.
    if (len) memcpy(p, data, len);
    p[len] = 0;
    return p;
}

// Copies a library octet string into a fresh terminated buffer and frees
// the library's copy.
int takeOctets(SSF_SUP_CTX* ctx, SsfOctet* lib, unsigned int len, char** out, unsigned int* outLen) {
    int rc = 0;
    if (out) {
        *out = dupText(lib, lib ? len : 0);
        // A null library string is copied as an empty text, so null here can only be a failed
        // allocation.
        if (*out == nullptr) rc = SSF_API_NOMEMORY;
    }
    // The length always matches what was copied: 0 after a failed copy or for a null library
    // string.
    if (outLen) *outLen = rc ? 0 : (lib ? len : 0);
    // The string must go back through the library's own release function rather than free. This
    // also happens when the copy failed or when the caller wanted no copy at all.
    auto del = fn<SsfDELSsfOctetstring_t>(ctx, SSF_SUP_SLOT_SsfDELSsfOctetstring);
    if (lib && del) del(&lib);
    return rc;
}

// The library's SsfVersion text, copied and terminated into *out (NULL
// when the library has none); the library's own copy is freed. 0, or
// SSF_API_NOMEMORY when the copy could not be made.
int libVersionText(SSF_SUP_CTX* ctx, char** out, size_t* len) {
    *out = nullptr;
    *len = 0;
    auto ver = fn<SsfVersion_t>(ctx, SSF_SUP_SLOT_SsfVersion);
    // A library without SsfVersion is not an error: the result is 0 with *out still null, and
    // callers must test the pointer as well as the return code.
    if (ver == nullptr) return 0;
    SsfOctet* t = nullptr;
    unsigned int n = 0;
    if (ver(&t, &n) != 0 || t == nullptr) return 0;
    char* s = dupText(t, n);
    // Released before the copy is tested, so that the out-of-memory return below does not leave
    // the library's string behind.
    auto del = fn<SsfDELSsfOctetstring_t>(ctx, SSF_SUP_SLOT_SsfDELSsfOctetstring);
    if (del) del(&t);
    if (s == nullptr) return SSF_API_NOMEMORY;
    *out = s;
    *len = strlen(s);  // (the text ends at its first zero byte)
    return 0;
}

// Guards the parsing of the version text: only a text longer than 30 characters that contains both
// names is taken apart. The text must be terminated, since strstr ignores len.
bool namesOldProduct(const char* text, size_t len) {
    return len > 30 && strstr(text, kOldProduct) != nullptr && strstr(text, kVendor) != nullptr;
}

// The text after the marker up to the stop character (or the end), and its length.
const char* after(const char* text, const char* marker, char stop, size_t* len) {
    // In "Version 1.555.12" the marker "Version 1." and the stop '.' give a pointer to "555.12"
    // and a length of 3. The result points into text and is not terminated at that length, so it
    // must be used before text is freed.
    const char* p = strstr(text, marker);
    *len = 0;
    // Null means that the marker is missing; a marker followed directly by the stop character
    // gives a valid pointer with length 0.
    if (p == nullptr) return nullptr;
    p += strlen(marker);
    const char* e = strchr(p, stop);
    *len = e ? static_cast<size_t>(e - p) : strlen(p);
    return p;
}

// DlLoadLib, whose failure report may run out of memory on its own way.
int loadLib(const char* path, DL_HDL* hdl) {
    // The callers are extern "C" functions, so an exception is turned into an ordinary load error
    // here instead of travelling out through them.
    try {
        return DlLoadLib(path, hdl);
    } catch (...) {
        *hdl = DL_NO_HDL;
        return DLENOACCESS;
    }
}

// A function of the loaded library that is not in the table, looked up by
// name when first needed: through the context's handle or, for a library
// the caller loaded (the context keeps no handle of it), through the
// library that holds the functions already found.
void* lookUp(SSF_SUP_CTX* ctx, const char* name) {
    void* f = nullptr;
    // A handle of the context's own settles the matter: if the name is not found there, no other
    // way is tried.
    if (ctx->hdl != DL_NO_HDL) return DlLoadFunc(ctx->hdl, name, nullptr, &f) == DLOK ? f : nullptr;
    // Any function already found will do, since they were all taken from the same library; the
    // first filled slot decides and the loop never gets to a second one.
    for (void* known : ctx->funcs) {
        if (known == nullptr) continue;
        Dl_info info{};
        // dladdr names the library file that contains the address, which stands in for the missing
        // handle.
        if (dladdr(known, &info) == 0 || info.dli_fname == nullptr) return nullptr;
        // RTLD_NOLOAD only returns a handle if that file is already in the process, so this cannot
        // bring in a second copy.
        void* lib = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (lib == nullptr) return nullptr;
        f = dlsym(lib, name);
        dlclose(lib);  // (the caller's own reference keeps it loaded)
        return f;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- loading

extern "C" int SsfSupLoadLibEx(DL_HDL callerHdl, const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb,
                               SSF_SUP_CALLBACK infoCb, unsigned int apiVersion) {
    // The context must come in cleared: a set loaded field is refused below, and slots of rows
    // outside the requested version are never written, so old contents would be taken for
    // functions.
    if (ctx == nullptr) return SSF_SUP_NOLIB;
    if (ctx->loaded) return SSF_SUP_ALREADYLOADED;
    const char* p = path ? path : "";
    // Without a caller's handle the path is loaded and the context owns the new handle. With one,
    // the path serves only as text for the messages.
    if (callerHdl == DL_NO_HDL) {
        // An empty name would make dlopen hand out the program itself.
        if (*p == 0 || loadLib(p, &ctx->hdl) != DLOK) {
            tell(errorCb, "\n===...could not load SSF library %.500s .\n\n", p);
            return SSF_SUP_NOLIB;
        }
        tell(infoCb, "\n===...SSF library %.500s loaded successfully.\n", p);
    } else {
        tell(infoCb, "\n===...caller-supplied DL_HDL for SSF Library (%.128s).\n", p);
        ctx->hdl = callerHdl;
    }
    // Set before the functions are looked up and kept on the failing returns further down. After
    // such a failure the context still counts as loaded, and SsfSupUnloadLib is what makes it
    // usable for another load.
    ctx->loaded = 1;
    int rc = SSF_SUP_OK;
    DL_HDL h = ctx->hdl;
    for (const NameRow* r = kNames; r->name; ++r) {
        // A row outside the requested version is not looked up and does not count as missing.
        if (!versionCovers(apiVersion, r->version)) continue;
        ctx->funcs[r->slot] = nullptr;
        ctx->flags[r->flag] = 0;
        void* f = nullptr;
        if (DlLoadFunc(h, r->name, nullptr, &f) != DLOK) {
            tell(infoCb, "===... could not load function %.500s from SSF library.\n", r->name);
            // A missing function does not end the loop; the rest are still looked up, so that the
            // context offers whatever the library has.
            rc = SSF_SUP_NOTALLFUNCTIONS;
        } else {
            ctx->funcs[r->slot] = f;
            ctx->flags[r->flag] = 1;
            tell(infoCb, "===...%.500s loaded successfully.\n", r->name);
        }
    }
    // A caller's library is never closed by this context.
    if (callerHdl != DL_NO_HDL) ctx->hdl = DL_NO_HDL;
    // Until this point ctx->fips is the caller's wish. It has to reach the library before
    // zorcr_init runs, and it is passed on only if every requested function was found.
    auto setProp = fn<zorcr_set_property_int_t>(ctx, SSF_SUP_SLOT_zorcr_set_property_int);
    if (rc == SSF_SUP_OK && setProp) {
        rc = setProp(ZORCR_PROP_FIPS_ACTIVE, ctx->fips);
        if (rc != 0) tell(infoCb, "\n===...zorcr_set_property_int in SSF library failed RC=%d\n\n", rc);
    }
    auto init = fn<zorcr_init_t>(ctx, SSF_SUP_SLOT_zorcr_init);
    // A library that has zorcr_init is judged by the result of that call; one without it is judged
    // by the result collected so far.
    if (init) {
        int irc = init();
        // From here on ctx->fips stands for the state the library reports, so the wish is wiped
        // first and 0 remains if nothing can be read back.
        ctx->fips = 0;
        if (irc != 0) {
            tell(errorCb, "\n===...SSF could not initialize using zorcr_init in library %.500s . RC=%d\n\n", p, irc);
            // A library that could not start for memory is there: that is
            // memory, not a library that could not be loaded.
            return irc == SSF_API_NOMEMORY ? SSF_SUP_NOMEMORY : SSF_SUP_NOLIB;
        }
        // A successful start replaces the earlier result, so functions missing from such a library
        // show up only through infoCb and later as SSF_API_SECTK_FUNCTION_NOT_AVAIL from the
        // wrapper concerned.
        rc = SSF_SUP_OK;
    } else {
        ctx->fips = 0;
        // Without zorcr_init, a missing function or a refused property is what the caller gets
        // back.
        if (rc != SSF_SUP_OK) return rc;
    }
    auto getProp = fn<zorcr_get_property_int_t>(ctx, SSF_SUP_SLOT_zorcr_get_property_int);
    // Reads back the mode that is really active, which need not be the one asked for.
    if (getProp) getProp(ZORCR_PROP_FIPS_ACTIVE, &ctx->fips);
    return SSF_SUP_OK;
}

// Passing DL_NO_HDL makes the context load the path itself and own the handle, so SsfSupUnloadLib
// will close it.
extern "C" int SsfSupLoadLib(const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb, SSF_SUP_CALLBACK infoCb,
                             unsigned int apiVersion) {
    return SsfSupLoadLibEx(DL_NO_HDL, path, ctx, errorCb, infoCb, apiVersion);
}

// Looks up only the rows that SSF_API_VERSION_1 covers; wrappers for later functions then find an
// empty slot and say that the function is not available.
extern "C" int SsfSupLoadLibV1(const char* path, SSF_SUP_CTX* ctx, SSF_SUP_CALLBACK errorCb,
                               SSF_SUP_CALLBACK infoCb) {
    return SsfSupLoadLibEx(DL_NO_HDL, path, ctx, errorCb, infoCb, SSF_API_VERSION_1);
}

// The order matters: the library is shut down while its functions can still be called, then the
// slots are emptied, and only then is the library closed. Calling it again does nothing, because
// loaded is 0 by then.
extern "C" void SsfSupUnloadLib(SSF_SUP_CTX* ctx) {
    if (ctx == nullptr || !ctx->loaded) return;
    auto init = fn<zorcr_init_t>(ctx, SSF_SUP_SLOT_zorcr_init);
    auto done = fn<zorcr_done_t>(ctx, SSF_SUP_SLOT_zorcr_done);
    // SsfSupHasKernelVersion has to come before the look at major, as it is what fills
    // g_kernelVersion. The shutdown call is made only for a major version above 7.
    if (init && done && SsfSupHasKernelVersion(ctx) && g_kernelVersion->major > 7) done();
    // Goes through every row whatever version was requested at load time, so no pointer into the
    // closed library remains in a table slot.
    for (const NameRow* r = kNames; r->name; ++r) {
        ctx->funcs[r->slot] = nullptr;
        ctx->flags[r->flag] = 0;
    }
    // This function is not in the table; SsfSupLastErrorInfo fills its slot on first need, so it
    // has to be emptied separately.
    ctx->funcs[SSF_SUP_SLOT_LASTERRORINFO] = nullptr;
    ctx->flags[SSF_SUP_FLAG_LASTERRORINFO] = 0;
    // The highest flag in the table is 60, so the loop above does not reach these.
    for (int f = 61; f <= 71; ++f) ctx->flags[f] = 0;
    // For a library the caller supplied, the handle was already reset at load time, so it is not
    // closed here.
    if (ctx->hdl != DL_NO_HDL) DlUnloadLib(&ctx->hdl);
    ctx->hdl = DL_NO_HDL;
    ctx->loaded = 0;
    g_kernelVersion = nullptr;
}

// ---------------------------------------------------- version and FIPS

extern "C" int SsfSupHasKernelVersion(SSF_SUP_CTX* ctx) {
    // Once found, the record answers all later calls without another lookup, until SsfSupUnloadLib
    // clears it.
    if (g_kernelVersion != nullptr) return 1;
    if (ctx == nullptr || !ctx->loaded) return 0;
    void* f = lookUp(ctx, "zorcr_get_version");
    if (f == nullptr) return 0;
    const ZorcrVersion* rec = nullptr;
    // A record is accepted only with a reported length above 55 and a version text, so users of
    // g_kernelVersion may read versionText without a null test. The name is not checked here, and
    // SsfSupGetKernelVersionText tests it itself.
    if (reinterpret_cast<zorcr_get_version_t>(f)(&rec) == 0 && rec != nullptr && rec->length > 55 &&
        rec->versionText != nullptr) {
        g_kernelVersion = rec;
        return 1;
    }
    g_kernelVersion = nullptr;
    return 0;
}

// Prefers the numbers of the version record and falls back to parsing the SsfVersion text. Either
// output may be null, but not both. A return of 0 with both values 0 means that a library is there
// but its version could not be read from the text.
extern "C" int SsfSupGetLibVersion(SSF_SUP_CTX* ctx, int* version, int* patchLevel) {
    if (version == nullptr && patchLevel == nullptr) return SSF_API_INVALID_FUNCARGS;
    if (version) *version = 0;
    if (patchLevel) *patchLevel = 0;
    if (ctx == nullptr || !ctx->loaded) return SSF_API_NOSECTK;
    if (SsfSupHasKernelVersion(ctx)) {
        const ZorcrVersion* v = g_kernelVersion;
        // Each part must be a single digit from 0 to 9 to be packed into the number: 8.5.3 becomes
        // 8 * 10000 + 5 * 100 + 3 = 80503. Otherwise *version stays 0, while the patch level is
        // still delivered.
        if (version && v->major <= 9 && v->minor <= 9 && v->subversion <= 9 && v->major >= 0 && v->minor >= 0 &&
            v->subversion >= 0)
            *version = v->major * 10000 + v->minor * 100 + v->subversion;
        if (patchLevel) *patchLevel = v->patchlevel;
        return 0;
    }
    size_t len = 0;
    char* text = nullptr;
    if (libVersionText(ctx, &text, &len) != 0) return SSF_API_NOMEMORY;
    if (text != nullptr && namesOldProduct(text, len)) {
        size_t vl = 0;
        // The leading "1." belongs to the marker and is dropped: "Version 1.555.12" gives version
        // 555 and patch level 12.
        const char* ver = after(text, "Version 1.", '.', &vl);
        if (ver != nullptr) {
            int patch = 0;
            // The patch level is read only if a dot ended the version part. The limit keeps the
            // int from overflowing: a value below 100000000 grows to at most 999999999 in the next
            // step, and further digits are ignored.
            if (ver[vl] == '.')
                for (const char* q = ver + vl + 1; isdigit(static_cast<unsigned char>(*q)) && patch < 100000000; ++q)
                    patch = patch * 10 + (*q - '0');
            // atoi stops at the dot by itself, so the part needs no terminator of its own.
            if (version) *version = atoi(ver);
            if (patchLevel) *patchLevel = patch;
        }
    }
    free(text);
    return 0;
}

// On entry *size is the size of the buffer, on success it is the length of the text without its
// terminator. Only a version record with a major version above 7 is described.
extern "C" int SsfSupGetKernelVersionText(SSF_SUP_CTX* ctx, char* buffer, size_t* size) {
    if (ctx == nullptr || buffer == nullptr || size == nullptr || !ctx->loaded || !SsfSupHasKernelVersion(ctx) ||
        g_kernelVersion->major <= 7)
        return SSF_API_NOSECTK;
    auto query = fn<SsfQueryProperties_t>(ctx, SSF_SUP_SLOT_SsfQueryProperties);
    const ZorcrVersion* v = g_kernelVersion;
    const char* name = v->name ? v->name : "";
    // The plain form with single-digit parts needs 7 characters and a terminator besides the name,
    // which this check leaves room for. The FIPS form is longer and may be cut to fit.
    if (query == nullptr || strlen(name) + 12 >= *size) return SSF_API_NOSECTK;
    SsfOctet* prop = nullptr;
    unsigned int propLen = 0;
    bool fips = false;
    // Asks the library for its present state instead of relying on ctx->fips; a failed query
    // counts as not FIPS.
    if (query(SSF_PROP_FIPS, 10, &prop, &propLen) == 0 && prop != nullptr) {
        fips = propLen > 0 && prop[0] == '1';
        auto del = fn<SsfDELSsfOctetstring_t>(ctx, SSF_SUP_SLOT_SsfDELSsfOctetstring);
        if (del) del(&prop);
    }
    int n;
    if (fips) {
        char kv[64] = "";
        auto getStr = fn<zorcr_get_property_string_t>(ctx, SSF_SUP_SLOT_zorcr_get_property_string);
        // If the version string cannot be read, the text still says FIPS 140-2, with nothing after
        // it.
        if (getStr && getStr(ZORCR_PROP_FIPS_VERSION, kv, sizeof kv) != 0) kv[0] = 0;
        // Makes sure of a terminator even if the library filled the whole buffer.
        kv[63] = 0;
        n = snprintf(buffer, *size, "%d.%d.%d %s FIPS 140-2 %.64s", v->major, v->minor, v->subversion, name, kv);
    } else {
        n = snprintf(buffer, *size, "%d.%d.%d %s ", v->major, v->minor, v->subversion, name);
    }
    // Otherwise n is the length the full text would need, which may exceed the buffer. The size
    // reported is then what really fits: n = 50 with a buffer of 40 gives 39.
    if (n < 0) {
        *size = 0;
        return SSF_API_NOMEMORY;
    }
    *size = static_cast<size_t>(n) < *size ? static_cast<size_t>(n) : *size - 1;
    return 0;
}

// On success *text is a malloc buffer that the caller frees. On every failure after the argument
// check the outputs are null and 0.
extern "C" int SsfSupGetVersionText(SSF_SUP_CTX* ctx, char** text, unsigned int* textLen) {
    if (text == nullptr || textLen == nullptr) return SSF_API_INVALID_FUNCARGS;
    *text = nullptr;
    *textLen = 0;
    if (ctx == nullptr || !ctx->loaded) return SSF_API_NOSECTK;
    char* t = nullptr;
    size_t len = 0;
    if (SsfSupHasKernelVersion(ctx)) {
        const char* k = g_kernelVersion->versionText;
        len = strlen(k);
        if (len == 0) return SSF_API_NOSECTK;
        t = dupText(k, len);
        if (t == nullptr) return SSF_API_NOMEMORY;
    } else {
        if (libVersionText(ctx, &t, &len) != 0) return SSF_API_NOMEMORY;
        // Separates a library that offers no text from a failed copy, which has already returned
        // above.
        if (t == nullptr) return SSF_API_NOSECTK;
        size_t wl = 0;
        // A recognised text is shortened to product and version word: a text with "Version
        // 1.555.12 " in it becomes "ZORSECUDE Version 1.555.12". Any other text is returned whole.
        const char* word = namesOldProduct(t, len) ? after(t, "Version ", ' ', &wl) : nullptr;
        if (word != nullptr) {
            // The older product name, a blank and "Version " with the version word.
            size_t pl = strlen(kOldProduct);
            // The 9 is the length of " Version " with both blanks, and the 1 is the terminator:
            // for the word "1.555.12" that is 9 + 9 + 8 + 1 = 27 bytes.
            char* shortText = static_cast<char*>(malloc(pl + 9 + wl + 1));
            if (shortText == nullptr) {
                free(t);
                return SSF_API_NOMEMORY;
            }
            memcpy(shortText, kOldProduct, pl);
            memcpy(shortText + pl, " Version ", 9);
            memcpy(shortText + pl + 9, word, wl);
            shortText[pl + 9 + wl] = 0;
            // Only now may the long text go, because word points into it.
            free(t);
            t = shortText;
            len = pl + 9 + wl;
        }
        if (len == 0) {
            free(t);
            return SSF_API_NOSECTK;
        }
    }
    // The length is delivered as unsigned int, so a longer text is refused rather than reported
    // with a cut length.
    if (len > UINT_MAX) {
        free(t);
        return SSF_API_NOMEMORY;
    }
    *text = t;
    *textLen = static_cast<unsigned int>(len);
    return 0;
}

// ------------------------------------------------------------ last error

extern "C" int SsfSupLastErrorInfo(SSF_SUP_CTX* ctx, int code, int* detailCode, char** text1, unsigned int* text1Len,
                                   char** text2, unsigned int* text2Len) {
    // Cleared before anything else, so every return leaves the outputs defined.
    if (detailCode) *detailCode = 0;
    if (text1) *text1 = nullptr;
    if (text1Len) *text1Len = 0;
    if (text2) *text2 = nullptr;
    if (text2Len) *text2Len = 0;
    switch (code) {
        // These codes return success with empty details without asking the library, and even
        // without a context.
        case 0: case 1: case 2: case 3: case 4: case 6: case 10: case 16: case 17: case 18:
            return 0;
        default:
            break;
    }
    if (ctx == nullptr || !ctx->loaded) return 1;
    // Looked up on the first call that needs it and kept in the context. A failed lookup is not
    // remembered and is tried again next time.
    if (!ctx->flags[SSF_SUP_FLAG_LASTERRORINFO]) {
        void* f = lookUp(ctx, "SsfSecTKLastErrorInfo");
        if (f != nullptr) {
            ctx->funcs[SSF_SUP_SLOT_LASTERRORINFO] = f;
            ctx->flags[SSF_SUP_FLAG_LASTERRORINFO] = 1;
        }
    }
    auto info = fn<SsfSecTKLastErrorInfo_t>(ctx, SSF_SUP_SLOT_LASTERRORINFO);
    auto del = fn<SsfDELSsfOctetstring_t>(ctx, SSF_SUP_SLOT_SsfDELSsfOctetstring);
    // Without the release function the texts could not be given back, so the library is not asked
    // at all.
    if (info == nullptr || del == nullptr) return 1;
    int detail = 0;
    SsfOctet *t1 = nullptr, *t2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    // For a text the caller does not want, the library gets null for both the pointer and the
    // length.
    int rc = info(code, &detail, text1 ? &t1 : nullptr, text1 ? &l1 : nullptr, text2 ? &t2 : nullptr,
                  text2 ? &l2 : nullptr);
    // A detail code of 0 means there is nothing to report: the outputs stay empty although the
    // call returns 0.
    if (rc == 0 && detail != 0) {
        if (detailCode) *detailCode = detail;
        // Longer texts are cut, so a copy takes at most 4096 bytes with its terminator: 5000 bytes
        // become 4095.
        constexpr unsigned int kMax = 4095;
        if (text1 && t1) {
            l1 = l1 > kMax ? kMax : l1;
            *text1 = dupText(t1, l1);
            // A failed copy shows only as a null text with length 0; the detail code is still
            // delivered and the call still succeeds.
            if (text1Len) *text1Len = *text1 ? l1 : 0;
        }
        if (text2 && t2) {
            l2 = l2 > kMax ? kMax : l2;
            *text2 = dupText(t2, l2);
            if (text2Len) *text2Len = *text2 ? l2 : 0;
        }
    }
    // Kept outside the block above, so that texts are given back even when the library returned an
    // error or a detail code of 0.
    if (t1) del(&t1);
    if (t2) del(&t2);
    return rc == 0 ? 0 : 1;
}

// Decodes the certificate into the library's object and encodes that object again, so the result
// is the library's own encoding, copied into a malloc buffer for the caller to free.
extern "C" int SsfSupCertReencode(SSF_SUP_CTX* ctx, const SsfOctet* der, unsigned int derLen, char** text,
                                  unsigned int* textLen) {
    auto from = fn<SsfCertfromASN1_t>(ctx, SSF_SUP_SLOT_SsfCertfromASN1);
    auto to = fn<SsfCerttoASN1_t>(ctx, SSF_SUP_SLOT_SsfCerttoASN1);
    auto freeCert = fn<SsfFreeCertificate_t>(ctx, SSF_SUP_SLOT_SsfFreeCertificate);
    auto del = fn<SsfDELSsfOctetstring_t>(ctx, SSF_SUP_SLOT_SsfDELSsfOctetstring);
    // All four functions are required before the first call, so that nothing is created that could
    // not be released afterwards.
    if (!from || !to || !freeCert || !del) return SSF_API_NOSECTK;
    SsfCertificate cert = nullptr;
    int rc = from(der, derLen, &cert);
    if (rc != 0) return rc;
    SsfOctet* enc = nullptr;
    unsigned int encLen = 0;
    rc = to(cert, &enc, &encLen);
    // takeOctets releases enc itself, even when its copy fails; only the failed encoding needs the
    // release in the else branch.
    if (rc == 0) rc = takeOctets(ctx, enc, encLen, text, textLen);
    else if (enc) del(&enc);
    freeCert(&cert);
    return rc;
}

// -------------------------------------------------------------- wrappers

#define SSF_CALL(name, ...)                                              \
    do {                                                                 \
        auto f = fn<name##_t>(ctx, SSF_SUP_SLOT_##name);                 \
        if (f == nullptr) return SSF_API_SECTK_FUNCTION_NOT_AVAIL;       \
        return f(__VA_ARGS__);                                           \
    } while (0)

// SSF_CALL alone reports a null context as a missing function, because fn returns null for both;
// this form tells the two apart. Both macros return from the function that uses them, so nothing
// after them runs, and both expect a parameter named ctx.
#define SSF_CALL_CTX(name, ...)                                          \
    do {                                                                 \
        if (ctx == nullptr) return SSF_API_NOSECTK;                      \
        SSF_CALL(name, __VA_ARGS__);                                     \
    } while (0)

// Unlike libVersionText, this passes the library's error code on. The caller gets a malloc copy
// and may pass null for either output.
extern "C" int SsfLibVersion(SSF_SUP_CTX* ctx, char** text, unsigned int* textLen) {
    auto f = fn<SsfVersion_t>(ctx, SSF_SUP_SLOT_SsfVersion);
    if (f == nullptr) return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    SsfOctet* t = nullptr;
    unsigned int n = 0;
    int rc = f(&t, &n);
    if (rc != 0) return rc;
    return takeOctets(ctx, t, n, text, textLen);
}

extern "C" int SsfLibQueryProperties(SSF_SUP_CTX* ctx, const char* name, unsigned int nameLen, char** value,
                                     unsigned int* valueLen) {
    auto f = fn<SsfQueryProperties_t>(ctx, SSF_SUP_SLOT_SsfQueryProperties);
    if (f == nullptr) return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    SsfOctet* v = nullptr;
    unsigned int n = 0;
    int rc = f(name, nameLen, &v, &n);
    // On an error the outputs are left as they were, so the caller must look at the return code
    // first.
    if (rc != 0) return rc;
    return takeOctets(ctx, v, n, value, valueLen);
}

// Passes the output pointers straight to the library without copying. The result is therefore not
// a malloc copy like that of SsfLibSignEx and goes back through SsfLibDELSsfOctetstring, not free.
extern "C" int SsfLibEncode(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* content,
                            unsigned int contentLen, SsfOctet** encoded, unsigned int* encodedLen) {
    SSF_CALL(SsfEncode, format, formatLen, content, contentLen, encoded, encodedLen);
}

extern "C" int SsfLibDecode(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* encoded,
                            unsigned int encodedLen, SsfOctet** content, unsigned int* contentLen) {
    SSF_CALL(SsfDecode, format, formatLen, encoded, encodedLen, content, contentLen);
}

extern "C" int SsfLibSign(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                          unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts,
                          const SsfOctet* data, unsigned int dataLen, SsfSigRcpSsfInfoList* signers,
                          SsfOctet** signature, unsigned int* signatureLen) {
    SSF_CALL(SsfSign, format, formatLen, hashAlg, hashAlgLen, detached, withCerts, data, dataLen, signers, signature,
             signatureLen);
}

// Differs from SsfLibSign in ownership: the signature is copied into a terminated malloc buffer
// that the caller frees, and the library's string is already released on return.
extern "C" int SsfLibSignEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                            unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts,
                            const SsfOctet* data, unsigned int dataLen, SsfSigRcpSsfInfoList* signers,
                            char** signature, unsigned int* signatureLen) {
    if (signature) *signature = nullptr;
    if (signatureLen) *signatureLen = 0;
    auto f = fn<SsfSignEx_t>(ctx, SSF_SUP_SLOT_SsfSignEx);
    if (f == nullptr) return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    SsfOctet* s = nullptr;
    unsigned int n = 0;
    int rc = f(format, formatLen, hashAlg, hashAlgLen, detached, withCerts, data, dataLen, signers, &s, &n);
    if (rc != 0) {
        // Called without outputs, takeOctets only releases whatever the library may have left in s
        // despite its error.
        takeOctets(ctx, s, 0, nullptr, nullptr);
        return rc;
    }
    return takeOctets(ctx, s, n, signature, signatureLen);
}

extern "C" int SsfLibAddSign(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                             unsigned int hashAlgLen, unsigned char detached, unsigned char withCerts,
                             const SsfOctet* data, unsigned int dataLen, SsfSigRcpSsfInfoList* signers,
                             const SsfOctet* signature, unsigned int signatureLen, SsfOctet** newSignature,
                             unsigned int* newSignatureLen) {
    SSF_CALL(SsfAddSign, format, formatLen, hashAlg, hashAlgLen, detached, withCerts, data, dataLen, signers,
             signature, signatureLen, newSignature, newSignatureLen);
}

extern "C" int SsfLibVerify(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, unsigned char detached,
                            const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                            unsigned int contentLen, const char* profile, unsigned int profileLen,
                            const char* password, unsigned int passwordLen, SsfSigRcpSsfInfoList** signers,
                            SsfOctet** outContent, unsigned int* outContentLen) {
    SSF_CALL(SsfVerify, format, formatLen, detached, signature, signatureLen, content, contentLen, profile,
             profileLen, password, passwordLen, signers, outContent, outContentLen);
}

extern "C" int SsfLibVerifyEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, unsigned char detached,
                              const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* content,
                              unsigned int contentLen, const char* profile, unsigned int profileLen,
                              const char* password, unsigned int passwordLen, SsfSigRcpSsfInfoList** signers,
                              SsfOctet** outContent, unsigned int* outContentLen) {
    // Cleared before the function is looked up, so the caller finds empty outputs even if the
    // library lacks it. SsfLibVerify does not do this.
    if (signers) *signers = nullptr;
    if (outContent) *outContent = nullptr;
    if (outContentLen) *outContentLen = 0;
    SSF_CALL(SsfVerifyEx, format, formatLen, detached, signature, signatureLen, content, contentLen, profile,
             profileLen, password, passwordLen, signers, outContent, outContentLen);
}

extern "C" int SsfLibEnvelope(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* data,
                              unsigned int dataLen, SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped,
                              unsigned int* envelopedLen) {
    SSF_CALL(SsfEnvelope, format, formatLen, data, dataLen, recipients, enveloped, envelopedLen);
}

extern "C" int SsfLibEnvelopeEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* data,
                                unsigned int dataLen, SsfSigRcpSsfInfoList* recipients, SsfOctet** enveloped,
                                unsigned int* envelopedLen) {
    // The same clearing as in SsfLibVerifyEx; SsfLibEnvelope leaves the outputs alone when the
    // function is missing.
    if (enveloped) *enveloped = nullptr;
    if (envelopedLen) *envelopedLen = 0;
    SSF_CALL(SsfEnvelopeEx, format, formatLen, data, dataLen, recipients, enveloped, envelopedLen);
}

extern "C" int SsfLibDevelope(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const SsfOctet* enveloped,
                              unsigned int envelopedLen, SsfSigRcpSsfInfo* recipient, SsfOctet** data,
                              unsigned int* dataLen) {
    SSF_CALL(SsfDevelope, format, formatLen, enveloped, envelopedLen, recipient, data, dataLen);
}

extern "C" int SsfLibDevelopeEx(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen,
                                const SsfOctet* enveloped, unsigned int envelopedLen, SsfSigRcpSsfInfo* recipient,
                                SsfOctet** data, unsigned int* dataLen) {
    // Cleared first here too, so a missing function cannot leave an old pointer that looks like a
    // result.
    if (data) *data = nullptr;
    if (dataLen) *dataLen = 0;
    SSF_CALL(SsfDevelopeEx, format, formatLen, enveloped, envelopedLen, recipient, data, dataLen);
}

extern "C" int SsfLibDigest(SSF_SUP_CTX* ctx, const char* hashAlg, unsigned int hashAlgLen, const SsfOctet* data,
                            unsigned int dataLen, SsfOctet** digest, unsigned int* digestLen) {
    SSF_CALL(SsfDigest, hashAlg, hashAlgLen, data, dataLen, digest, digestLen);
}

// The counterpart to the wrappers that hand out the library's own strings. Texts copied by
// takeOctets must not come here; they belong to free.
extern "C" int SsfLibDELSsfOctetstring(SSF_SUP_CTX* ctx, SsfOctet** octets) { SSF_CALL(SsfDELSsfOctetstring, octets); }

extern "C" int SsfLibNEWSigRcpSsfInfo(SSF_SUP_CTX* ctx, const char* id, unsigned int idLen, const SsfOctet* reserved,
                                      unsigned int reservedLen, const char* profile, unsigned int profileLen,
                                      const char* password, unsigned int passwordLen, int result,
                                      SsfSigRcpSsfInfo** info) {
    auto f = fn<SsfNEWSigRcpSsfInfo_t>(ctx, SSF_SUP_SLOT_SsfNEWSigRcpSsfInfo);
    if (f == nullptr) return SSF_API_SECTK_FUNCTION_NOT_AVAIL;
    // ctx can be read here because fn gives null for a null context. Without convertId the library
    // gets the caller's id directly.
    if (!ctx->convertId) return f(id, idLen, reserved, reservedLen, profile, profileLen, password, passwordLen, result, info);
    // The id goes through a private buffer of fixed size; a longer id is
    // refused instead of overrunning it.
    constexpr unsigned int kIdBuf = 514;
    // The longest id accepted is 513 bytes, which leaves one byte of the 514 for the terminator.
    if (id != nullptr && idLen >= kIdBuf) return SSF_API_INVALID_FUNCARGS;
    // calloc fills the buffer with zeros, which terminates the copied id without a further step.
    char* buf = static_cast<char*>(calloc(kIdBuf, 1));
    if (buf == nullptr) return SSF_KRN_NOMEMORY;
    if (id != nullptr && idLen) memcpy(buf, id, idLen);
    // A null id stays null instead of becoming an empty string, and the library still gets the
    // caller's idLen.
    int rc = f(id ? buf : nullptr, idLen, reserved, reservedLen, profile, profileLen, password, passwordLen, result, info);
    free(buf);
    return rc;
}

extern "C" int SsfLibINSSigRcpSsfInfo(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfo* info, SsfSigRcpSsfInfoList** list) {
    SSF_CALL(SsfINSSigRcpSsfInfo, info, list);
}

extern "C" int SsfLibDELSigRcpSsfInfo(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfo** info) { SSF_CALL(SsfDELSigRcpSsfInfo, info); }

extern "C" int SsfLibDELSigRcpSsfInfoList(SSF_SUP_CTX* ctx, SsfSigRcpSsfInfoList** list) {
    SSF_CALL(SsfDELSigRcpSsfInfoList, list);
}

extern "C" int SsfLibOpenProfile(SSF_SUP_CTX* ctx, const char* profile, unsigned int profileLen, const char* password,
                                 unsigned int passwordLen, SsfProfile* handle) {
    SSF_CALL(SsfOpenProfile, profile, profileLen, password, passwordLen, handle);
}

extern "C" int SsfLibCloseProfile(SSF_SUP_CTX* ctx, SsfProfile* handle) { SSF_CALL(SsfCloseProfile, handle); }

extern "C" int SsfLibCreateProfile(SSF_SUP_CTX* ctx, const char* profile, unsigned int profileLen,
                                   const char* password, unsigned int passwordLen, const char* subject,
                                   unsigned int subjectLen) {
    SSF_CALL(SsfCreateProfile, profile, profileLen, password, passwordLen, subject, subjectLen);
}

// The rows behind this and the following CRL and time stamp wrappers carry 0x103, so they are
// filled only if the library was loaded with a low version byte of at least 3 and a second byte of
// at least 1.
extern "C" int SsfLibDecodeCrlArray(SSF_SUP_CTX* ctx, const SsfOctet* data, unsigned int dataLen, SsfCrlArray* crls,
                                    unsigned int* count) {
    SSF_CALL_CTX(SsfDecodeCrlArray, data, dataLen, crls, count);
}

extern "C" int SsfLibFreeCrlArray(SSF_SUP_CTX* ctx, SsfCrlArray* crls, unsigned int count) {
    SSF_CALL_CTX(SsfFreeCrlArray, crls, count);
}

extern "C" int SsfLibVerifyCRL(SSF_SUP_CTX* ctx, SsfCrl crl, const char* profile, unsigned int profileLen,
                               const char* password, unsigned int passwordLen) {
    SSF_CALL_CTX(SsfVerifyCRL, crl, profile, profileLen, password, passwordLen);
}

extern "C" int SsfLibCheckCertWithCrlArray(SSF_SUP_CTX* ctx, SsfCertificate cert, SsfCrlArray crls, unsigned int count,
                                           unsigned char flag, const char* profile, unsigned int profileLen,
                                           const char* password, unsigned int passwordLen, const char* checkTime,
                                           unsigned int checkTimeLen, int* reason, int* detail) {
    // The library takes its arguments in another order than this wrapper: flag comes first, then
    // the fixed values 1 and 0 that callers cannot change, and only then the certificate and the
    // CRLs.
    SSF_CALL_CTX(SsfCheckCertWithCrlArray, flag, 1, 0, cert, crls, count, profile, profileLen, password, passwordLen,
                 checkTime, checkTimeLen, reason, detail);
}

extern "C" int SsfLibGetTimeStampReq(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen, const char* hashAlg,
                                     unsigned int hashAlgLen, unsigned char certReq, const SsfOctet* signature,
                                     unsigned int signatureLen, SsfOctet** query, unsigned int* queryLen) {
    SSF_CALL_CTX(SsfGetTimeStampReq, format, formatLen, hashAlg, hashAlgLen, certReq, signature, signatureLen, query,
                 queryLen);
}

extern "C" int SsfLibAddTimeStampResp(SSF_SUP_CTX* ctx, const char* format, unsigned int formatLen,
                                      const SsfOctet* signature, unsigned int signatureLen, const SsfOctet* query,
                                      unsigned int queryLen, const SsfOctet* reply, unsigned int replyLen,
                                      const char* pse, unsigned int pseLen, const char* password,
                                      unsigned int passwordLen, SsfSigRcpSsfInfo** tsaInfo, SsfOctet** stamped,
                                      unsigned int* stampedLen) {
    // The values 1 and 0 after the signature length are fixed here and not open to callers; keep
    // them in place when changing the list, as the arguments are matched by position.
    SSF_CALL_CTX(SsfAddTimeStampResp, format, formatLen, signature, signatureLen, 1, 0, query, queryLen, reply,
                 replyLen, pse, pseLen, password, passwordLen, tsaInfo, stamped, stampedLen);
}
