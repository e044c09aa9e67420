/* Internals of the SSL adapter shared by its modules: the slots of the
 * function array, typed access to them, trace helpers and the functions the
 * start-up, credential, session and I/O parts call of each other. */
#ifndef SSSLSECU_INT_H
#define SSSLSECU_INT_H

#include "ssslsecu.h"

/* Slots of the function array. */
enum {
    SL_SSL_API_startup = 0, SL_SSL_API_get_last_error = 1, SL_SSL_API_cleanup = 2, SL_SSL_check_last_io = 3,
    SL_SSL_new = 4, SL_SSL_duplicate = 5, SL_SSL_set_session_by_ssl = 6, SL_SSL_clear = 7, SL_SSL_set_fd = 8,
    SL_SSL_accept = 9, SL_SSL_connect = 10, SL_SSL_set_verify_mode = 11, SL_SSL_get_state = 12, SL_SSL_read = 13,
    SL_SSL_write = 14, SL_SSL_pending = 15, SL_SSL_set_shutdown_mode = 16, SL_SSL_shutdown = 17, SL_SSL_free = 18,
    SL_SSL_renegotiate = 19, SL_SSL_ctrl = 20, SL_SSL_do_handshake = 21, SL_SSL_is_session_resumed = 22,
    SL_SSL_get_session = 23, SL_SSL_get_state_description_long = 24, SL_SSL_get_certificate_request_ca_dnames = 25,
    SL_SSL_CTX_new = 26, SL_SSL_CTX_set_default_pse_by_name = 27, SL_SSL_CTX_get_default_pse_cert = 28,
    SL_SSL_CTX_set_default_verify_mode = 29, SL_SSL_CTX_set_options = 30, SL_SSL_CTX_set_session_cache_mode = 31,
    SL_SSL_CTX_set_session_cache_max_items = 32, SL_SSL_CTX_get_session_cache_number = 33,
    SL_SSL_CTX_get_default_cipher_suites = 34, SL_SSL_CTX_set_default_cipher_suites = 35,
    SL_SSL_CTX_set_protocol_version_flags = 36, SL_SSL_CTX_get_protocol_version_flags = 37,
    SL_SSL_get_protocol_version_numbers = 38, SL_SSL_CTX_flush_session_cache = 39, SL_SSL_CTX_free = 40,
    SL_SSL_CTX_set_alpn_protocols = 41, SL_SSL_set_alpn_protocols = 42, SL_SSL_get_alpn_protocol = 43,
    SL_SSL_get_peer_certificates = 44, SL_SSL_CIPHER_SUITE_get_name_info = 45, SL_SSL_CIPHER_SUITE_get_info = 46,
    SL_SSL_CIPHER_SUITE_get_sym_key_size = 47, SL_SSL_get_cipher_suite_used = 48,
    SL_SSL_get_cipher_suite_used_id = 49, SL_SSL_get_cipher_suites = 50, SL_SSL_get_cipher_suites_peer = 51,
    SL_SSL_SESSION_set_timeout = 52, SL_SSL_SESSION_get_session_id = 53, SL_SSL_set_type = 54,
    SL_SSL_set_read_ahead_mode = 55, SL_SSL_set_bio = 56, SL_BIO_new = 57, SL_BIO_free = 58, SL_BIO_free_all = 59,
    SL_BIO_read = 60, SL_BIO_write = 61, SL_BIO_mem_get_mem = 62, SL_aux_sprint_error = 63, SL_th_last_error = 64,
    SL_th_get_last_error_text = 65, SL_aux_free = 66, SL_aux_free_error = 67,
    SL_aux_get_Certificate_n_from_Certificates = 69, SL_e_Certificate = 71,
    SL_aux_get_serialnumber_of_Certificate = 72, SL_aux_get_subject_of_Certificate = 73,
    SL_aux_get_issuer_of_Certificate = 74, SL_aux_cmp_DName = 75, SL_aux_sprint_DName = 76, SL_aux_free_String = 77,
    SL_aux_free_OctetString = 78, SL_zorcr_init = 79, SL_zorcr_done = 80, SL_zorcr_get_version = 81,
    SL_zorcr_get_secudir = 82, SL_zorcr_set_secudir = 83, SL_zorcr_config = 84, SL_load_GOST_plugin = 85,
    SL_unload_GOST_plugin = 86, SL_zorsecu_create_CertEntryList = 87, SL_zorsecu_free_CertEntryList = 88,
    SL_zorsecu_sprint_CertEntryList = 89, SL_zor_create_memory_PSE = 90, SL_zor_delete_memory_PSE = 91,
    SL_zor_load_memory_PSE = 92, SL_zorcr_set_property_int = 93, SL_zorcr_get_property_int = 94,
    SL_Daradurozuru_RegisterTraceCallback = 95, SL_Daradurozuru_SetTraceLevel = 96
};

/* The library call in a slot (NULL when the slot is empty). */
#define FN(name) (reinterpret_cast<name##_t>(secussl_state.func[SL_##name]))

/* Trace lines of the adapter: plain at a level, and error lines. */
void secussl_trc(int level, const char* fmt, ...) DPTRC_PRINTF(2, 3);
/* An error line of the adapter, stamped with the location of the call. */
#define secussl_err(...) ssslErrAt(__FILE__, __LINE__, 1, __VA_ARGS__)

void secussl_ClearError(void);
unsigned long secussl_LastError(void);
/* The answer to a failed call of the library: -4 (SSSLERR_OUT_OF_MEMORY)
 * when the library's error says that an allocation failed in it (it knows:
 * it counts them, whatever OpenSSL made of the failure), -6
 * (SSSLERR_INIT_FIRST) when the library's TLS part was not started, else
 * code. Read it before an error trace clears the library's error. */
int secussl_LibFailure(int code);

extern "C" {
int secussl_ReadZorProfile(const char* group, int flags, const zorssl_init_params* p);
int secussl_CreateDefaultCreds(int flags);
int secussl_GetDefaultCred(int role, CRED_HDL* cred, const char** pse);
int secussl_Create_SSL_CTX(int version, int type, int role, unsigned long options, const char* pse,
                           const char* fallback, const char* cs, const SSSL_ALPN_LIST* alpn, char* fallbackUsed,
                           ZcrSslCtx** out, const char** csInEffect);
int secussl_CreateSSL_CTX(int role, const char* pse, const char* fallback, const char* cs, int cacheSize,
                          int cacheSwitch, const SSSL_ALPN_LIST* alpn, char* fallbackUsed, void** libCtx,
                          void** extra);
void secussl_FreeCTX(void* libCtx);
int secussl_ModifySessionCache(void* libCtx, int role, int size, int flush, int* before, int* after);
int secussl_CheckCredServerName(void* libCtx, int role, const char* pse, const char* name, int* match,
                                long* seconds);
int secussl_CheckOwnCert(void* libCtx, int role, const char* pse, long* seconds, ZcrCert** cert);
int secussl_push_alpn_list(SecuSSL_Conn* conn, ZcrSslCtx* ctx, ZcrSsl* ssl, const SSSL_ALPN_LIST* list);
int secussl_GetAlpnResult(const char* caller, SecuSSL_Conn* c);
int secussl_CopySessionBySSL(void* newSsl, void* cachedSsl);
int secussl_SetBlockmode(SSSL_SESSION* s);
void secussl_AutoSNI(SSSL_SESSION* s);
int secussl_SSL_prepare(SSSL_SESSION* s);
int secussl_Create_SSL(SSSL_SESSION* s, SecuSSL_Conn* c, unsigned long options, int role);
int SSLSessionStart(const char* caller, const char* call, int failCode, SSSL_SESSION* s, int result);
int secussl_ServerHandshakeResult(const char* caller, const char* call, int failCode, SSSL_SESSION* s, int result);
int secussl_ReadResult(const char* caller, SSSL_SESSION* s, int result);
void secussl_UpdateSessionId(SSSL_SESSION* s);
void secussl_AddSSL2Cache(SSSL_SESSION* s, int releaseFirst);
void secussl_get_session_id(SecuSSL_Conn* c, unsigned char* buf, int* len);
int secussl_showstate(SecuSSL_Conn* c);
int secussl_state_string(SecuSSL_Conn* c, char* buf, size_t size);
void secussl_ShowCaDNames(SecuSSL_Conn* c, int level, int renego);
void secussl_ShowServerCipherSuites(ZcrSsl* ssl, const char* caller, int level);
void secussl_ShowClientCipherSuites(SSSL_SESSION* s, const char* caller, int level);
void secussl_GetProtocolVersion(SSSL_SESSION* s, int* version, const char** name, int* peerVersion,
                                const char** peerName);
void secussl_FreeConn(SSSL_SESSION* s);
int secussl_read(SSSL_SESSION* s, TlsRecordBuffer* rb, void* buf, int len, int* got);
int secussl_FlushNetOut(SSSL_SESSION* s, ZcrMemWindow* wbuf, int* offset, int* timeout);
void secussl_TraceCredChoice(SecuSSL_Conn* c, CRED_HDL cred, int authType, int kind);
int secussl_getcertificate(SecuSSL_Conn* c, int number, SecuSSL_Cert* out, int* root, int dump);
int secussl_SetCipherSuiteInfo(const char* caller, SecuSSL_Conn* c, int silent, char** name, uint16_t* id);
}
int secussl_determine_pvflags_and_cs(const char* given, const char* envName, const char* envValue, const char* param,
                                     const char* defText, char* envBuf, char** chosenCopy, unsigned int* pvFlags);
int secussl_ReadPseNames(int flags, const char* srv, const char* cli, const char* anon, const zorssl_init_params* p);
void secussl_TracePvFlags(ZcrSslCtx* ctx, const char* caller, const char* prefix, int role, int level);
int secussl_show_cipher_suites(const char* prefix, SSSL_CTX_ENTRY* e);

/* Certificate helpers over the library's calls. */
SSSL_CERT_FUNCS secussl_CertFuncs(void);
/* Seconds the certificate stays valid: 0 when it has expired, -2 when it is
 * not yet valid, -1 when its validity cannot be read, SSSLERR_OUT_OF_MEMORY
 * when the library had no memory to hand out its encoding. */
long secussl_CertSecondsLeft(ZcrCert* cert);
void secussl_CertNotAfter(ZcrCert* cert, char* buf, size_t size);

#endif
