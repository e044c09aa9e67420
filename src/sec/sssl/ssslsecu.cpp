// SSL adapter, start-up and configuration: loading the crypto library and
// filling the function array by name, FIPS and SECUDIR, the GOST plug-in,
// the "ssl" profile settings, PSE names, cipher suites and protocol-version
// flags of the three roles, the default credentials, SSL_CTX creation with
// its fall-backs, ALPN, credential operations, session parameters, and the
// two operation tables.
#include "ssslsecu_int.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// One state for the whole process, zeroed except for lib: SecuSSL_Done compares lib with DL_NO_HDL
// to learn whether there is a library to shut down and unload.
SecuSSL_State secussl_state = [] {
    SecuSSL_State s{};
    s.lib = DL_NO_HDL;
    return s;
}();

const SECUSSL_FUNCS* fp_SSLwrap = nullptr;
char* sssl_DIR_INSTANCE = nullptr;
char* sssl_DIR_LIBRARY = nullptr;
// Block mode used unless the profile parameter ssl/new_blockmode says 1 or 2; other values there
// are ignored.
int sssl_default_blockmode = 2;

namespace {

// Why the last PSE was refused since the start-up, for the caller's
// message (ZorISSLLastPseError).
std::string g_pseError;

SecuSSL_State& S = secussl_state;

// One function to look up in the crypto library, and the place in S.func where its address goes.
struct LookupRow {
    const char* name;
    int slot;
    int required;
};

// Name and slot come from the same token, so a row cannot store a function under another one's
// slot. The second argument is 1 for an optional function, and the row then holds required = 0.
#define ROW(n, opt) {#n, SL_##n, opt ? 0 : 1}
// The first row has a second use: SecuSSL_Init takes the address of that function to find where
// the crypto library is mapped. It must stay a required function of the library itself. Optional
// functions may be NULL in S.func, and their users test FN(...) before the call.
const LookupRow kLookup[] = {
    ROW(SSL_API_startup, 0), ROW(SSL_API_cleanup, 0), ROW(SSL_API_get_last_error, 0), ROW(SSL_check_last_io, 0),
    ROW(SSL_new, 0), ROW(SSL_duplicate, 0), ROW(SSL_set_session_by_ssl, 0), ROW(SSL_clear, 0), ROW(SSL_set_fd, 0),
    ROW(SSL_accept, 0), ROW(SSL_connect, 0), ROW(SSL_set_verify_mode, 0), ROW(SSL_get_state, 0), ROW(SSL_read, 0),
    ROW(SSL_write, 0), ROW(SSL_pending, 0), ROW(SSL_set_shutdown_mode, 0), ROW(SSL_shutdown, 0), ROW(SSL_free, 0),
    ROW(SSL_renegotiate, 0), ROW(SSL_ctrl, 1), ROW(SSL_do_handshake, 0), ROW(SSL_is_session_resumed, 0),
    ROW(SSL_get_session, 0), ROW(SSL_get_state_description_long, 0), ROW(SSL_get_certificate_request_ca_dnames, 1),
    ROW(SSL_CTX_new, 0), ROW(SSL_CTX_set_default_pse_by_name, 0), ROW(SSL_CTX_get_default_pse_cert, 1),
    ROW(SSL_CTX_set_default_verify_mode, 0), ROW(SSL_CTX_set_options, 0), ROW(SSL_CTX_set_session_cache_mode, 0),
    ROW(SSL_CTX_set_session_cache_max_items, 0), ROW(SSL_CTX_get_session_cache_number, 0),
    ROW(SSL_CTX_get_default_cipher_suites, 0), ROW(SSL_CTX_set_default_cipher_suites, 0),
    ROW(SSL_CTX_flush_session_cache, 0), ROW(SSL_CTX_free, 0), ROW(SSL_CTX_set_protocol_version_flags, 1),
    ROW(SSL_CTX_get_protocol_version_flags, 1), ROW(SSL_get_protocol_version_numbers, 1),
    ROW(SSL_CTX_set_alpn_protocols, 1), ROW(SSL_set_alpn_protocols, 1), ROW(SSL_get_alpn_protocol, 1),
    ROW(SSL_get_peer_certificates, 0), ROW(SSL_CIPHER_SUITE_get_name_info, 0), ROW(SSL_CIPHER_SUITE_get_info, 0),
    ROW(SSL_CIPHER_SUITE_get_sym_key_size, 0), ROW(SSL_get_cipher_suite_used, 0),
    ROW(SSL_get_cipher_suite_used_id, 1), ROW(SSL_get_cipher_suites, 0), ROW(SSL_get_cipher_suites_peer, 0),
    ROW(SSL_SESSION_set_timeout, 0), ROW(SSL_SESSION_get_session_id, 0), ROW(SSL_set_type, 0),
    ROW(SSL_set_read_ahead_mode, 0), ROW(SSL_set_bio, 0), ROW(BIO_new, 0), ROW(BIO_free, 0), ROW(BIO_free_all, 0),
    ROW(BIO_read, 0), ROW(BIO_write, 0), ROW(BIO_mem_get_mem, 0), ROW(aux_sprint_error, 0), ROW(th_last_error, 0),
    ROW(th_get_last_error_text, 0), ROW(aux_free, 0), ROW(aux_free_error, 0),
    ROW(aux_get_Certificate_n_from_Certificates, 0), ROW(e_Certificate, 0),
    ROW(aux_get_serialnumber_of_Certificate, 0), ROW(aux_get_subject_of_Certificate, 0),
    ROW(aux_get_issuer_of_Certificate, 0), ROW(aux_cmp_DName, 0), ROW(aux_sprint_DName, 0), ROW(aux_free_String, 0),
    ROW(aux_free_OctetString, 0), ROW(zorcr_init, 1), ROW(zorcr_done, 1), ROW(zorcr_get_version, 1),
    ROW(zorcr_get_secudir, 1), ROW(zorcr_set_secudir, 1), ROW(zorcr_config, 1), ROW(zorsecu_create_CertEntryList, 0),
    ROW(zorsecu_free_CertEntryList, 0), ROW(zorsecu_sprint_CertEntryList, 0), ROW(zor_create_memory_PSE, 1),
    ROW(zor_delete_memory_PSE, 1), ROW(zor_load_memory_PSE, 1), ROW(zorcr_set_property_int, 1),
    ROW(zorcr_get_property_int, 1), ROW(Daradurozuru_RegisterTraceCallback, 1), ROW(Daradurozuru_SetTraceLevel, 1),
    {nullptr, 0, 0},
};
#undef ROW
static_assert(sizeof kLookup / sizeof kLookup[0] == 94, "93 rows and the end row");

const char kDefSrvPse[] = "ZORSSLS.pse";
const char kDefCliPse[] = "ZORSSLC.pse";
const char kDefAnonPse[] = "ZORSSLA.pse";
const char kDefSrvCs[] = "HIGH:PFS:MEDIUM:+e3DES";
const char kDefCliCs[] = "HIGH:MEDIUM:+e3DES";

// Environment entries made by the adapter stay alive for the process.
char g_envSrv[575];
char g_envCli[575];

// Protocol-version flags the library refused since the start-up: each is
// reported once, not again for every SSL_CTX made with it.
std::vector<unsigned int> g_refusedPvFlags;

char* dupOrNull(const char* t) { return t ? ZorISSLStrDup(t, 0) : nullptr; }

void freeText(char** p) {
    free(*p);
    *p = nullptr;
}

void copy255(char* dst, const char* src) {
    dst[0] = 0;
    if (src) snprintf(dst, 256, "%.255s", src);
}

// Field of the start-up record when the caller's record is long enough.
template <typename T>
bool has(const zorssl_init_params* p, const T& field) {
    // A field counts when it lies completely within the size the caller stated, so a caller with a
    // shorter record is not read past its end. A pointer of 8 bytes at offset 88 needs a size of
    // at least 96.
    if (p == nullptr) return false;
    size_t end = static_cast<size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(p)) +
                 sizeof(T);
    return p->size > 0 && static_cast<size_t>(p->size) >= end;
}

}  // namespace

void secussl_trc(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ssslTrcV(level, true, "", fmt, ap);
    va_end(ap);
}

// May be called before the library is loaded or after SecuSSL_Done: the slot is then NULL and
// nothing happens.
void secussl_ClearError(void) {
    if (FN(aux_free_error)) FN(aux_free_error)();
}

unsigned long secussl_LastError(void) { return FN(th_last_error) ? FN(th_last_error)() : 0; }

// Turns the library's last error into a return code, with code as the answer for causes not listed
// here. It has to run before secussl_ErrTrace or secussl_ClearError, which clear that error.
int secussl_LibFailure(int code) {
    switch (secussl_LastError()) {
        case ZCR_SSLE_NO_MEMORY: return SSSLERR_OUT_OF_MEMORY;
        // The library's TLS part was not started (SSL_API_startup): the
        // layer was not initialised, nothing failed in the call itself.
        case ZCR_SSLE_NOT_STARTED: return SSSLERR_INIT_FIRST;
        default: return code;
    }
}

// ---------------------------------------------------------------- start-up

namespace {

// The start-up check; false when it ended before its last step (no
// SECUDIR known), which then does not look for the GOST plug-in.
bool startupCheck(int useProfile, const zorssl_init_params* p) {
    // Holds "SECUDIR=" and at most 240 characters of the value. The 8 characters of the prefix are
    // skipped again where envValue is set.
    char envSecudir[256] = "";
    const char* env = getenv("SECUDIR");
    if (env && *env) {
        size_t n = strlen(env);
        if (n > 240) {
            secussl_trc(1, "*** ERROR: length of SECUDIR (%lu) exteeds %lu chars, truncating it!\n",
                        static_cast<unsigned long>(n), 240UL);
        }
        snprintf(envSecudir, sizeof envSecudir, "SECUDIR=%.240s", env);
    }
    const char* envValue = envSecudir[0] ? envSecudir + 8 : nullptr;
    if (FN(zorcr_get_version)) {
        char vtext[300];
        const ZorcrVersion* v = S.version;
        // The length in the version record tells how much of it this library fills in. Fields
        // further back are read when the length covers them: the text from 57 on, the non-blocking
        // mark above 80. Otherwise the text is put together from the version numbers.
        if (v && v->length >= 57 && v->versionText)
            snprintf(vtext, sizeof vtext, "%.256s", v->versionText);
        else if (v)
            snprintf(vtext, sizeof vtext, "%d.%d.%d pl %d", v->major, v->minor, v->subversion, v->patchlevel);
        else
            snprintf(vtext, sizeof vtext, "<no version>");
        secussl_trc(1, "=   found %.256s\n", vtext);
        if (v && v->length > 80) S.nonBlocking = v->nonBlocking ? 1 : 0;
        char user[80];
        // getpwuid may return NULL for an unknown user without setting errno; cleared first, errno
        // in the message is not left over from an earlier call.
        errno = 0;
        struct passwd* pw = getpwuid(getuid());
        if (pw && pw->pw_name)
            snprintf(user, sizeof user, "%.63s", pw->pw_name);
        else
            snprintf(user, sizeof user, "<errno=%d>", errno);
        const char* u = getenv("USER");
        char ubuf[80];
        if (u)
            snprintf(ubuf, sizeof ubuf, "\"%.61s\"", u);
        else
            snprintf(ubuf, sizeof ubuf, "<not set>");
        secussl_trc(1, "=   current UserID: \"%s\",  env-var USER=%s\n", user, ubuf);

        bool setHere = false, known = true;
        // The directory comes from the first source that has one: the caller's record, the SECUDIR
        // variable, then "sec" under DIR_INSTANCE when the profile is in use. With none of them
        // the library keeps the directory it found by itself.
        const char* callerDir = has(p, p->secudir) ? p->secudir : nullptr;
        // setHere becomes true after a successful set alone. If it stays false, the trace below
        // names the source that the library itself reports for its directory.
        auto setDir = [&](const char* d) {
            if (!FN(zorcr_set_secudir)) return;
            int rc = FN(zorcr_set_secudir)(d);
            if (rc != 0) secussl_err("zorcr_set_secudir(\"%.250s\") failed !!\n", d);
            else setHere = true;
        };
        if (callerDir && *callerDir) {
            char d[1024];
            snprintf(d, sizeof d, "%.1021s", callerDir);
            secussl_trc(1, "=   SECUDIR location supplied via zorssl_init_params\n");
            setDir(d);
        } else if (envValue) {
            secussl_trc(1, "=   found SECUDIR environment variable\n");
            const char* cur = nullptr;
            const char* src = nullptr;
            if (FN(zorcr_get_secudir)) FN(zorcr_get_secudir)(&cur, &src);
            // The library may have read the same variable on its own; it is set again only when
            // its directory differs, for example because the value was cut to 240 characters.
            if (cur == nullptr || strcmp(cur, envValue) != 0) setDir(envValue);
        } else if (useProfile && sssl_DIR_INSTANCE && *sssl_DIR_INSTANCE) {
            char d[1024];
            int rc = ZorISSLComposeDsSpec(sssl_DIR_INSTANCE, "sec", d, sizeof d);
            if (rc != 0)
                secussl_err("ZorISSLComposeDsSpec(%.250s) failed with %d !??\n", sssl_DIR_INSTANCE, rc);
            else
                setDir(d);
        } else {
            if (useProfile) secussl_trc(1, "= Huh?  $(DIR_INSTANCE) not defined -- cannot set SECUDIR !?\n");
            known = false;
        }
        const char* cur = nullptr;
        const char* src = nullptr;
        // The library has the last word: whatever was set above, S.secudir becomes a copy of the
        // directory it reports. No directory ends the check with false, and the GOST plug-in is
        // then not looked for.
        if (!FN(zorcr_get_secudir) || FN(zorcr_get_secudir)(&cur, &src) != 0 || cur == nullptr || *cur == 0) {
            secussl_err("zorcr_get_secudir() returned no SECUDIR\n");
            return false;
        }
        freeText(&S.secudir);
        S.secudir = dupOrNull(cur);
        if (!known) {
            secussl_trc(1, "*************************\n");
            secussl_trc(1, "*** No $(DIR_INSTANCE), maybe you should define env-var SECUDIR ?\n");
            secussl_trc(1, "*************************\n");
        }
        if (!setHere) secussl_trc(1, "=   SECUDIR location determined through \"%.256s\" --\n", src ? src : "<unknown>");
    } else {
        secussl_trc(1, "=   crypto library without version interface found\n");
        // A library without version interface cannot be asked for its directory, so the
        // environment variable is the one source left.
        if (envValue == nullptr) return false;
        freeText(&S.secudir);
        S.secudir = dupOrNull(envValue);
    }
    secussl_trc(1, "=   using SECUDIR=%.250s\n", S.secudir ? S.secudir : "");
    return true;
}

// Loads the optional GOST plug-in. It returns no result: a missing name, a library without plug-in
// support or a failed load is at most traced, and the start-up goes on.
void loadGost(int useProfile, const zorssl_init_params* p) {
    const char* name = nullptr;
    char* fromProfile = nullptr;
    // The caller's name needs the debug flag and a record long enough to hold the field; otherwise
    // the profile is asked. A profile value is a copy of our own, which each way out of the
    // function frees.
    if (p && (p->debugFlags & SSSL_DBGPARM_GOST_PLUGIN) && p->size > 88 && has(p, p->gostPlugin))
        name = p->gostPlugin;
    else if (useProfile &&
             ZorISSLGetParam("ssl", "GOST_plugin_filename", 0, 1, nullptr, &fromProfile, nullptr, nullptr, nullptr,
                             nullptr) == 0)
        name = fromProfile;
    if (name == nullptr || *name == 0) {
        free(fromProfile);
        return;
    }
    char buf[SSSL_MAX_PATH_LEN + 1];
    const char* path = name;
    // Only a bare file name is looked for in DIR_LIBRARY; a name with a slash is used as given.
    if (strchr(name, '/') == nullptr && sssl_DIR_LIBRARY && *sssl_DIR_LIBRARY) {
        int rc = ZorISSLComposeDsSpec(sssl_DIR_LIBRARY, name, buf, sizeof buf);
        if (rc != 0) {
            secussl_err("%.32s(): ZorISSLComposeDsSpec() failed with rc=%d\n", "secussl_load_gost_plugin", rc);
            free(fromProfile);
            return;
        }
        path = buf;
    }
    void* load = nullptr;
    void* unload = nullptr;
    if (DlLoadFunc(S.lib, "load_GOST_plugin", nullptr, &load) != 0 || load == nullptr) {
        secussl_trc(1, "%.32s...NO GOST plugin support in this security toolkit!\n", "= ");
        free(fromProfile);
        return;
    }
    DlLoadFunc(S.lib, "unload_GOST_plugin", nullptr, &unload);
    S.func[SL_load_GOST_plugin] = load;
    S.func[SL_unload_GOST_plugin] = unload;
    S.gostPath = ZorISSLStrDup(path, 0);
    if (S.gostPath == nullptr) {
        secussl_err("%.32s(): malloc(%ld) failed!\n", "secussl_load_gost_plugin", static_cast<long>(strlen(path) + 1));
        free(fromProfile);
        return;
    }
    free(fromProfile);
    // Without an unload function the plug-in is not loaded at all, since SecuSSL_Done could not
    // take it out again before the library goes.
    bool ok = unload != nullptr && reinterpret_cast<int (*)(const char*)>(load)(S.gostPath) == 0;
    S.gostLoaded = ok ? 1 : 0;
    secussl_trc(1, "%.32s%.64s GOST plugin \"%.256s\".\n", "= ", ok ? "...successfully loaded" : "ERROR trying to load",
                S.gostPath);
}

void listCredSuites(CRED_HDL cred, const char* prefix) {
    if (ZorISSLValidCredHdl(cred)) secussl_show_cipher_suites(prefix, cred->ctx);
}

}  // namespace

// Starts the adapter in a fixed order: library path, load, function lookup, FIPS, library start,
// SECUDIR, profile, default credentials. Each step uses results of the ones before. Each failure
// after the path lookup begins ends in SecuSSL_Done, so that a failed start leaves the same state
// as a stop.
extern "C" int SecuSSL_Init(int useProfile, const zorssl_init_params* p, const SECUSSL_FUNCS** out) {
    // Cleared here and not in SecuSSL_Done, so a caller whose start-up failed can still fetch the
    // reason through ZorISSLLastPseError.
    g_pseError.clear();
    if (out) *out = nullptr;
    S.srvCredPse = S.cliCredPse = S.anonCredPse = nullptr;
    g_refusedPvFlags.clear();
    int flags = 7;
    const char* libName = nullptr;
    if (p) {
        // Without a record all three default credentials are made (7 = server 1, client 2,
        // anonymous client 4). With a record too short to hold flags, none is.
        flags = has(p, p->flags) ? p->flags : 0;
        if (has(p, p->libName)) libName = p->libName;
        if ((flags & 7) == 0) secussl_trc(1, "= Initialization with _no_ default credentials\n");
        if (has(p, p->debugFlags) && (p->debugFlags & SSSL_DBGPARM_NO_ENVIRONMENT)) S.noEnvironment = 1;
    }
    int rc = ZorISSLComposeFilename(libName, useProfile ? "ssl_lib" : nullptr, "libzorcrypto.so", sssl_DIR_LIBRARY,
                                    &S.libPath, nullptr);
    if (rc != 0) {
        SecuSSL_Done();
        return rc;
    }
    int loaded;
    try {
        loaded = DlLoadLib(S.libPath, &S.lib);
    } catch (...) {
        // (the loader's failure report ran out of memory on its way)
        S.lib = DL_NO_HDL;
        SecuSSL_Done();
        return SSSLERR_OUT_OF_MEMORY;
    }
    if (loaded != DLOK) {
        secussl_err("%.64s(): Unable to load \"%.256s\"\n", "secussl_LoadLibrary", S.libPath);
        // A loader that ran out of memory found no missing library.
        const bool noMemory = DlLoadFailedForMemory() != 0;
        SecuSSL_Done();
        return noMemory ? SSSLERR_OUT_OF_MEMORY : SSSLERR_LIB_NOT_FOUND;
    }
    if (p && has(p, p->debugFlags) && (p->debugFlags & SSSL_DBGPARM_DLLOAD_TWICE)) {
        DL_HDL twice = DL_NO_HDL;
        DlLoadLib(S.libPath, &twice);
        secussl_trc(1, "  Warning: SSSL_DBGPARM_DLLOAD_TWICE requested, DLL loaded twice (%d)\n", twice);
        if (twice != DL_NO_HDL) DlUnloadLib(&twice);
    }
    // A name is the crypto library's own only: the lookup also sees the
    // libraries beneath it, whose functions of the same name (OpenSSL's
    // SSL_ctrl) take other arguments.
    const void* libBase = nullptr;
    {
        void* first = nullptr;
        Dl_info info{};
        // When the address cannot be resolved libBase stays NULL, and the origin check in the loop
        // below is left out instead of refusing all functions.
        if (DlLoadFunc(S.lib, kLookup[0].name, nullptr, &first) == DLOK && first && dladdr(first, &info) != 0)
            libBase = info.dli_fbase;
    }
    for (const LookupRow* r = kLookup; r->name; ++r) {
        void* f = nullptr;
        if (DlLoadFunc(S.lib, r->name, nullptr, &f) != DLOK) f = nullptr;
        Dl_info info{};
        if (f && libBase && dladdr(f, &info) != 0 && info.dli_fbase != libBase) {
            secussl_trc(2, "  \"%.128s\" found only in \"%.256s\", not in the crypto library -- not used\n", r->name,
                        info.dli_fname ? info.dli_fname : "?");
            f = nullptr;
        }
        // A missing optional function is stored as NULL and switches off just the feature that
        // needs it. A missing required one ends the start-up, because required functions are
        // called without a test in many places.
        if (f == nullptr && r->required) {
            secussl_err("Missing function \"%.128s\"\n", r->name);
            SecuSSL_Done();
            return SSSLERR_INCOMPATIBLE_LIB;
        }
        S.func[r->slot] = f;
    }
    int fips = 0;
    if (useProfile) {
        long n = -1;
        int set = 0;
        const char* v = nullptr;
        // The number counts only when the parameter has a non-empty value, so n = -1 is not passed
        // on for an unset parameter; fips then stays 0.
        if (ZorISSLGetParam(nullptr, "ccl/fips/enable", 0, 1, &v, nullptr, nullptr, &n, nullptr, &set) == 0 && v &&
            *v)
            fips = static_cast<int>(n);
    }
    if (FN(zorcr_set_property_int)) {
        // The FIPS choice is handed over before zorcr_init, whose return code then tells whether
        // the mode could be activated. A failure of this call alone is just traced.
        int r = FN(zorcr_set_property_int)(ZORCR_PROP_FIPS_ACTIVE, fips);
        if (r != 0) secussl_trc(2, "=   zorcr_set_property_int failed with return code = %d \n", r);
    }
    if (FN(zorcr_init)) {
        int r = FN(zorcr_init)();
        if (r != 0) {
            if (fips == 1 && r == ZORCR_E_FIPS_UNAVAILABLE)
                secussl_err("FIPS 140-2 mode cannot be activated (zorcr_init rc=0x%08x)\n", static_cast<unsigned>(r));
            else
                secussl_err("Global initialization (zorcr_init) failed with return code %d \n", r);
            SecuSSL_Done();
            // OpenSSL's start at the library's load failed for memory (4).
            return r == 4 ? SSSLERR_OUT_OF_MEMORY : SSSLERR_LIBINIT_FAILED;
        }
    }
    if (FN(zorcr_get_property_int)) {
        int v = 0;
        if (FN(zorcr_get_property_int)(ZORCR_PROP_FIPS_ACTIVE, &v) != 0)
            secussl_trc(2, "=   zorcr_get_property_int failed\n");
        else
            secussl_trc(1, "=   %s FIPS 140-2 crypto kernel \n", v == 1 ? "enabled" : "disabled");
    }
    if (FN(zorcr_get_version)) {
        const ZorcrVersion* v = nullptr;
        int r = FN(zorcr_get_version)(&v);
        if (r != 0 || v == nullptr) {
            secussl_err("zorcr_get_version() failed with return code %d\n", r);
            SecuSSL_Done();
            return SSSLERR_LIBINIT_FAILED;
        }
        // The record belongs to the library, so the pointer is good only while the library is
        // loaded; SecuSSL_Done resets it.
        S.version = v;
    }
    S.loaded = 1;
    // The TLS start (OpenSSL's TLS part, the layer's tables): a start that
    // failed leaves nothing to run connections on.
    if (FN(SSL_API_startup)() != 1) {
        secussl_err("SSL_API_startup() failed\n");
        // The reason is read before SecuSSL_Done, which clears the function array; after that
        // secussl_LastError would return 0 and an out-of-memory start would look like any other
        // failure.
        const int failed = secussl_LibFailure(SSSLERR_LIBINIT_FAILED);
        SecuSSL_Done();
        return failed;
    }
    if (startupCheck(useProfile, p)) loadGost(useProfile, p);
    // Sets the PSE names, cipher suites and version flags, which the default credentials made next
    // are built from.
    rc = secussl_ReadZorProfile("ssl", flags, p);
    if (rc != 0) {
        SecuSSL_Done();
        return rc;
    }
    S.noDefaultCred = (flags & SSSL_UF_NO_DEFAULT_CRED) ? 1 : 0;
    rc = secussl_CreateDefaultCreds(flags);
    if (rc != 0) {
        SecuSSL_Done();
        return rc;
    }
    if (S.cliFallback) {
        secussl_trc(1, "******** Warning ********\n");
        secussl_trc(1, "*** No SSL-client PSE \"%.256s\" available\n", kDefCliPse);
        secussl_trc(1, "*** -- this might limit SSL-client side connectivity\n");
        secussl_trc(1, "********\n");
    }
    // A start without any default credential is accepted only if the caller asked for it with
    // SSSL_UF_NO_DEFAULT_CRED.
    if (S.srvCred) {
        listCredSuites(S.srvCred, "= ");
    } else if (S.cliCred == nullptr && S.anonCred == nullptr && !(flags & SSSL_UF_NO_DEFAULT_CRED)) {
        secussl_err("You MUST request SSSL_UF_NO_DEFAULT_CRED for ZorSSLInit() without default creds!\n");
        SecuSSL_Done();
        return SSSLERR_ROLE_NOT_AVAIL;
    }
    if (p) {
        listCredSuites(S.cliCred, "= ");
        listCredSuites(S.anonCred, "= ");
    }
    // The hook is set as the last step, when the credentials it works on exist. SecuSSL_Done takes
    // it back first, before they are removed.
    sssl_reload_cred_hdl = SecuSSL_ReloadCredHdl;
    if (out) *out = &SecuSSL_funcs;
    return 0;
}

// Also cleans up after a start-up that stopped half way, so each step must cope with names,
// handles and functions that were never set. It can be called twice in a row for the same reason.
extern "C" int SecuSSL_Done(void) {
    sssl_reload_cred_hdl = nullptr;
    // Credentials go while the library is still loaded and S.func is filled, because
    // secussl_FreeCTX needs SSL_CTX_free for their contexts.
    ZorISSLCredCleanup();
    // Sessions that are still open hold library objects: the library stays
    // mapped for good, so that their later end (even after a new start-up)
    // frees those objects with the code that made them.
    int held = ZorISSLContextsInUse();
    if (held > 0 && S.lib != DL_NO_HDL && S.libPath != nullptr) {
        secussl_trc(1, "  SecuSSL_Done(): %d SSL_CTX still held by open sessions -- library \"%.256s\" stays loaded\n",
                    held, S.libPath);
        DL_HDL pin = DL_NO_HDL;
        // The library is loaded already, so this opens one more handle to it and marks it as not
        // to be unmapped. Releasing pin gives back the extra handle, while the mark stays in force
        // when S.lib is unloaded below.
        if (DlLoadLibEx(S.libPath, &pin, DL_MODE_NOLOAD | DL_MODE_NODELETE) == DLOK) DlUnloadLib(&pin);
    }
    S.srvCred = S.cliCred = S.anonCred = nullptr;
    // These names partly point into context entries of the credentials just removed, so they are
    // reset and not freed.
    S.srvCredPse = S.cliCredPse = S.anonCredPse = nullptr;
    S.cliFallback = S.anonFallback = 0;
    S.srvPsePath[0] = S.cliPsePath[0] = S.anonPsePath[0] = 0;
    freeText(&S.libPath);
    freeText(&S.srvPseName);
    freeText(&S.cliPseName);
    freeText(&S.anonPseName);
    freeText(&S.srvCipherSuites);
    freeText(&S.cliCipherSuites);
    freeText(&S.secudir);
    freeText(&S.pseDir);
    S.pseDirShow[0] = 0;
    freeText(&S.gostPath);
    if (S.memPse && FN(zor_delete_memory_PSE)) FN(zor_delete_memory_PSE)(&S.memPse);
    S.memPse = nullptr;
    // The plug-in's unload function lies in the crypto library and has to run before that is
    // unloaded.
    if (S.gostLoaded && S.func[SL_unload_GOST_plugin]) reinterpret_cast<int (*)(void)>(S.func[SL_unload_GOST_plugin])();
    S.gostLoaded = 0;
    ZorISSLFreeHostList(&S.sniExclude);
    S.sniAuto = 0;
    S.srvPvFlags = S.cliPvFlags = 0;
    g_refusedPvFlags.clear();
    S.noEnvironment = S.noDefaultCred = 0;
    if (S.lib != DL_NO_HDL) {
        // The reverse of the start: first the TLS part, then the library as a whole, then the
        // unload.
        if (FN(SSL_API_cleanup)) FN(SSL_API_cleanup)();
        if (FN(zorcr_done)) FN(zorcr_done)();
        DlUnloadLib(&S.lib);
    }
    S.lib = DL_NO_HDL;
    S.version = nullptr;
    S.nonBlocking = 0;
    // With the slots at NULL a later FN(...) test fails, instead of leading to an address in a
    // library that may be gone.
    memset(S.func, 0, sizeof S.func);
    S.loaded = 0;
    return 0;
}

// ------------------------------------------------------ profile and roles

extern "C" char* secussl_ParsePvFlags(const char* text, unsigned int* flags) {
    // Splits a text of the form "number:suites". "896:HIGH" gives the flags 896 (512 + 256 + 128)
    // and returns "HIGH"; "512" alone gives flags and returns NULL; "HIGH:MEDIUM" has no number
    // and is returned whole. The result points into text, so it lives only as long as text does.
    if (flags) *flags = 0;
    if (text == nullptr || *text == 0) return nullptr;
    const char* t = text;
    while (*t == ' ' || *t == '\t') ++t;
    const char* d = t;
    while (*d >= '0' && *d <= '9') ++d;
    // Digits are flags only when a colon or the end follows. A suite text such as "3DES:HIGH"
    // begins with a digit too, but goes on with a letter and is taken as suites.
    if (d > t && (*d == ':' || *d == 0)) {
        // The number must fit 32 bits and name known flags only; anything
        // else is refused (no flags: the role's defaults apply).
        const unsigned long known = ZCR_PV_TLS13 | ZCR_PV_TLS12 | ZCR_PV_TLS11 | ZCR_PV_TLS10 | ZCR_PV_SSL3 |
                                    ZCR_PV_STRICT | ZCR_PV_CCEC | ZCR_PV_BEST | ZCR_PV_BC;
        unsigned long long n = 0;
        bool over = false;
        for (const char* q = t; q < d && !over; ++q) {
            n = n * 10 + static_cast<unsigned>(*q - '0');
            // Stopping at the first value above 32 bits keeps n itself from overflowing, however
            // many digits follow.
            over = n > 0xFFFFFFFFull;
        }
        if (over || (n & ~static_cast<unsigned long long>(known)) != 0) {
            secussl_err("%.64s(): protocol-version flags \"%.*s\" %.32s -- ignored\n", "secussl_ParsePvFlags",
                        static_cast<int>(d - t > 40 ? 40 : d - t), t, over ? "too large" : "hold unknown bits");
            n = 0;
        }
        if (n != 0 && flags) *flags = static_cast<unsigned int>(n);
        // The suites after the colon are returned even when the number before them was refused.
        if (*d == 0 || d[1] == 0) return nullptr;
        return const_cast<char*>(d + 1);
    }
    return *t ? const_cast<char*>(t) : nullptr;
}

namespace {

// The host list text of the SNI exclusion as given, less what cannot be a
// host name pattern (characters other than letters, digits, '.', '-', '_'
// and one '*'), and cut to max characters before an entry that would not
// fit whole; each part left out is named in a warning line. NULL when out
// of memory.
char* sniExclusionText(const char* source, const char* text, size_t max) {
    // (one character of the text at most per character kept, and the commas)
    char* out = static_cast<char*>(malloc(strlen(text) + 1));
    if (out == nullptr) return nullptr;
    size_t used = 0;
    size_t len = strlen(text);
    if (len > max) {
        // Goes back to the last comma at or before max, so no entry is cut in two. With max 10,
        // "a.corp,bb.corp" is cut at index 6 and keeps "a.corp". An entry that ends exactly at max
        // stays; a first entry longer than max leaves nothing.
        size_t cut = max;
        while (cut > 0 && text[cut] != ',') --cut;
        secussl_trc(1, "*** WARNING => %.64s longer than %lu characters -- ignored from \"%.64s\"\n", source,
                    static_cast<unsigned long>(max), text + cut + (text[cut] == ',' ? 1 : 0));
        len = cut;
    }
    for (size_t i = 0; i < len;) {
        size_t e = i;
        while (e < len && text[e] != ',') ++e;
        size_t a = i, b = e;
        while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
        int stars = 0;
        bool ok = true;
        for (size_t k = a; k < b && ok; ++k) {
            unsigned char c = static_cast<unsigned char>(text[k]);
            stars += c == '*';
            // The test for c < 128 comes first, so that a locale's own letters do not pass
            // isalnum. One star is allowed: "*.corp" is kept, "*.*" is dropped.
            ok = c < 128 && (isalnum(c) || c == '.' || c == '-' || c == '_' || c == '*') && stars < 2;
        }
        if (!ok)
            secussl_trc(1, "*** WARNING => %.64s: malformed host entry \"%.*s\" ignored\n", source,
                        static_cast<int>(b - a > 256 ? 256 : b - a), text + a);
        else if (b > a) {
            // The comma is written ahead of the second and later entries, and empty ones add
            // nothing: "a, ,b" becomes "a,b".
            if (used > 0) out[used++] = ',';
            memcpy(out + used, text + a, b - a);
            used += b - a;
        }
        i = e + 1;
    }
    out[used] = 0;
    return out;
}

}  // namespace

// Chooses the text that sets a role's cipher suites and version flags. The order is the caller's
// text, an explicitly set profile value, the environment variable, the profile's default value,
// and last defText. chosenCopy receives a copy the caller has to free.
int secussl_determine_pvflags_and_cs(const char* given, const char* envName, const char* envValue,
                                     const char* param, const char* defText, char* envBuf, char** chosenCopy,
                                     unsigned int* pvFlags) {
    if (chosenCopy) *chosenCopy = nullptr;
    const char* chosen = given && *given ? given : nullptr;
    char* profileCopy = nullptr;
    if (chosen == nullptr) {
        int explicitSet = 0;
        const char* v = nullptr;
        if (sssl_use_profile) {
            int rc = ZorISSLGetParam("ssl", param, 0, 1, &v, &profileCopy, nullptr, nullptr, nullptr, &explicitSet);
            if (rc != 0) return rc;
        }
        // A variable of more than 511 characters is ignored as if it were not set; the same limit
        // applies to a profile value that is to be exported below.
        bool envOk = envValue && *envValue && strlen(envValue) <= 511;
        if (!explicitSet && envOk) {
            if (profileCopy && *profileCopy)
                secussl_trc(1, "=   Envvar %.32s overrides default profile parameter value %.16s/%.32s\n", envName,
                            "ssl", param);
            secussl_trc(1, "=   Envvar %.32s=%.*s\n", envName, 512, envValue);
            chosen = envValue;
        } else if (explicitSet && profileCopy && *profileCopy) {
            chosen = profileCopy;
            // The profile value is exported only when the variable does not exist. An existing
            // one, even if empty, is left as it is.
            if ((envValue == nullptr) && strlen(profileCopy) <= 511) {
                snprintf(envBuf, 575, "%.32s=%.511s", envName, profileCopy);
                secussl_trc(1, "=   %screating Envvar %.*s\n", S.noEnvironment ? "NOT " : "", 575, envBuf);
                // putenv keeps the pointer and makes no copy, so envBuf must be static storage,
                // and each role needs a buffer of its own. Name, equals sign and value take at
                // most 32 + 1 + 511 characters and the closing zero, which fits into 575.
                if (!S.noEnvironment) putenv(envBuf);
            }
        } else if (profileCopy && *profileCopy) {
            chosen = profileCopy;
        }
    }
    if (chosen == nullptr) chosen = defText;
    unsigned int f = 0;
    char* cs = secussl_ParsePvFlags(chosen, &f);
    // Flags without a number in the text keep the value they had, for example the one from the
    // caller's start-up record.
    if (f != 0 && pvFlags) *pvFlags = f;
    // The copy keeps the whole text, number included, because secussl_Create_SSL_CTX parses it
    // again for each context. For a text that is only a number there are no suites and *chosenCopy
    // stays NULL.
    if (cs && chosenCopy) {
        *chosenCopy = ZorISSLStrDup(chosen, 0);
        if (*chosenCopy == nullptr) {
            free(profileCopy);
            return SSSLERR_OUT_OF_MEMORY;
        }
    }
    free(profileCopy);
    return 0;
}

// Fills in the names that are still missing and leaves those already set alone. That is why
// secussl_GetDefaultCred can call it again with NULL arguments: after a complete start-up nothing
// changes.
int secussl_ReadPseNames(int flags, const char* srv, const char* cli, const char* anon,
                         const zorssl_init_params* p) {
    (void)flags;
    const char* dir = S.pseDir;
    int rc;
    if (S.srvPseName == nullptr) {
        if ((rc = ZorISSLComposeFilename(srv, "server_pse", kDefSrvPse, dir, &S.srvPseName, nullptr)) != 0) return rc;
        copy255(S.srvPsePath, S.srvPseName);
    }
    if (S.cliPseName == nullptr) {
        if ((rc = ZorISSLComposeFilename(cli, "client_pse", kDefCliPse, dir, &S.cliPseName, nullptr)) != 0) return rc;
        copy255(S.cliPsePath, S.cliPseName);
    }
    if (S.anonPseName == nullptr) {
        // A PSE handed over in memory serves the anonymous role, and just when the caller gave no
        // name for that role.
        bool mem = p && has(p, p->memPseLen) && p->memPseData && p->memPseLen > 0 && (anon == nullptr || *anon == 0);
        if (mem) {
            if (!FN(zor_create_memory_PSE) || !FN(zor_delete_memory_PSE) || !FN(zor_load_memory_PSE))
                return SSSLERR_INCOMPATIBLE_LIB;
            // S.memPse belongs to the state from here on. The error returns below do not delete
            // it; SecuSSL_Done does.
            if (FN(zor_create_memory_PSE)(&S.memPse) != 0 || S.memPse == nullptr) return SSSLERR_OUT_OF_MEMORY;
            if (FN(zor_load_memory_PSE)(S.memPse, p->memPseData, p->memPseLen) != 0) return SSSLERR_OUT_OF_MEMORY;
            size_t n = strnlen(S.memPse->name, sizeof S.memPse->name);
            if (n == 0 || n > 126) return SSSLERR_OUT_OF_MEMORY;
            S.anonPseName = ZorISSLStrDup(S.memPse->name, n);
            if (S.anonPseName == nullptr) return SSSLERR_OUT_OF_MEMORY;
        } else if ((rc = ZorISSLComposeFilename(anon, "anon_pse", kDefAnonPse, dir, &S.anonPseName, nullptr)) != 0) {
            return rc;
        }
        copy255(S.anonPsePath, S.anonPseName);
    }
    return 0;
}

extern "C" int secussl_ReadZorProfile(const char* group, int flags, const zorssl_init_params* p) {
    (void)group;
    // PSE directory
    const char* base = nullptr;
    char composed[SSSL_MAX_PATH_LEN + 1];
    // The PSE directory is "sec" under DIR_INSTANCE, or else SECUDIR, and only absolute paths are
    // taken. With neither, S.pseDir is left as it was.
    if (sssl_DIR_INSTANCE && sssl_DIR_INSTANCE[0] == '/') {
        secussl_trc(1, "=   DIR_INSTANCE=\"%.256s\"\n", sssl_DIR_INSTANCE);
        if (ZorISSLComposeDsSpec(sssl_DIR_INSTANCE, "sec", composed, sizeof composed) != 0) {
            secussl_err("ZorISSLComposeDsSpec() failed: len(dir)=%lu, len(subdir)=%lu, max=%lu\n",
                        static_cast<unsigned long>(strlen(sssl_DIR_INSTANCE)), 3UL,
                        static_cast<unsigned long>(SSSL_MAX_PATH_LEN));
            return SSSLERR_FILENAME_TRUNCATED;
        }
        base = composed;
    } else if (S.secudir && S.secudir[0] == '/') {
        base = S.secudir;
    }
    if (base) {
        freeText(&S.pseDir);
        S.pseDir = static_cast<char*>(calloc(1, SSSL_MAX_PATH_LEN + 1));
        if (S.pseDir == nullptr) return SSSLERR_OUT_OF_MEMORY;
        // The length test must come before strcpy: the buffer holds SSSL_MAX_PATH_LEN characters
        // and the closing zero.
        if (strlen(base) > SSSL_MAX_PATH_LEN) {
            secussl_err("ZorISSLComposeDsSpec() failed: len(dir)=%lu, len(subdir)=%lu, max=%lu\n",
                        static_cast<unsigned long>(strlen(base)), 0UL, static_cast<unsigned long>(SSSL_MAX_PATH_LEN));
            return SSSLERR_FILENAME_TRUNCATED;
        }
        strcpy(S.pseDir, base);
        copy255(S.pseDirShow, S.pseDir);
        secussl_trc(1, "=   using sssl_pse_dir=\"%.256s\"\n", S.pseDirShow);
    }
    const char *srv = nullptr, *cli = nullptr, *anon = nullptr, *srvCs = nullptr, *cliCs = nullptr;
    if (p) {
        if (has(p, p->srvPse)) srv = p->srvPse;
        if (has(p, p->cliPse)) cli = p->cliPse;
        if (has(p, p->anonPse)) anon = p->anonPse;
        if (has(p, p->srvCipherSuites)) srvCs = p->srvCipherSuites;
        if (has(p, p->cliCipherSuites)) cliCs = p->cliCipherSuites;
        // Suites given for the server alone apply to the client too, ahead of the client's own
        // profile parameter and environment variable.
        if (cliCs == nullptr) cliCs = srvCs;
        if ((p->debugFlags & SSSL_DBGPARM_SRV_PVFLAGS) && has(p, p->srvPvFlags)) S.srvPvFlags = p->srvPvFlags;
        // When the record gives no client flags, the client starts with the server's. A number in
        // the client's own suite text replaces them later.
        if ((p->debugFlags & SSSL_DBGPARM_CLI_PVFLAGS) && has(p, p->cliPvFlags))
            S.cliPvFlags = p->cliPvFlags;
        else
            S.cliPvFlags = S.srvPvFlags;
    }
    int rc = secussl_ReadPseNames(flags, srv, cli, anon, p);
    if (rc != 0) return rc;
    int sniSet = 0;
    char* exclude = nullptr;
    if (sssl_use_profile) {
        long n = -1;
        if (ZorISSLGetParam("ssl", "new_blockmode", 0, 1, nullptr, nullptr, nullptr, &n, nullptr, nullptr) == 0 &&
            (n == 1 || n == 2))
            sssl_default_blockmode = static_cast<int>(n);
        int b = 0, expl = 0;
        const char* v = nullptr;
        // The value counts only when it was set explicitly. A mere default leaves sniSet at 0, and
        // the environment variable can then still decide.
        if (ZorISSLGetParam("ssl", "client_sni_enabled", 0, 1, &v, nullptr, nullptr, nullptr, &b, &expl) == 0 &&
            expl && v && *v) {
            sniSet = 1;
            S.sniAuto = b ? 1 : 0;
            secussl_trc(1, "=   %.5sAutomagic sending of TLSextSNI as client\n", S.sniAuto ? "" : "*NO* ");
        }
        char* bl = nullptr;
        if (ZorISSLGetParam("ssl", "client_sni_blacklist", 0, 1, nullptr, &bl, nullptr, nullptr, nullptr, nullptr) ==
                0 &&
            bl && *bl)
            exclude = bl;
        else
            free(bl);
    }
    if (exclude) {
        // The limit is the text's own length, so a profile list is checked but never shortened;
        // the environment's list is cut at 1024.
        char* checked = sniExclusionText("ssl/client_sni_blacklist", exclude, strlen(exclude));
        free(exclude);
        if (checked == nullptr) return SSSLERR_OUT_OF_MEMORY;
        exclude = checked;
    }
    const char* envSni = getenv("ZORSSL_CLIENT_SNI_ENABLED");
    if (envSni && *envSni) {
        if (!sniSet) {
            // The first character decides: "1", "TRUE", "yes" or "X" switch it on, anything else,
            // such as "on", switches it off. The test for an empty value above matters here,
            // because strchr would find the closing zero as well.
            S.sniAuto = strchr("1TXYty", envSni[0]) != nullptr ? 1 : 0;
            secussl_trc(1, "=   Envvar %.64s=%.16s\n", "ZORSSL_CLIENT_SNI_ENABLED", S.sniAuto ? "TRUE" : "FALSE");
            secussl_trc(1, "=   %.5sAutomagic sending of TLSextSNI as client\n", S.sniAuto ? "" : "*NO* ");
            const char* envBl = getenv("ZORSSL_CLIENT_SNI_BLACKLIST");
            if (envBl) {
                secussl_trc(1, "=   Envvar %.64s=%.1024s\n", "ZORSSL_CLIENT_SNI_BLACKLIST", envBl);
                // The environment's list replaces the profile's and is not added to it. It is read
                // only when the enabling variable is set and the profile did not decide.
                free(exclude);
                exclude = sniExclusionText("Envvar ZORSSL_CLIENT_SNI_BLACKLIST", envBl, 1024);
                if (exclude == nullptr) return SSSLERR_OUT_OF_MEMORY;
            }
        } else {
            secussl_trc(1, "=   (profile overrides Envvar %.64s=%.16s)\n", "ZORSSL_CLIENT_SNI_ENABLED", envSni);
        }
    }
    if (exclude && *exclude) {
        ZorISSLFreeHostList(&S.sniExclude);
        rc = ZorISSLHostListAdd(exclude, &S.sniExclude);
        free(exclude);
        if (rc != 0) return rc;
    } else {
        free(exclude);
    }
    // Both texts are dropped before they are determined anew; contexts made from here on use the
    // new ones.
    freeText(&S.srvCipherSuites);
    freeText(&S.cliCipherSuites);
    rc = secussl_determine_pvflags_and_cs(srvCs, "ZORSSL_CIPHERSUITES", getenv("ZORSSL_CIPHERSUITES"), "ciphersuites",
                                          kDefSrvCs, g_envSrv, &S.srvCipherSuites, &S.srvPvFlags);
    if (rc != 0) return rc;
    return secussl_determine_pvflags_and_cs(cliCs, "ZORSSL_CLIENT_CIPHERSUITES", getenv("ZORSSL_CLIENT_CIPHERSUITES"),
                                            "client_ciphersuites", kDefCliCs, g_envCli, &S.cliCipherSuites,
                                            &S.cliPvFlags);
}

namespace {

// Makes the default credential of one role and records which PSE it really runs on. A server gets
// no fallback. A client may fall back to the server's PSE, and an anonymous client to the one the
// client uses.
int addDefault(int role) {
    char used = 0;
    int rc = 0;
    if (role == 2) {
        rc = ZorISSLAddCredential(&SecuSSL_CTXfuncs, S.srvPseName, nullptr, 2, nullptr, -1, -1, &used, &S.srvCred);
        // The name belongs to the context entry. It has to be taken anew whenever a reload gives
        // the credential another entry, as SecuSSL_ReloadCredHdl does.
        if (rc == 0) S.srvCredPse = S.srvCred->ctx->pseName;
    } else if (role == 1) {
        rc = ZorISSLAddCredential(&SecuSSL_CTXfuncs, S.cliPseName, S.srvPseName, 1, nullptr, -1, -1, &used,
                                  &S.cliCred);
        if (rc == 0) {
            S.cliFallback = used ? 1 : 0;
            S.cliCredPse = used ? S.srvPseName : S.cliCred->ctx->pseName;
        }
    } else {
        // cliCredPse is the PSE in use and not the configured one. If the client itself fell back,
        // the anonymous role is offered the server's PSE directly.
        const char* fb = S.cliCred ? S.cliCredPse : S.srvPseName;
        rc = ZorISSLAddCredential(&SecuSSL_CTXfuncs, S.anonPseName, fb, 3, nullptr, -1, -1, &used, &S.anonCred);
        if (rc == 0) {
            S.anonFallback = used ? 1 : 0;
            S.anonCredPse = S.anonCred->ctx->pseName;
        }
    }
    return rc;
}

}  // namespace

// Bit 1 makes the server, 2 the client, 4 the anonymous client. The client has to come before the
// anonymous one, whose fallback depends on S.cliCred. The first failure ends the run, and
// credentials made until then stay for SecuSSL_Done.
extern "C" int secussl_CreateDefaultCreds(int flags) {
    int rc;
    if ((flags & 1) && (rc = addDefault(2)) != 0) return rc;
    if ((flags & 2) && (rc = addDefault(1)) != 0) return rc;
    if ((flags & 4) && (rc = addDefault(3)) != 0) return rc;
    return 0;
}

extern "C" int secussl_GetDefaultCred(int role, CRED_HDL* cred, const char** pse) {
    if (cred) *cred = nullptr;
    if (pse) *pse = nullptr;
    CRED_HDL* slot;
    const char** used;
    if (role == 2) slot = &S.srvCred, used = &S.srvCredPse;
    else if (role == 1) slot = &S.cliCred, used = &S.cliCredPse;
    else if (role == 3) slot = &S.anonCred, used = &S.anonCredPse;
    else return SSSLERR_BAD_ROLE;
    // A role that was left out at the start-up gets its credential on first demand; later calls
    // return the same handle.
    if (*slot == nullptr) {
        int rc = secussl_ReadPseNames(0, nullptr, nullptr, nullptr, nullptr);
        if (rc == 0) rc = addDefault(role);
        if (rc != 0) return rc;
    }
    if (cred) *cred = *slot;
    if (pse) *pse = *used;
    return 0;
}

// ------------------------------------------------------------ credentials

extern "C" int SecuSSL_CreateCredHdl(const char* pse, int role, const char* cs, int cacheSize, int cacheLifetime,
                                     CRED_HDL* out) {
    if (out) *out = nullptr;
    if (pse == nullptr || out == nullptr) return SSSLERR_FUNC_ARGS;
    if (role < 1 || role > 3) return SSSLERR_BAD_ROLE;
    char* csCopy = cs ? ZorISSLStrDup(cs, 0) : nullptr;
    if (cs && csCopy == nullptr) return SSSLERR_OUT_OF_MEMORY;
    int rc = 0;
    CRED_HDL made = nullptr;
    // "**DEFAULT**" stands for the role's default credential, which must exist already; this call
    // does not create it.
    if (strcmp(pse, "**DEFAULT**") == 0) {
        CRED_HDL def = role == 2 ? S.srvCred : role == 1 ? S.cliCred : S.anonCred;
        if (def == nullptr) {
            free(csCopy);
            return SSSLERR_CRED_NOT_FOUND;
        }
        // With no suites and no cache values of its own, the request gets the default handle
        // itself and not a second credential. Any change leads to a separate credential on the
        // same PSE, so the default is not altered for its other users.
        if (csCopy == nullptr && cacheSize == -1 && cacheLifetime == -1) {
            *out = def;
            return 0;
        }
        rc = ZorISSLAddCredential(&SecuSSL_CTXfuncs, def->ctx->pseName, nullptr, role, csCopy, cacheSize,
                                  cacheLifetime, nullptr, &made);
    } else {
        char* name = nullptr;
        // The name is completed with the PSE directory, just as for the default credentials, so
        // that the same PSE is known under one path.
        rc = ZorISSLComposeFilename(pse, nullptr, nullptr, S.pseDir, &name, nullptr);
        if (rc == 0)
            rc = ZorISSLAddCredential(&SecuSSL_CTXfuncs, name, nullptr, role, csCopy, cacheSize, cacheLifetime,
                                      nullptr, &made);
        free(name);
    }
    free(csCopy);
    if (rc != 0) return rc;
    if (ct_level >= 2) listCredSuites(made, "  ");
    *out = made;
    return 0;
}

extern "C" int SecuSSL_ReloadCred(const char* pse, int mode, int* count) {
    if (count) *count = 0;
    if (pse == nullptr) return SSSLERR_FUNC_ARGS;
    // "**ALL**" is passed on as no name, with the third argument set to 1; for a single PSE the
    // full path is composed first.
    if (strcmp(pse, "**ALL**") == 0) return ZorSSL_Reload(nullptr, mode, 1, count);
    char* name = nullptr;
    int rc = ZorISSLComposeFilename(pse, nullptr, nullptr, S.pseDir, &name, nullptr);
    if (rc != 0) return rc;
    rc = ZorSSL_Reload(name, mode, 0, count);
    free(name);
    return rc;
}

extern "C" int SecuSSL_ReloadCredHdl(CRED_HDL cred, int mode, const char* cs, int cacheSize, int cacheLifetime,
                                     char* reloaded) {
    if (reloaded) *reloaded = 0;
    char* csCopy = cs ? ZorISSLStrDup(cs, 0) : nullptr;
    if (cs && csCopy == nullptr) return SSSLERR_OUT_OF_MEMORY;
    SSSL_CTX_ENTRY* ref = nullptr;
    // This reference is held until the end of the function, while the reload may give the
    // credential another context entry. The checks and the copy come first, so that a failure
    // there changes nothing.
    int rc = ZorISSLGetCTXOfCred(cred, &ref);
    if (rc != 0) {
        free(csCopy);
        return rc;
    }
    bool isSrv = cred == S.srvCred, isCli = cred == S.cliCred, isAnon = cred == S.anonCred;
    // The same fallback rules as in addDefault; credentials other than the client and anonymous
    // defaults have none.
    const char* fallback = nullptr;
    if (isCli) fallback = S.srvPseName;
    if (isAnon) fallback = S.cliCred ? S.cliCredPse : S.srvPseName;
    bool wasFallback = (isCli && S.cliFallback) || (isAnon && S.anonFallback);
    char used = 0, re = 0;
    // The credential keeps its requested name; the fallback is offered anew.
    if (fallback) {
        free(cred->altName);
        cred->altName = ZorISSLStrDup(fallback, 0);
        cred->altGiven = 1;
    }
    // The comparison with the old PSE can skip the reload only if nothing else changes. New suites
    // or cache values need a new context even when the PSE file is the same.
    if (mode == SSSL_RELOAD_IFCHANGED && csCopy == nullptr && cacheSize < 0 && cacheLifetime < 0)
        rc = ZorISSLReloadCredHdlMode(cred, mode, &re);
    else
        rc = ZorISSLReloadCredHdl(cred, nullptr, fallback, csCopy, cacheSize, cacheLifetime, &used, &re);
    free(csCopy);
    if (rc == 0) {
        if (re) used = cred->altUsed;
        const char* word = used ? "FALLBACK" : "OK";
        // "NEW" marks a role that ran on its fallback and now has a PSE of its own; "OK" is a
        // reload without such a change.
        if (wasFallback && !used) word = "NEW";
        if (isCli) {
            S.cliFallback = used ? 1 : 0;
            // The name is read again from the credential's present entry, since the earlier
            // pointer may belong to the one just replaced.
            S.cliCredPse = cred->ctx->pseName;
        } else if (isAnon) {
            S.anonFallback = used ? 1 : 0;
            S.anonCredPse = cred->ctx->pseName;
        } else if (isSrv) {
            S.srvCredPse = cred->ctx->pseName;
        }
        if (re) {
            secussl_trc(1, "  Reload %.16s for SSL cred \"%.250s\"\n", word, cred->name ? cred->name : "");
            if (used) secussl_trc(1, "    fallback to \"%.250s\"\n", fallback ? fallback : "");
        }
        if (reloaded) *reloaded = re;
    }
    ZorISSLReleaseCTX(&ref);
    return rc;
}

// Selects a session's PSE by name, before the session has an SSL object. The name is composed
// first, so a default PSE is recognised whether the caller gave a bare name or its full path.
extern "C" int SecuSSL_SetSessionCred(SSSL_SESSION* s, const char* pse, int* authType) {
    if (s == nullptr || pse == nullptr) return SSSLERR_FUNC_ARGS;
    SecuSSL_Conn* c = static_cast<SecuSSL_Conn*>(s->adapter);
    if (c && c->ssl) return SSSLERR_SESSION_ALREADY_STARTED;
    char* name = nullptr;
    int rc = ZorISSLComposeFilename(pse, nullptr, nullptr, S.pseDir, &name, nullptr);
    if (rc != 0) return rc;
    // The connection gives up its old context before it gets the new one. After an error below it
    // has none, and a credential must be set again.
    if (c) ZorISSLReleaseCTX(&c->ctx);
    CRED_HDL use = nullptr;
    if (s->role == 2) {
        // Server sessions can name their default PSE only; another one is refused here.
        if (S.srvPseName == nullptr || ZorISSLCmpPseName(name, S.srvPseName) != 0) {
            free(name);
            return SSSLERR_NOT_IMPLEMENTED_SERVER;
        }
        secussl_trc(2, "  %.64s(): request for default server credentials\n", "SecuSSL_SetSessionCred");
        use = S.srvCred;
    } else if (S.cliPseName && ZorISSLCmpPseName(name, S.cliPseName) == 0) {
        secussl_trc(2, "  %.64s(): request for default client credentials\n", "SecuSSL_SetSessionCred");
        if (S.cliFallback) secussl_trc(2, "WARNING: ZORSSLC.pse missing -- using ZORSSLS.pse as fallback\n");
        use = S.cliCred;
    } else if (S.anonPseName && ZorISSLCmpPseName(name, S.anonPseName) == 0) {
        secussl_trc(2, "  %.64s(): request for anonymous credentials\n", "SecuSSL_SetSessionCred");
        if (S.anonFallback)
            secussl_trc(2, "WARNING: ZORSSLA.pse missing -- using ZORSSL%.16s.pse as fallback\n",
                        S.cliFallback || S.cliCred == nullptr ? "S" : "C");
        use = S.anonCred;
        // An anonymous session shows no client certificate, so the two authentication types that
        // are not meant for it are changed, and the caller learns the result through authType.
        if (s->authType == SSSL_AUTH_USE_CLIENT_CERT) s->authType = SSSL_AUTH_NO_CLIENT_CERT;
        if (s->authType == SSSL_AUTH_SRVCERT_NO_VERIFY) s->authType = SSSL_AUTH_ANON_SRVCERT_NO_VERIFY;
    }
    SSSL_CTX_ENTRY* ctx = nullptr;
    if (use) {
        rc = ZorISSLGetCTXOfCred(use, &ctx);
        if (rc == 0) s->sessionCred = use;
    } else {
        // A PSE that is none of the defaults is looked up for the session's role, and
        // s->sessionCred is not set here.
        rc = ZorISSLGetRoleCred(s, &SecuSSL_CTXfuncs, name, s->role, &ctx);
    }
    free(name);
    if (rc != 0) return rc;
    if (c) {
        // The connection takes over the reference, and pseName merely points into it. Without a
        // connection the reference has served as a check and is given back.
        c->ctx = ctx;
        c->pseName = ctx ? ctx->pseName : nullptr;
    } else {
        ZorISSLReleaseCTX(&ctx);
    }
    if (authType) *authType = s->authType;
    return 0;
}

// The same choice by handle. NULL takes the credential away, and a handle that is not valid is
// refused before anything is changed.
extern "C" int SecuSSL_SetSessionCredHdl(SSSL_SESSION* s, CRED_HDL cred) {
    if (s == nullptr) return SSSLERR_FUNC_ARGS;
    SecuSSL_Conn* c = static_cast<SecuSSL_Conn*>(s->adapter);
    if (c && c->ssl) return SSSLERR_SESSION_ALREADY_STARTED;
    if (cred != nullptr && !ZorISSLValidCredHdl(cred)) return SSSLERR_BAD_CRED_HDL;
    if (c) ZorISSLReleaseCTX(&c->ctx);
    s->sessionCred = cred;
    if (cred == nullptr) {
        if (c) c->pseName = nullptr;
        return 0;
    }
    SSSL_CTX_ENTRY* ctx = nullptr;
    int rc = ZorISSLGetCTXOfCred(cred, &ctx);
    if (rc != 0) return rc;
    if (c) {
        c->ctx = ctx;
        c->pseName = ctx->pseName;
    } else {
        ZorISSLReleaseCTX(&ctx);
    }
    return 0;
}

extern "C" int SecuSSL_ModifyCacheByCredHdl(CRED_HDL cred, int flush, int cacheSize, int cacheLifetime) {
    return ZorISSLModifyCacheByCredHdl(cred, flush, cacheSize, cacheLifetime);
}

extern "C" int SecuSSL_GetCredParam(CRED_HDL, int, int*, char*) { return SSSLERR_UNKNOWN_CRED_PARAM; }

// The names returned point into the adapter's state and are not to be freed. The role is checked
// only when one of the three names is wanted, so a caller interested in the PSE directory alone
// may pass any role.
extern "C" int SecuSSL_GetDefaultCredName(int role, const char** active, const char** configured,
                                          const char** fallback, const char** pseDir) {
    if (active) *active = nullptr;
    if (configured) *configured = nullptr;
    if (fallback) *fallback = nullptr;
    if (active || configured || fallback) {
        const char* a;
        const char* path;
        const char* second = nullptr;
        // Before the credential exists, the configured name stands in for the active one.
        if (role == 2) a = S.srvCredPse ? S.srvCredPse : S.srvPseName, path = S.srvPsePath;
        else if (role == 1) a = S.cliCredPse ? S.cliCredPse : S.cliPseName, path = S.cliPsePath, second = S.srvPseName;
        else if (role == 3)
            a = S.anonCredPse ? S.anonCredPse : S.anonPseName, path = S.anonPsePath,
            second = S.cliCred ? S.cliCredPse : S.srvPseName;
        else return SSSLERR_BAD_ROLE;
        if (active) *active = a;
        if (configured) *configured = path[0] ? path : nullptr;
        if (fallback) *fallback = second;
    }
    if (pseDir) *pseDir = S.pseDir;
    return 0;
}

// ------------------------------------------------------- SSL_CTX creation

namespace {

// Names for the trace, in the order they are listed. A mask of 768 is shown as "TLSv1.2,TLSv1.1".
const struct {
    unsigned long bit;
    const char* name;
} kPvNames[] = {{1024, "TLSv1.3"}, {512, "TLSv1.2"}, {256, "TLSv1.1"}, {128, "TLSv1.0"}, {64, "SSLv3"},
                {32, "STRICT"},    {16, "CCec"},     {2, "BEST"},      {1, "BC"}};

const char* roleListName(int role) {
    return role == 1 ? "Client" : role == 2 ? "Server" : role == 3 ? "AnonClient" : "<?huh?>";
}

}  // namespace

extern "C" int secussl_DescribePvFlags(ZcrSslCtx* ctx, const char* caller, const char* prefix, int role, char* buf,
                                       size_t size) {
    if (buf == nullptr || size == 0) return 0;
    buf[0] = 0;
    // Without both functions the flags cannot be in use, so there is nothing to describe and the
    // result is an empty text.
    if (!FN(SSL_CTX_set_protocol_version_flags) || !FN(SSL_CTX_get_protocol_version_flags)) return 0;
    unsigned long mask = 0;
    if (FN(SSL_CTX_get_protocol_version_flags)(ctx, &mask) != 1) {
        secussl_err("SSL_CTX_get_protocol_version_flags(%p) failed!\n", static_cast<void*>(ctx));
        secussl_ErrTrace(caller, "SSL_CTX_get_protocol_version_flags", nullptr, nullptr, 0);
        return 0;
    }
    char list[256] = "";
    size_t n = 0;
    size_t count = sizeof kPvNames / sizeof kPvNames[0];
    for (size_t i = 0; i < count; ++i) {
        if ((mask & kPvNames[i].bit) != kPvNames[i].bit) continue;
        // An entry takes at most 16 characters with its comma, so one written at 236 or before
        // still fits into 256. Past that the list ends with ",...".
        if (n > 236) {
            snprintf(list + n, sizeof list - n, ",...");
            break;
        }
        n += static_cast<size_t>(snprintf(list + n, sizeof list - n, n == 0 ? "%.15s" : ",%.15s", kPvNames[i].name));
        if (n >= sizeof list) n = sizeof list - 1;
    }
    int len = snprintf(buf, size, "%.16s%.32s SSL_CTX %p pvflags=%lu (%.80s)", prefix ? prefix : "",
                       roleListName(role), static_cast<void*>(ctx), mask, list);
    if (len < 0) return 0;
    // snprintf returns the length the text would have needed; the caller gets the length that is
    // really in buf.
    return static_cast<size_t>(len) >= size ? static_cast<int>(size - 1) : len;
}

void secussl_TracePvFlags(ZcrSslCtx* ctx, const char* caller, const char* prefix, int role, int level) {
    // Tested first, so that without the trace level the library is not asked at all.
    if (ct_level < level) return;
    char buf[400];
    if (secussl_DescribePvFlags(ctx, caller, prefix, role, buf, sizeof buf) > 0) secussl_trc(level, "%.256s\n", buf);
}

// Traces the suites of a context by name. The result is 1 if at least one name could not be read;
// a failed query of the list is traced but gives 0.
int secussl_show_cipher_suites(const char* prefix, SSSL_CTX_ENTRY* e) {
    if (e == nullptr || e->libCtx == nullptr) return 0;
    ZcrCipherSuite suites[64];
    // On entry count is the room in the array, on return the number of suites found.
    int count = 63;
    auto* ctx = static_cast<ZcrSslCtx*>(e->libCtx);
    if (FN(SSL_CTX_get_default_cipher_suites)(ctx, suites, &count) != 1) {
        secussl_ErrTrace("secussl_show_cipher_suites", "SSL_CTX_get_default_cipher_suites", nullptr, nullptr, 0);
        return 0;
    }
    if (ct_level < 2) return 0;
    int result = 0;
    if (e->options) secussl_trc(2, "%.32s  ciphersuites=%.256s\n", prefix, e->options);
    const char* roleName = e->role == 1 ? "Client" : e->role == 2 ? "Server" : e->role == 3 ? "Anonymous Client"
                                                                                            : "<?huh?>";
    secussl_trc(2, "%.32sThe %.80s SSL_CTX provides these %d cipher suites:\n", prefix, roleName, count);
    for (int i = 0; i < count && i < 64; ++i) {
        char line[300];
        int n = snprintf(line, sizeof line, "%3d.  ", i + 1);
        const char* name = nullptr;
        unsigned int nl = 0;
        if (FN(SSL_CIPHER_SUITE_get_name_info)(suites[i], &name, &nl) != 1 || name == nullptr) {
            secussl_ErrTrace("secussl_show_cipher_suites", "SSL_CIPHER_SUITE_get_name_info", nullptr, nullptr, 0);
            snprintf(line + n, sizeof line - static_cast<size_t>(n), "error!");
            result = 1;
        } else if (nl >= 256) {
            snprintf(line + n, sizeof line - static_cast<size_t>(n), "name too long to display (%u)", nl);
        } else {
            snprintf(line + n, sizeof line - static_cast<size_t>(n), "%.*s", static_cast<int>(nl), name);
        }
        secussl_trc(2, "%.32s    %.256s\n", prefix, line);
    }
    return result;
}

// Gives the protocol list to the context or, if that is NULL, to the single connection. An empty
// list is no error and leaves the library's setting alone.
extern "C" int secussl_push_alpn_list(SecuSSL_Conn* conn, ZcrSslCtx* ctx, ZcrSsl* ssl, const SSSL_ALPN_LIST* list) {
    (void)conn;
    if (list == nullptr || list->count <= 0 || list->buffer == nullptr || list->length <= 0) return 0;
    const char** names = static_cast<const char**>(calloc(static_cast<size_t>(list->count) + 2, sizeof(char*)));
    if (names == nullptr) return SSSLERR_OUT_OF_MEMORY;
    int n = 0;
    for (int off = 0; off < list->length && n < list->count;) {
        names[n++] = list->buffer + off;
        // The names stand one after the other, each with its closing zero. For "h2" and "http/1.1"
        // the length is 12: the first starts at 0, the second at 3, and the offset 12 then ends
        // the loop. strnlen keeps the last name within the buffer.
        off += static_cast<int>(strnlen(list->buffer + off, static_cast<size_t>(list->length - off))) + 1;
    }
    int rc = 0;
    if (ctx) {
        if (!FN(SSL_CTX_set_alpn_protocols)) rc = SSSLERR_NOT_SUPPORTED_BY_LIB;
        else if (FN(SSL_CTX_set_alpn_protocols)(ctx, names, n) != 1) {
            // The return code is fetched before secussl_ErrTrace, which clears the error it is
            // derived from.
            rc = secussl_LibFailure(SSSLERR_SET_ALPN_PROTOCOLS);
            secussl_ErrTrace("secussl_push_alpn_list", "SSL_CTX_set_alpn_protocols()", nullptr, nullptr, 0);
        }
    } else if (ssl) {
        if (!FN(SSL_set_alpn_protocols)) rc = SSSLERR_NOT_SUPPORTED_BY_LIB;
        else if (FN(SSL_set_alpn_protocols)(ssl, names, n) != 1) {
            rc = secussl_LibFailure(SSSLERR_SET_ALPN_PROTOCOLS);
            secussl_ErrTrace("secussl_push_alpn_list", "SSL_set_alpn_protocols()", nullptr, ssl, 0);
        }
    }
    // Just the array of pointers is freed; the names belong to the list's buffer.
    free(names);
    return rc;
}

namespace {

// Keeps the PSE's name and the library's reason (its TLS error text, which
// the error trace then clears).
void notePseError(const char* pse) {
    // Building the strings can throw. The exception must end here, as the callers are reached
    // through C interfaces; the reason is then left empty.
    try {
        const char* why = FN(th_get_last_error_text) ? FN(th_get_last_error_text)() : nullptr;
        const std::string named = std::string("PSE \"") + (pse ? pse : "") + "\"";
        // A reason that names the PSE itself ("PSE "x" ...", ""x" is not a
        // PKCS#12 PSE") is taken as it is.
        if (why && *why && strstr(why, named.c_str() + 4) != nullptr)
            g_pseError = why;
        else if (why && *why)
            g_pseError = named + ": " + why;
        else
            g_pseError = named;
    } catch (...) {
        g_pseError.clear();
    }
}

}  // namespace

// Never NULL: without a refused PSE the text is empty. The pointer is good until the next start-up
// or the next refused PSE changes the string.
extern "C" const char* ZorISSLLastPseError(void) { return g_pseError.c_str(); }

// Builds a library context in steps: options, PSE, version flags, cipher suites, ALPN. PSE and
// ALPN errors end it, while refused flags or suites lead to emergency values. *out is set after
// the last step and then belongs to the caller, who frees it with secussl_FreeCTX.
extern "C" int secussl_Create_SSL_CTX(int version, int type, int role, unsigned long options, const char* pse,
                                      const char* fallback, const char* cs, const SSSL_ALPN_LIST* alpn,
                                      char* fallbackUsed, ZcrSslCtx** out, const char** csInEffect) {
    const char* me = "secussl_Create_SSL_CTX";
    ZcrSslCtx* ctx = nullptr;
    if (fallbackUsed) *fallbackUsed = 0;
    if (out) *out = nullptr;
    if (FN(SSL_CTX_new)(&ctx, version, type, options, pse, fallback) != 1 || ctx == nullptr) {
        const int rc = secussl_LibFailure(SSSLERR_SSLCTX_NEW);
        secussl_ErrTrace(me, "SSL_CTX_new", nullptr, nullptr, 0);
        return rc;
    }
    int rc = 0;
    // Each error after SSL_CTX_new has to leave through this, or the context would stay allocated.
    auto fail = [&](int code) {
        FN(SSL_CTX_free)(ctx);
        if (out) *out = nullptr;
        return code;
    };
    FN(SSL_CTX_set_options)(ctx, options);
    if (pse && *pse) {
        if (FN(SSL_CTX_set_default_pse_by_name)(ctx, pse) != 1) {
            unsigned long e = secussl_LastError();
            // Only a PSE that is not there makes way for the fallback. One that exists but cannot
            // be used is an error, so that a damaged file is not silently replaced by another
            // identity.
            bool notFound = e == ZCR_SSLE_PSE_NOT_FOUND || e == ZCR_SSLE_FILE_NOT_FOUND;
            bool done = false;
            if (fallback && *fallback && notFound) {
                secussl_ClearError();
                if (FN(SSL_CTX_set_default_pse_by_name)(ctx, fallback) == 1) {
                    secussl_trc(1, "=  %.64s():  PSE \"%.256s\" not found,\n", me, pse);
                    secussl_trc(1, "=      using PSE \"%.256s\" as fallback\n", fallback);
                    if (fallbackUsed) *fallbackUsed = 1;
                    // The later messages about suites then name the PSE that is really in use.
                    pse = fallback;
                    done = true;
                } else {
                    // The fallback failed too. The requested PSE is tried once more, so that the
                    // error reported below belongs to its name and not to the fallback's.
                    done = FN(SSL_CTX_set_default_pse_by_name)(ctx, pse) == 1;
                    e = secussl_LastError();
                    notFound = e == ZCR_SSLE_PSE_NOT_FOUND || e == ZCR_SSLE_FILE_NOT_FOUND;
                }
            }
            if (!done && notFound && role == 3) {
                // An anonymous client shows no certificate: without its PSE file
                // it runs on a context of its own without one.
                secussl_ClearError();
                secussl_trc(1, "=  %.64s():  PSE \"%.256s\" not found,\n", me, pse);
                secussl_trc(1, "=      anonymous client context without PSE\n");
                done = true;
            }
            if (!done && e == ZCR_SSLE_NO_MEMORY) {
                // Memory that ran out while the PSE was read: nothing was
                // judged about the PSE.
                secussl_ErrTrace(me, "SSL_CTX_set_default_pse_by_name", nullptr, nullptr, 0);
                return fail(SSSLERR_OUT_OF_MEMORY);
            }
            if (!done) {
                secussl_err("  %.64s():  PSE \"%.256s\": %.64s!\n", me, pse, notFound ? "File not found" : "unable to use");
                notePseError(pse);
                secussl_ErrTrace(me, "SSL_CTX_set_default_pse_by_name", nullptr, nullptr, 0);
                return fail(SSSLERR_PSE_ERROR);
            }
        }
    }
    // The context type decides, so an anonymous client uses the client's suites.
    const char* roleText = type == ZCR_SSLT_SERVER ? S.srvCipherSuites : S.cliCipherSuites;
    if (csInEffect) *csInEffect = roleText;
    unsigned int flags = 0;
    const char* text = cs && *cs ? cs : roleText;
    const char* suites = secussl_ParsePvFlags(text, &flags);
    if (flags && !FN(SSL_CTX_set_protocol_version_flags))
        secussl_trc(1, "  crypto library does not support the protocol-version parameter\n");
    // A credential whose text is only a number, such as "512", sets the versions and takes its
    // suites from the role.
    if (cs && *cs && suites == nullptr) suites = secussl_ParsePvFlags(roleText, nullptr);
    // Flags come from the credential's text first, then from the role. The server's role value
    // loses bit 16, listed as CCec in kPvNames; a number in the text itself is used unchanged.
    if (flags == 0) flags = type == ZCR_SSLT_SERVER ? (S.srvPvFlags & ~16u) : S.cliPvFlags;
    if (flags != 0 && FN(SSL_CTX_set_protocol_version_flags)) {
        if (FN(SSL_CTX_set_protocol_version_flags)(ctx, flags) != 1) {
            bool reported = false;
            for (unsigned int f : g_refusedPvFlags) reported = reported || f == flags;
            if (reported) {
                secussl_ClearError();
            } else {
                try {
                    g_refusedPvFlags.push_back(flags);
                } catch (...) {
                    // not remembered: reported once more with the next SSL_CTX
                }
                secussl_err("SSL_CTX_set_protocol_version_flags(%lu) failed!\n", static_cast<unsigned long>(flags));
                secussl_ErrTrace(me, "SSL_CTX_set_protocol_version_flags", nullptr, nullptr, 0);
            }
            // If the library refuses the flags, 128 (TLSv1.0) is tried in their place. Should that
            // fail as well, the context keeps the versions the library gave it.
            if (FN(SSL_CTX_set_protocol_version_flags)(ctx, 128) == 1) {
                if (!reported) secussl_err("Warning: Emergency PV-Flags -- Protocol version limited to TLSv1.0!\n");
            }
        }
    }
    bool suitesOk = false;
    if (suites && *suites) {
        if (FN(SSL_CTX_set_default_cipher_suites)(ctx, suites) == 1) {
            suitesOk = true;
        } else {
            // Suites the library had no memory for are no suites it refused:
            // no emergency suites stand in for them.
            const int why = secussl_LibFailure(0);
            secussl_err("cannot set ciphersuites \"%.500s\"\n  for PSE \"%.256s\"\n", suites, pse ? pse : "");
            secussl_ErrTrace(me, "SSL_CTX_set_default_cipher_suites", nullptr, nullptr, 0);
            if (why != 0) return fail(why);
        }
    }
    // Reached with refused suites, but also when neither the credential nor the role has a suite
    // text. Without any working suites the context is of no use, so a failure here is final.
    if (!suitesOk) {
        if (csInEffect) *csInEffect = "HIGH";
        secussl_err("Warning: Emergency ciphersuites=\"%s\"\n", "HIGH");
        if (FN(SSL_CTX_set_default_cipher_suites)(ctx, "HIGH") != 1) {
            const int why = secussl_LibFailure(SSSLERR_SSLCTX_NEW);
            secussl_err("Setting emergency ciphersuites \"%.256s\" FAILED!\n  for PSE \"%.256s\"\n", "HIGH",
                        pse ? pse : "");
            secussl_ErrTrace(me, "SSL_CTX_set_default_cipher_suites", nullptr, nullptr, 0);
            return fail(why);
        }
    }
    if (alpn && alpn->count > 0 && (rc = secussl_push_alpn_list(nullptr, ctx, nullptr, alpn)) != 0) return fail(rc);
    if (ct_level >= 2) secussl_TracePvFlags(ctx, me, "= ", role, 2);
    if (out) *out = ctx;
    return 0;
}

namespace {

// The bytes of the PSE file each library context was made from, for the
// reload that happens only when the credential changed.
std::map<const void*, std::string>* g_pseImages = nullptr;

void rememberPseImageOf(const void* ctx, const char* name) {
    // Where the library looks for the name: a path as it is, a bare name in
    // its SECUDIR as it is or, only when that is not there at all, with
    // ".pse"; a bare name without SECUDIR nowhere (no image).
    const char* dir = nullptr;
    const char* src = nullptr;
    if (!FN(zorcr_get_secudir) || FN(zorcr_get_secudir)(&dir, &src) != 0) dir = nullptr;
    std::string files[2];
    if (!SsfPseFiles(name, dir, files)) return;
    std::string path = files[0];
    struct stat st{};
    // The second file name is used only when the first does not exist. With other errors, such as
    // a missing permission, the first name stays and no image is kept.
    if (!files[1].empty() && stat(files[0].c_str(), &st) != 0 && errno == ENOENT) path = files[1];
    // A regular file only; the open does not wait, so a FIFO that took the
    // file's place since the library read it is given up, never read.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    // The file is checked again through the open descriptor, because the one at this path may have
    // changed between stat and open.
    FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        // The descriptor is ours to close only while fdopen has not taken it over; after that
        // fclose does it.
        close(fd);
        return;
    }
    std::string bytes;
    char buf[4096];
    size_t n;
    bool tooLarge = false;
    try {
        while (!tooLarge && (n = fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.append(buf, n);
            // More than 4 MiB (4194304 bytes) is not kept. Such a context has no image, and
            // sameCredential then has just the certificates to compare if the other has none
            // either.
            tooLarge = bytes.size() > (4u << 20);
        }
    } catch (...) {
        // The file is closed before the exception goes on to rememberPseImage, which ends it
        // there.
        fclose(f);
        throw;
    }
    fclose(f);
    if (tooLarge) return;
    if (g_pseImages == nullptr) g_pseImages = new std::map<const void*, std::string>;
    (*g_pseImages)[ctx] = std::move(bytes);
}

void rememberPseImage(const void* ctx, const char* name) {
    if (ctx == nullptr || name == nullptr || *name == 0) return;
    try {
        rememberPseImageOf(ctx, name);
    } catch (...) {
        // Best effort: a context without its image is never taken for
        // the same credential as one with an image.
    }
}

// NULL means that no image was kept, which is not the same as an empty file. The pointer stays
// valid until the context's entry is erased.
const std::string* pseImageOf(const void* ctx) {
    if (g_pseImages == nullptr) return nullptr;
    auto it = g_pseImages->find(ctx);
    return it == g_pseImages->end() ? nullptr : &it->second;
}

int createCtx(int role, const char* pse, const char* fallback, const char* cs, int cacheSize, int cacheSwitch,
              const SSSL_ALPN_LIST* alpn, char* fallbackUsed, void** libCtx, void** extra) {
    // A cache switched off means size 0. Otherwise a negative size stands for the server's default
    // and a positive one is capped: -1 becomes sssl_server_cache_size, 200000 becomes 100000.
    int size = cacheSize != 0 && cacheSwitch != 0 ? cacheSize : 0;
    ZcrSslCtx* ctx = nullptr;
    const char* eff = nullptr;
    int rc;
    if (libCtx) *libCtx = nullptr;
    if (role == 1 || role == 3) {
        rc = secussl_Create_SSL_CTX(ZCR_SSLV_CLIENT, ZCR_SSLT_CLIENT, role, ZCR_SSLOPT_CLIENT_DEFAULT, pse, fallback,
                                    cs, alpn, fallbackUsed, &ctx, &eff);
        // Client contexts run without a session cache. A failure to set the cache is traced but
        // does not make the context unusable.
        if (rc == 0 && FN(SSL_CTX_set_session_cache_mode)(ctx, 0) != 1)
            secussl_ErrTrace("secussl_CreateSSL_CTX", "SSL_CTX_set_session_cache_mode", nullptr, nullptr, 0);
    } else if (role == 2) {
        rc = secussl_Create_SSL_CTX(ZCR_SSLV_SERVER, ZCR_SSLT_SERVER, 2, ZCR_SSLOPT_SERVER_DEFAULT, pse, fallback, cs,
                                    alpn, fallbackUsed, &ctx, &eff);
        if (rc == 0) {
            if (size < 0) size = sssl_server_cache_size;
            if (size > 100000) size = 100000;
            if (FN(SSL_CTX_set_session_cache_mode)(ctx, size >= 1 ? 130 : 0) != 1)
                secussl_ErrTrace("secussl_CreateSSL_CTX", "SSL_CTX_set_session_cache_mode", nullptr, nullptr, 0);
            if (FN(SSL_CTX_set_session_cache_max_items)(ctx, size) != 1)
                secussl_ErrTrace("secussl_CreateSSL_CTX", "SSL_CTX_set_session_cache_max_items", nullptr, nullptr, 0);
        }
    } else {
        rc = SSSLERR_BAD_ROLE;
    }
    // The image is taken from the PSE that was really used, so that a later comparison sees a
    // change in the fallback's file as well.
    if (rc == 0) rememberPseImage(ctx, fallbackUsed && *fallbackUsed && fallback ? fallback : pse);
    if (libCtx) *libCtx = rc == 0 ? ctx : nullptr;
    // This text belongs to the adapter's state or is a constant; the cast is for the interface
    // alone, and the receiver must not free or change it.
    if (extra) *extra = const_cast<char*>(eff);
    return rc;
}

}  // namespace

// The image goes first, while the address still belongs to this context. The map itself is deleted
// with its last entry.
extern "C" void secussl_FreeCTX(void* libCtx) {
    if (libCtx == nullptr) return;
    if (g_pseImages) {
        g_pseImages->erase(libCtx);
        if (g_pseImages->empty()) {
            delete g_pseImages;
            g_pseImages = nullptr;
        }
    }
    if (FN(SSL_CTX_free)) FN(SSL_CTX_free)(static_cast<ZcrSslCtx*>(libCtx));
}

// Changes the session cache of a server context. Size 0 turns it off and empties it, a positive
// size turns it on with that limit, and a negative size leaves mode and limit alone, so that flush
// can be used by itself. Other roles keep -1 in both counts.
extern "C" int secussl_ModifySessionCache(void* libCtx, int role, int size, int flush, int* before, int* after) {
    if (before) *before = -1;
    if (after) *after = -1;
    if (role != 2 || libCtx == nullptr) return 0;
    auto* ctx = static_cast<ZcrSslCtx*>(libCtx);
    long n = 0;
    if (FN(SSL_CTX_get_session_cache_number)(ctx, &n) == 1 && before) *before = static_cast<int>(n);
    if (size == 0) FN(SSL_CTX_set_session_cache_mode)(ctx, 0);
    else if (size > 0) FN(SSL_CTX_set_session_cache_mode)(ctx, 130);
    if (size == 0 || flush) FN(SSL_CTX_flush_session_cache)(ctx, 0);
    if (size > 0) FN(SSL_CTX_set_session_cache_max_items)(ctx, size);
    if (FN(SSL_CTX_get_session_cache_number)(ctx, &n) == 1 && after) *after = static_cast<int>(n);
    return 0;
}

// Checks the validity of the context's own certificate. An expired one is a warning and still
// gives 0; the caller judges by *seconds. 0 with -1 in *seconds also covers the cases where no
// certificate could be looked at.
extern "C" int secussl_CheckOwnCert(void* libCtx, int role, const char* pse, long* seconds, ZcrCert** certOut) {
    if (seconds) *seconds = -1;
    if (certOut) *certOut = nullptr;
    if (role == 3) return 0;
    if (!FN(SSL_CTX_get_default_pse_cert)) {
        secussl_trc(2, "  *** WARNING => crypto library cannot show the own certificate of PSE \"%.256s\"\n",
                    pse ? pse : "");
        return 0;
    }
    ZcrCert* cert = nullptr;
    if (FN(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(libCtx), &cert) != 1) {
        if (role != 2) {  // a client PSE may hold trust anchors only
            secussl_ClearError();
            return 0;
        }
        secussl_ErrTrace("secussl_CheckOwnCert", "SSL_CTX_get_default_pse_cert", nullptr, nullptr, 0);
        return SSSLERR_PSE_ERROR;
    }
    secussl_ClearError();
    long left = secussl_CertSecondsLeft(cert);
    // secussl_CertSecondsLeft returns this error code in place of a time, so it has to be sorted
    // out before the value is read as seconds.
    if (left == SSSLERR_OUT_OF_MEMORY) {
        // (neither expired nor without a certificate)
        secussl_trc(1, "*** ERROR => no memory to read the validity of the own certificate of PSE \"%.256s\"\n",
                    pse ? pse : "");
        return SSSLERR_OUT_OF_MEMORY;
    }
    char until[40];
    secussl_CertNotAfter(cert, until, sizeof until);
    // Here 0 stands for expired and -2 for not yet valid; positive values are the seconds left.
    if (left == 0 || left == -2)
        secussl_trc(1, "*** WARNING => Own Cert %.32s! -- limiting UTCTime=%.32s\n    PSE file=\"%.256s\"\n",
                    left == 0 ? "Expired" : "Not Yet Valid", until, pse ? pse : "");
    else if (left > 0) {
        long d;
        int h, m, sec;
        secussl_SplitSeconds(left, &d, &h, &m, &sec);
        secussl_trc(2, "    Cert validity %d days +%02d:%02d:%02d -- UTCTime=%.32s\n    PSE file=\"%.256s\"\n",
                    static_cast<int>(d), h, m, sec, until, pse ? pse : "");
    }
    if (seconds) *seconds = left;
    if (certOut) *certOut = cert;
    return 0;
}

extern "C" int secussl_CheckCredServerName(void* libCtx, int role, const char* pse, const char* name, int* match,
                                           long* seconds) {
    // -1 says that nothing was compared, because there is no certificate or no name; 1 is a match,
    // 0 a mismatch. A mismatch is not an error of the call.
    if (match) *match = -1;
    ZcrCert* cert = nullptr;
    int rc = secussl_CheckOwnCert(libCtx, role, pse, seconds, &cert);
    if (rc != 0) return rc;
    if (cert && name && *name) {
        SSSL_CERT_FUNCS f = secussl_CertFuncs();
        int r = secussl_MatchServerCert(nullptr, &f, cert, name);
        if (match) *match = r == 0 ? 1 : 0;
    }
    return 0;
}

namespace {

int checkOwnCert(void* libCtx, int role, const char* pse, long* seconds) {
    return secussl_CheckOwnCert(libCtx, role, pse, seconds, nullptr);
}

int cleanupCache(void* libCtx, long now, int* before, int* after) {
    // SecuSSL_ServerCacheCleanup reads only libCtx of an entry, so a zeroed one on the stack is
    // enough.
    SSSL_CTX_ENTRY e{};
    e.libCtx = libCtx;
    return SecuSSL_ServerCacheCleanup(&e, now, before, after);
}

// Two contexts hold the same credential when their own certificates are
// the same bytes (or neither has one) and the PSEs they were made from held
// the same bytes: trust anchors and the CA list count as much as the key.
int sameCredential(void* a, void* b) {
    // Without access to the certificates nothing can be shown to be equal, so the two count as
    // different.
    if (!FN(SSL_CTX_get_default_pse_cert)) return 0;
    const std::string* ia = pseImageOf(a);
    const std::string* ib = pseImageOf(b);
    // An image on one side alone counts as different. With no image on either side the
    // certificates below decide.
    if ((ia == nullptr) != (ib == nullptr) || (ia && *ia != *ib)) return 0;
    ZcrCert* ca = nullptr;
    ZcrCert* cb = nullptr;
    bool ha = FN(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(a), &ca) == 1;
    bool hb = FN(SSL_CTX_get_default_pse_cert)(static_cast<ZcrSslCtx*>(b), &cb) == 1;
    secussl_ClearError();
    // Equal images and no certificate on both sides is the same credential, as with a PSE that
    // holds trust anchors only; a certificate on one side alone is a difference.
    if (!ha || !hb) return ha == hb ? 1 : 0;
    ZcrOctetString* da = FN(e_Certificate)(ca);
    ZcrOctetString* db = FN(e_Certificate)(cb);
    // A certificate that could not be encoded gives NULL and makes the two count as different.
    int same = da && db && da->length == db->length && memcmp(da->data, db->data, da->length) == 0;
    FN(aux_free_OctetString)(&da);
    FN(aux_free_OctetString)(&db);
    return same;
}

}  // namespace

extern "C" int secussl_CreateSSL_CTX(int role, const char* pse, const char* fallback, const char* cs, int cacheSize,
                                     int cacheSwitch, const SSSL_ALPN_LIST* alpn, char* fallbackUsed, void** libCtx,
                                     void** extra) {
    return createCtx(role, pse, fallback, cs, cacheSize, cacheSwitch, alpn, fallbackUsed, libCtx, extra);
}

extern "C" int SecuSSL_ServerCacheCleanup(SSSL_CTX_ENTRY* e, long flushArg, int* before, int* after) {
    if (before) *before = -1;
    if (after) *after = -1;
    if (e == nullptr || e->libCtx == nullptr) {
        secussl_trc(1, "Huh? %s() called with NULL ctx!\n", "SecuSSL_ServerCacheCleanup");
        return 0;
    }
    auto* ctx = static_cast<ZcrSslCtx*>(e->libCtx);
    long n = 0;
    // The counts are filled only if the library delivers them; -1 stays otherwise. A failed flush
    // is traced and the call still returns 0.
    if (FN(SSL_CTX_get_session_cache_number)(ctx, &n) == 1 && before) *before = static_cast<int>(n);
    if (FN(SSL_CTX_flush_session_cache)(ctx, flushArg) != 1)
        secussl_ErrTrace("SecuSSL_ServerCacheCleanup", "SSL_CTX_flush_session_cache", nullptr, nullptr, 0);
    if (FN(SSL_CTX_get_session_cache_number)(ctx, &n) == 1 && after) *after = static_cast<int>(n);
    return 0;
}

// Sets the ALPN list on the context entry the credential uses at present. The text is parsed
// before the entry is fetched, so a malformed list changes nothing.
extern "C" int SecuSSL_SetCredParam(CRED_HDL cred, int param, int len, const char* text) {
    (void)len;
    if (param != SSSL_CPARAM_TLSEXT_ALPN_LIST) return SSSLERR_UNKNOWN_CRED_PARAM;
    if (!FN(SSL_CTX_set_alpn_protocols) || !FN(SSL_get_alpn_protocol)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
    SSSL_ALPN_LIST list{};
    int rc = ZorISSLParseAlpnList(text, &list);
    if (rc != 0) return rc;
    SSSL_CTX_ENTRY* e = nullptr;
    rc = ZorISSLGetCTXOfCred(cred, &e);
    if (rc != 0) {
        ZorISSLFreeAlpnList(&list);
        return rc;
    }
    // Sessions cached under the old list are flushed before the new list takes effect.
    FN(SSL_CTX_flush_session_cache)(static_cast<ZcrSslCtx*>(e->libCtx), 0);
    rc = secussl_push_alpn_list(nullptr, static_cast<ZcrSslCtx*>(e->libCtx), nullptr, &list);
    if (rc == 0) {
        ZorISSLFreeAlpnList(&e->alpn);
        e->alpn = list;
        // The entry has taken over the list's memory. Emptying the local copy keeps the
        // ZorISSLFreeAlpnList below from freeing it; after a failure that same call frees the
        // unused list.
        list = SSSL_ALPN_LIST{};
    }
    secussl_trc(3, "  %.32s()==%.16s ALPN list \"%.256s\"\n", "SecuSSL_SetCredParam", rc == 0 ? "OK" : "FAILED",
                text ? text : "");
    ZorISSLFreeAlpnList(&list);
    ZorISSLReleaseCTX(&e);
    return rc;
}

// ------------------------------------------------------ session parameters

extern "C" int SecuSSL_SetSessionParam(SSSL_SESSION* s, int param, int iarg, const char* parg) {
    (void)iarg;
    if (s == nullptr) return SSSLERR_FUNC_ARGS;
    SecuSSL_Conn* c = static_cast<SecuSSL_Conn*>(s->adapter);
    if (param == SSSL_SPARAM_TLSEXT_SNI_HOSTNAME) {
        if (!FN(SSL_ctrl)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
        if (c == nullptr) return SSSLERR_INTERNAL_BUG;
        // An empty name takes back one that was set earlier.
        if (parg == nullptr || *parg == 0) {
            freeText(&c->serverName);
            return 0;
        }
        const char* colon = strchr(parg, ':');
        // A port after the colon is cut off: "Host.Corp:443" becomes "host.corp". A second colon,
        // as in an IPv6 address, is refused.
        size_t n = colon ? static_cast<size_t>(colon - parg) : strlen(parg);
        if (colon && strchr(colon + 1, ':')) return SSSLERR_BAD_SRVNAME;
        if (n >= 256) {
            secussl_err("%.32s(): supplied hostname too long (%lu chars, max=255)\n", "SecuSSL_SetSessionParam",
                        static_cast<unsigned long>(n));
            return SSSLERR_BAD_SRVNAME;
        }
        char name[256];
        bool letter = false;
        for (size_t i = 0; i < n; ++i) {
            char ch = parg[i];
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (ch >= 'a' && ch <= 'z') letter = true;
            else if (!((ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_')) return SSSLERR_BAD_SRVNAME;
            name[i] = ch;
        }
        name[n] = 0;
        // At least one letter is required, which keeps out numeric addresses made of digits and
        // dots.
        if (!letter || n == 0) return SSSLERR_BAD_SRVNAME;
        char* copy = ZorISSLStrDup(name, n);
        if (copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
        // The old name is freed once the new copy exists, so a failed call leaves the earlier
        // setting in force.
        free(c->serverName);
        c->serverName = copy;
        return 0;
    }
    if (param == SSSL_SPARAM_TLSEXT_ALPN_LIST) {
        if (!FN(SSL_set_alpn_protocols) || !FN(SSL_get_alpn_protocol)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
        return ZorISSLParseAlpnList(parg, &s->alpn);
    }
    return SSSLERR_UNKNOWN_SESSION_PARAM;
}

extern "C" int secussl_GetAlpnResult(const char* caller, SecuSSL_Conn* c) {
    (void)caller;
    if (c == nullptr || c->ssl == nullptr || !FN(SSL_get_alpn_protocol)) return 0;
    char buf[256];
    // The library is offered 255 bytes, and the last byte is then set to zero, so the text is
    // terminated in any case.
    if (FN(SSL_get_alpn_protocol)(c->ssl, buf, 255) != 1) {
        secussl_trc(2, "  Huh?  SSL::SSL_get_alpn_protocol() failed!?\n");
        return 0;
    }
    buf[255] = 0;
    secussl_trc(3, "  ALPN-result: \"%.256s\"\n", buf);
    // An empty answer means that no protocol was agreed on and leaves alpnResult as it was.
    if (buf[0]) {
        char* copy = ZorISSLStrDup(buf, 0);
        if (copy == nullptr) return SSSLERR_OUT_OF_MEMORY;
        free(c->alpnResult);
        c->alpnResult = copy;
    }
    return 0;
}

extern "C" int SecuSSL_GetSessionParam(SSSL_SESSION* s, int param, int* len, char* buf) {
    if (s == nullptr || len == nullptr) return SSSLERR_FUNC_ARGS;
    SecuSSL_Conn* c = static_cast<SecuSSL_Conn*>(s->adapter);
    int size = *len;
    // *len receives the data's length before the buffer is tested. A call with buf NULL thus asks
    // for the length, and after SSSLERR_BUFFER_TOO_SMALL the caller knows it too. The buffer needs
    // one byte more for the closing zero.
    auto give = [&](const void* data, int n, int extra) {
        *len = n;
        if (buf == nullptr) return 0;
        if (size < n + extra) return SSSLERR_BUFFER_TOO_SMALL;
        memcpy(buf, data, static_cast<size_t>(n));
        buf[n] = 0;
        return 0;
    };
    switch (param) {
        case SSSL_SPARAM_CHBIND_TLS_UNIQUE: {
            if (!FN(SSL_ctrl)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
            if (s->state != 4 || c == nullptr || c->ssl == nullptr) return SSSLERR_SESSION_NOT_STARTED;
            ZcrOctetString o{0, nullptr};
            if (FN(SSL_ctrl)(c->ssl, ZCR_CTRL_GET_CHBIND_TLS_UNIQUE, 0, &o) != 1) {
                secussl_err("  SSL:SSL_ctrl(SSL_CTRL_GET_CHBIND_TLS_UNIQUE) FAILED!\n");
                return SSSLERR_SSL_CTRL;
            }
            return give(o.data, static_cast<int>(o.length), 1);
        }
        case SSSL_SPARAM_TLSEXT_ALPN_RESULT: {
            if (buf && size > 0) buf[0] = 0;
            if (s->state != 4 || c == nullptr) return SSSLERR_SESSION_NOT_STARTED;
            // If neither the credential nor the session offered protocols, an empty result is
            // correct and no library support is needed.
            bool any = (c->ctx && c->ctx->alpn.count > 0) || s->alpn.count > 0;
            if (!any) {
                *len = 0;
                return 0;
            }
            if (!FN(SSL_get_alpn_protocol)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
            if (c->alpnResult == nullptr) {
                *len = 0;
                return 0;
            }
            return give(c->alpnResult, static_cast<int>(strlen(c->alpnResult)), 1);
        }
        case SSSL_SPARAM_TLSEXT_SNI_HOSTNAME: {
            const char* name = nullptr;
            // A blocking server session asks the library for the name the client sent. Other
            // server sessions use the name stored on the connection, valid once sniChecked is set,
            // and a client gets back the name it set itself.
            if (s->role == 2 && s->blockType == 2) {
                if (!FN(SSL_ctrl)) return SSSLERR_NOT_SUPPORTED_BY_LIB;
                if (c == nullptr || c->ssl == nullptr) return SSSLERR_SESSION_NOT_STARTED;
                if (FN(SSL_ctrl)(c->ssl, ZCR_CTRL_GET_TLSEXT_SNI_HOSTNAME, 0, &name) != 1) {
                    secussl_err("  SSL:SSL_ctrl(SSL_CTRL_GET_TLSEXT_SNI_HOSTNAME) FAILED!\n");
                    return SSSLERR_SSL_CTRL;
                }
            } else if (s->role == 2) {
                if (c == nullptr || !c->sniChecked) return SSSLERR_SESSION_NOT_STARTED;
                name = c->serverName;
            } else {
                name = c ? c->serverName : nullptr;
            }
            if (name == nullptr) {
                *len = 0;
                if (buf && size > 0) buf[0] = 0;
                return 0;
            }
            int n = static_cast<int>(strlen(name));
            *len = n + 1;
            if (buf == nullptr) return 0;
            if (size < n + 2) return SSSLERR_BUFFER_TOO_SMALL;
            memcpy(buf, name, static_cast<size_t>(n) + 1);
            return 0;
        }
        default: return SSSLERR_UNKNOWN_SESSION_PARAM;
    }
}

// ------------------------------------------------------------------ tables

const SSSL_CTX_OPS SecuSSL_CTXfuncs = {createCtx,    secussl_FreeCTX, secussl_ModifySessionCache,
                                       secussl_CheckCredServerName, checkOwnCert, cleanupCache, sameCredential};

// The entries are matched to the members of SECUSSL_FUNCS by position, so their order must follow
// that type. SecuSSL_Init hands out this table's address at the end of a successful start; after a
// failed one the caller has NULL.
const SECUSSL_FUNCS SecuSSL_funcs = {
    SecuSSL_Init,
    SecuSSL_Done,
    SecuSSL_SessionInit,
    SecuSSL_SessionDone,
    SecuSSL_SessionStart,
    SecuSSL_Read,
    SecuSSL_Write,
    SecuSSL_ReadPending,
    SecuSSL_GetPeerInfo,
    SecuSSL_GetPeerInfo2,
    SecuSSL_ServerCacheCleanup,
    SecuSSL_SetSessionCred,
    SecuSSL_CreateCredHdl,
    SecuSSL_SetSessionCredHdl,
    SecuSSL_ReloadCred,
    SecuSSL_ReloadCredHdl,
    SecuSSL_ModifyCacheByCredHdl,
    SecuSSL_MatchTargetName,
    SecuSSL_SessionStartNB,
    SecuSSL_ReadNB,
    SecuSSL_WriteNB,
    SecuSSL_SetSessionParam,
    SecuSSL_GetSessionParam,
    SecuSSL_SetCredParam,
    SecuSSL_GetCredParam,
    SecuSSL_GetDefaultCredName,
};
