/* Preloaded into zormuv by the out-of-memory tests (LD_PRELOAD): the
 * allocation numbered ZOR_FAIL_ALLOC_AT (counted from 1 over malloc, calloc
 * and realloc of the whole process) fails with ENOMEM; every other one is
 * served by the C library.  With ZOR_FAIL_ALLOC_COUNT set, the number of
 * allocations made is written to standard error at the end instead.
 *
 * ZOR_FAIL_ALLOC_OWN=1 counts only the allocations the program's own code
 * asks for: those whose caller lies in the executable or in one of its own
 * libraries (a file name beginning "libzor"), through malloc, calloc,
 * realloc, strdup and strndup. The program and its libraries carry the C++
 * library inside them, so operator new's calls of malloc are theirs too.
 *
 * ZOR_FAIL_ALLOC_FROM=N: from the N-th counted allocation on, every
 * allocation of the process fails, whoever asks (memory that stays
 * exhausted), instead of that one alone.
 *
 * ZOR_FAIL_ALLOC_LIBS=libcrypto,libssl counts only the allocations whose
 * caller lies in a library whose file name begins with one of the names.
 *
 * OpenSSL allocates through CRYPTO_malloc, CRYPTO_zalloc and CRYPTO_realloc,
 * which the crypto library points at allocation functions of its own (that
 * count what OpenSSL did not get): their calls of malloc are OpenSSL's, not
 * the program's. The preload stands in for those three entry points, notes
 * OpenSSL's caller and hands on to OpenSSL's own, so that the malloc behind
 * them is counted for the library that asked (libcrypto, libssl), never as
 * the program's own code. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

static long g_count;
static long g_at = -1;
static long g_from;
static int g_own;
static int g_exhausted;
static void* g_mainBase;
static __thread int t_inside;   /* in a lookup of the preload's own */
static const char* g_libs;      /* ZOR_FAIL_ALLOC_LIBS */
/* OpenSSL's caller of the allocation under way on this thread (its
 * outermost entry point), or null. */
static __thread const void* t_osslCaller;

static void Setup(void)
{
    if (g_at >= 0)
        return;
    const char* at = getenv("ZOR_FAIL_ALLOC_AT");
    const char* from = getenv("ZOR_FAIL_ALLOC_FROM");
    const char* own = getenv("ZOR_FAIL_ALLOC_OWN");
    g_from = from != NULL ? atol(from) : 0;
    g_own = own != NULL && strcmp(own, "1") == 0;
    g_libs = getenv("ZOR_FAIL_ALLOC_LIBS");
    if (g_libs != NULL && *g_libs == '\0')
        g_libs = NULL;
    g_at = at != NULL ? atol(at) : 0;
}

/* Whether the code at address a belongs to the program: the executable or
 * a library of its own. */
static int IsOwn(const void* a)
{
    Dl_info info;
    if (t_inside)
        return 0;
    t_inside = 1;
    if (g_mainBase == NULL) {
        Dl_info m;
        if (dladdr((void*)getauxval(AT_ENTRY), &m) != 0)
            g_mainBase = m.dli_fbase;
    }
    int own = 0;
    if (dladdr(a, &info) != 0) {
        if (info.dli_fbase == g_mainBase) {
            own = 1;
        } else if (info.dli_fname != NULL) {
            const char* slash = strrchr(info.dli_fname, '/');
            const char* base = slash != NULL ? slash + 1 : info.dli_fname;
            own = strncmp(base, "libzor", 6) == 0;
        }
    }
    t_inside = 0;
    return own;
}

/* Whether the code at address a lies in one of the libraries named by
 * ZOR_FAIL_ALLOC_LIBS (a comma-separated list of file-name beginnings). */
static int InLibs(const void* a)
{
    Dl_info info;
    if (t_inside)
        return 0;
    t_inside = 1;
    int in = 0;
    if (dladdr(a, &info) != 0 && info.dli_fname != NULL) {
        const char* slash = strrchr(info.dli_fname, '/');
        const char* base = slash != NULL ? slash + 1 : info.dli_fname;
        for (const char* p = g_libs; *p != '\0' && !in;) {
            const char* end = strchr(p, ',');
            size_t n = end != NULL ? (size_t)(end - p) : strlen(p);
            in = n > 0 && strncmp(base, p, n) == 0;
            p += n + (end != NULL);
        }
    }
    t_inside = 0;
    return in;
}

/* Whether this allocation fails; caller is the address it returns to, and
 * counted tells whether the allocation is one the mode counts. */
static int Decide(int counted)
{
    Setup();
    if (g_exhausted)
        return 1;
    if (!counted)
        return 0;
    ++g_count;
    if (g_from > 0 && g_count >= g_from) {
        g_exhausted = 1;
        return 1;
    }
    return g_count == g_at;
}

static int Fails(const void* caller)
{
    Setup();
    if (t_inside)
        return g_exhausted;
    if (t_osslCaller != NULL)
        caller = t_osslCaller;
    if (g_libs != NULL)
        return Decide(InLibs(caller));
    return Decide(g_own ? IsOwn(caller) : 1);
}

/* OpenSSL's own entry point of that name: the next definition in the
 * process's scope, else libcrypto's (loaded by a library the program
 * opened itself, outside that scope). What the lookup allocates (the
 * loader's text for a name not in that scope) is the preload's own, not
 * counted: failed, it would be a failure nobody sees. */
static void* OsslReal(const char* name)
{
    int inside = t_inside;
    t_inside = 1;
    void* f = dlsym(RTLD_NEXT, name);
    if (f == NULL) {
        void* lib = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
        if (lib != NULL) {
            f = dlsym(lib, name);
            dlclose(lib);
        }
    }
    t_inside = inside;
    return f;
}

typedef void* (*AllocFn)(size_t, const char*, int);
typedef void* (*ReallocFn)(void*, size_t, const char*, int);

#define OSSL_ENTRY(call)                              \
    const void* outer = t_osslCaller;                 \
    if (outer == NULL)                                \
        t_osslCaller = __builtin_return_address(0);   \
    void* p = (call);                                 \
    t_osslCaller = outer;                             \
    return p

void* CRYPTO_malloc(size_t num, const char* file, int line)
{
    static AllocFn real;
    if (real == NULL)
        real = (AllocFn)OsslReal("CRYPTO_malloc");
    if (real == NULL)
        return NULL;
    OSSL_ENTRY(real(num, file, line));
}

void* CRYPTO_zalloc(size_t num, const char* file, int line)
{
    static AllocFn real;
    if (real == NULL)
        real = (AllocFn)OsslReal("CRYPTO_zalloc");
    if (real == NULL)
        return NULL;
    OSSL_ENTRY(real(num, file, line));
}

void* CRYPTO_realloc(void* old, size_t num, const char* file, int line)
{
    static ReallocFn real;
    if (real == NULL)
        real = (ReallocFn)OsslReal("CRYPTO_realloc");
    if (real == NULL)
        return NULL;
    OSSL_ENTRY(real(old, num, file, line));
}

#define CALLER __builtin_return_address(0)

void* malloc(size_t size)
{
    if (Fails(CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    if (Fails(CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    if (Fails(CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, size);
}

/* strdup and strndup allocate inside the C library: their caller is the
 * one that asked. */
char* strdup(const char* s)
{
    size_t n = strlen(s) + 1;
    if (Fails(CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    char* p = __libc_malloc(n);
    if (p != NULL)
        memcpy(p, s, n);
    return p;
}

char* strndup(const char* s, size_t max)
{
    size_t n = strnlen(s, max);
    if (Fails(CALLER)) {
        errno = ENOMEM;
        return NULL;
    }
    char* p = __libc_malloc(n + 1);
    if (p != NULL) {
        memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

__attribute__((destructor)) static void Report(void)
{
    if (getenv("ZOR_FAIL_ALLOC_COUNT") != NULL) fprintf(stderr, "allocations=%ld\n", g_count);
}
