/* Public interface of the SSL layer: start and stop the layer, create TLS
 * sessions over network-interface handles or sockets, choose credentials and
 * the target host name, run the handshake, move data and query the peer.
 * Every call returns an SSSLERR code (0 = ZOR_O_K, see ssslint.h). */
#ifndef SSSLXX_H
#define SSSLXX_H

#include <stddef.h>

#include "dptrc.h"
#include "nixx.h"
#include "ssslint.h"
#include "ssslcred.h"
#include "ssslsecu.h"
#include "sixx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SSSL_SESSION* SSSL_HDL;

/* Roles, authentication types, session parameters and the start-up
 * record (zorssl_init_params) are those of the adapter. */
typedef int SSSL_ROLE_T;
typedef int SSSL_AUTH_T;

/* Blocking types of a session. */
#define SSSL_BLOCKTYPE_NONBLOCKING 0
#define SSSL_BLOCKTYPE_TIMEOUT 1
#define SSSL_BLOCKTYPE_BLOCKING 2

/* Session states. */
#define SSSL_STATE_CREATED 0
#define SSSL_STATE_NO_CRED 1
#define SSSL_STATE_STARTED 2
#define SSSL_STATE_DONE 4
#define SSSL_STATE_NO_PEER_CERT 5
#define SSSL_STATE_FAILED 7

/* I/O wait state bit: the handshake is still running. */
#define SSSL_IO_HANDSHAKE 256

/* Process-global settings. */
extern unsigned char sssl_is_initialized;
extern unsigned char sssl_use_profile;
extern unsigned char sssl_cred_in_file;
extern const char* sssl_platform_tag;
extern const char sssl_PLATFORM_DIR[];
extern const char sssl_PLATFORM[];
extern const char sssl_platform_label[];

int ZorSSLInit(int read_profile, void* init_params, void* return_reserved);
int ZorSSLDone(void);
int ZorSSLSetTraceFile(CTrcHandle trace);
const char* ZorSSLErrorName(int rc);

int ZorSSLSessionInit(SSSL_HDL* sssl_hdl, SSSL_ROLE_T role, SSSL_AUTH_T auth_type);
int ZorSSLSessionDone(SSSL_HDL* sssl_hdl);
int ZorSSLSessionDoneNB(SSSL_HDL* sssl_hdl, unsigned flags, int timeout, int* io_state);
int ZorSSLSetNiHdl(SSSL_HDL sssl_hdl, NI_HDL ni_hdl);
int ZorSSLSetSiSock(SSSL_HDL sssl_hdl, SI_SOCK* si_sock);
int ZorSSLSetTargetHostname(SSSL_HDL sssl_hdl, const char* hostname);
int ZorSSLTargetMatchParam(SSSL_HDL sssl_hdl, const char* matchparam);
int ZorSSLSessionLastError(SSSL_HDL sssl_hdl, int* rc, const char** rc_name, const char** rc_desc,
                           const char** rc_detail, size_t* detail_len);

int ZorSSLGetDefaultCredName(SSSL_ROLE_T role, const char** acred, const char** ocred, const char** fbcred,
                             const char** psedir);
int ZorSSLCreateCredHdl(const char* cred_name, SSSL_ROLE_T role, int csize, int cltime, const char* csuites,
                        CRED_HDL* cred_hdl);
int ZorSSLSetSessionCredential(SSSL_HDL sssl_hdl, const char* cred_name);
int ZorSSLSetSessionCredHdl(SSSL_HDL sssl_hdl, CRED_HDL cred_hdl);
int ZorSSLGetSessionCred(SSSL_HDL sssl_hdl, CRED_HDL* cred_hdl);
int ZorSSLModifyCacheByCredHdl(CRED_HDL cred_hdl, int flush, int csize, int cltime);
int ZorSSLReloadCredHdl(CRED_HDL cred_hdl, int when, int csize, int cltime, const char* csuites, int* reloaded);
int ZorSSLReloadCredential(const char* cred_name, int when, int* count);
int ZorSSLSetSessionCredBundle(SSSL_HDL sssl_hdl, CRED_BUNDLE* cred_bundle);
int ZorSSLAddCredHdlToCredBundle(CRED_HDL cred_hdl, const char* server_name, CRED_BUNDLE** cred_bundle, int* match,
                                 long* cred_lifetime);
int ZorSSLReleaseCredBundle(CRED_BUNDLE** cred_bundle);
int ZorSSLGetSessionParam(SSSL_HDL sssl_hdl, int sparam, int* iarg, void* parg);
int ZorSSLSetSessionParam(SSSL_HDL sssl_hdl, int sparam, int iarg, const void* parg);
int ZorSSLSetCredParam(CRED_HDL cred_hdl, int cparam, int iarg, const void* parg);

int ZorSSLSessionStart(SSSL_HDL sssl_hdl);
int ZorSSLSessionStartNB(SSSL_HDL sssl_hdl, unsigned flags, int timeout, int* io_state);
int ZorSSLRead(SSSL_HDL sssl_hdl, void* buf, int buf_max, int timeout, int* readlen);
int ZorSSLWrite(SSSL_HDL sssl_hdl, const void* buf, int len, int timeout, int* writelen);
int ZorSSLReadNB(SSSL_HDL sssl_hdl, void* buf, int buf_max, unsigned flags, int timeout, char* more_data,
                 int* io_state, int* readlen);
int ZorSSLWriteNB(SSSL_HDL sssl_hdl, const void* buf, int len, unsigned flags, int timeout, int* io_state,
                  int* written);
int ZorSSLReadPending(SSSL_HDL sssl_hdl, int* pendlen);
int ZorSSLReadPendingNB(SSSL_HDL sssl_hdl, int* plen, char* more, int* ios);
int ZorSSLGetPeerInfo(SSSL_HDL sssl_hdl, const unsigned char** cert, size_t* cert_len, const char** subject_dn,
                      const char** issuer_dn, const char** csuite_name);
int ZorSSLGetPeerInfo2(SSSL_HDL sssl_hdl, int flag, const void** cert_array, int* cert_array_size,
                       const unsigned char** cipher_id, int* cipher_id_len, int* cipher_key_size);
int ZorSSLGetPeerInfo3(SSSL_HDL sssl_hdl, const char** proto_vers, const char** csuite_name,
                       const unsigned char** csuite_id, const char** peer_subj_name, const char** alpn_result,
                       const char** tlsext_sni);

/* Post-handshake check of a session (peer information, target-name match,
 * state 4, 5 or 7); returns the adjusted result. */
int ZorISSLGetPeerInfo(const char* caller, SSSL_HDL sssl_hdl, int rc);
/* Time-out in ms that the handshake of a session with blocking type 1 may
 * wait for progress (-1: no limit, the default). */
int ZorISSLSetHandshakeTimeout(SSSL_HDL sssl_hdl, int timeout);
/* Why the last PSE was refused since ZorSSLInit began (-40,
 * SSSLERR_PSE_ERROR): its name and the crypto library's reason; "" when
 * none was. Valid until the next ZorSSLInit. */
const char* ZorISSLLastPseError(void);

#ifdef __cplusplus
}
#endif

#endif
