/* OpenSSL's functions whose names the library exports with its own TLS
 * interface. Included first by every source of the library: the library's
 * own calls reach OpenSSL's versions by explicit symbol version, never the
 * library's exports of the same name. */
#ifndef ZCROSSL_H
#define ZCROSSL_H

#define ZCR_OSSL_NAMES(X)                                                                                   \
    X(SSL_new) X(SSL_clear) X(SSL_set_fd) X(SSL_accept) X(SSL_connect) X(SSL_get_state) X(SSL_read)         \
    X(SSL_write) X(SSL_pending) X(SSL_shutdown) X(SSL_free) X(SSL_renegotiate) X(SSL_ctrl)                  \
    X(SSL_do_handshake) X(SSL_get_session) X(SSL_CTX_new) X(SSL_CTX_set_options) X(SSL_CTX_free)            \
    X(SSL_SESSION_set_timeout) X(SSL_set_bio) X(BIO_new) X(BIO_free) X(BIO_free_all) X(BIO_read) X(BIO_write)

#define SSL_new ossl_SSL_new
#define SSL_clear ossl_SSL_clear
#define SSL_set_fd ossl_SSL_set_fd
#define SSL_accept ossl_SSL_accept
#define SSL_connect ossl_SSL_connect
#define SSL_get_state ossl_SSL_get_state
#define SSL_read ossl_SSL_read
#define SSL_write ossl_SSL_write
#define SSL_pending ossl_SSL_pending
#define SSL_shutdown ossl_SSL_shutdown
#define SSL_free ossl_SSL_free
#define SSL_renegotiate ossl_SSL_renegotiate
#define SSL_ctrl ossl_SSL_ctrl
#define SSL_do_handshake ossl_SSL_do_handshake
#define SSL_get_session ossl_SSL_get_session
#define SSL_CTX_new ossl_SSL_CTX_new
#define SSL_CTX_set_options ossl_SSL_CTX_set_options
#define SSL_CTX_free ossl_SSL_CTX_free
#define SSL_SESSION_set_timeout ossl_SSL_SESSION_set_timeout
#define SSL_set_bio ossl_SSL_set_bio
#define BIO_new ossl_BIO_new
#define BIO_free ossl_BIO_free
#define BIO_free_all ossl_BIO_free_all
#define BIO_read ossl_BIO_read
#define BIO_write ossl_BIO_write

#define ZCR_OSSL_SYMVER(n) __asm__(".symver ossl_" #n "," #n "@OPENSSL_3.0.0");
ZCR_OSSL_NAMES(ZCR_OSSL_SYMVER)
#undef ZCR_OSSL_SYMVER

#endif
