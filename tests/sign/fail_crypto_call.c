/* Preloaded into zormuv by the crypto failure tests (LD_PRELOAD): the
 * OpenSSL constructor named by ZOR_FAIL_CRYPTO_CALL answers NULL, as it does
 * when its allocation fails; every other call, and the named one while the
 * variable names another, goes to OpenSSL. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*Ctor)(void);

static void* Call(const char* name)
{
    const char* failing = getenv("ZOR_FAIL_CRYPTO_CALL");
    if (failing != NULL && strcmp(failing, name) == 0)
        return NULL;
    Ctor real = (Ctor)dlsym(RTLD_NEXT, name);
    return real != NULL ? real() : NULL;
}

void* X509_STORE_new(void) { return Call("X509_STORE_new"); }
void* X509_STORE_CTX_new(void) { return Call("X509_STORE_CTX_new"); }
void* TS_VERIFY_CTX_new(void) { return Call("TS_VERIFY_CTX_new"); }
void* TS_REQ_new(void) { return Call("TS_REQ_new"); }
void* TS_MSG_IMPRINT_new(void) { return Call("TS_MSG_IMPRINT_new"); }
