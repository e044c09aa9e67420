// Single-threaded thread library: keys are process-wide cells, memory goes
// through replaceable hooks, wrappers copy the results of the plain calls.
#include "zorthr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The four hooks are independent of each other. Memory has to be released by the counterpart of
// the function that allocated it, so set them as a matching group before the first allocation, key
// cells included.
ThrMallocHook g_malloc = nullptr;
ThrCallocHook g_calloc = nullptr;
ThrReallocHook g_realloc = nullptr;
ThrFreeHook g_free = nullptr;
void* g_callback1 = nullptr;
void* g_callback2 = nullptr;

// Null also counts as not created. For a key variable that was zeroed instead of set to
// THR_KEY_INIT, ThrKeyCreate answers THR_RC_EXISTS, ThrKeyGet null and ThrKeySet
// THR_RC_INVALID_KEY.
bool keyCreated(const ThrKey* key) { return *key != THR_KEY_INIT && *key != nullptr; }

// Indexed by return code, so the order has to match THR_RC_OK to THR_RC_TIMEOUT, 0 to 15.
const char* const kErrTexts[] = {
    "Operation completed successfully.",
    "Thread still alive.",
    "Invalid parameter passed.",
    "Attempt was made to initialize an item which already exists.",
    "Thread library internal error.",
    "Thread ID is invalid.",
    "Thread specific data key is invalid.",
    "Error occurred while attempting to allocate memory.",
    "Thread library not yet initialized.",
    "Attempt was made to unlock a critical section which is not currently locked.",
    "Attempt was made to unlock a critical section owned by another thread.",
    "Threads not supported on this platform.",
    "Operating system error occurred.",
    "Operation would cause the calling thread to deadlock.",
    "Operation failed due to lack of resources.",
    "Operation timed out.",
};

}  // namespace

extern "C" {

// The destructor is not stored and nothing calls it later; whoever sets a value also has to
// release it.
int ThrKeyCreate(ThrKey* key, ThrKeyDestructor /*destructor*/) {
    if (key == nullptr) return THR_RC_INVALID_PARAM;
    if (*key != THR_KEY_INIT) return THR_RC_EXISTS;
    // The cell holds one pointer and starts zeroed, so a fresh key reads as null. *key is assigned
    // only after success, which leaves a failed key at THR_KEY_INIT for another try.
    void* cell = ThrCalloc(1, 8, THR_TAG_CALLOC);
    if (cell == nullptr) return THR_RC_NOMEM;
    *key = cell;
    return THR_RC_OK;
}

// Frees the cell but not what its value points to. Resetting the variable makes a second delete
// harmless and lets the key be created again.
int ThrKeyDelete(ThrKey* key) {
    if (key != nullptr && keyCreated(key)) {
        ThrFree(*key, THR_TAG_FREE);
        *key = THR_KEY_INIT;
    }
    return THR_RC_OK;
}

// Creates the key on first use. Null can mean that no value was set, that the cell could not be
// allocated or that the key is invalid; the caller cannot tell these apart.
void* ThrKeyGet(ThrKey* key) {
    if (key == nullptr) return nullptr;
    if (*key == THR_KEY_INIT) {
        int rc = ThrKeyCreate(key, nullptr);
        if (rc != THR_RC_OK && rc != THR_RC_EXISTS) return nullptr;
    }
    if (*key == nullptr) return nullptr;
    return *static_cast<void**>(*key);
}

// Creates the key on first use like ThrKeyGet, but passes the reason of a failure back.
int ThrKeySet(ThrKey* key, void* value) {
    if (key == nullptr) return THR_RC_INVALID_PARAM;
    if (*key == THR_KEY_INIT) {
        int rc = ThrKeyCreate(key, nullptr);
        if (rc != THR_RC_OK && rc != THR_RC_EXISTS) return rc;
    }
    if (*key == nullptr) return THR_RC_INVALID_KEY;
    *static_cast<void**>(*key) = value;
    return THR_RC_OK;
}

void ThrSetMemHooks(ThrMallocHook m, ThrCallocHook c, ThrReallocHook r, ThrFreeHook f) {
    g_malloc = m;
    g_calloc = c;
    g_realloc = r;
    g_free = f;
}

// Without a hook the tag and v1 to v4 are dropped, since malloc has no use for them.
void* ThrMemMalloc(size_t size, const char* tag, void* v1, void* v2, void* v3, void* v4) {
    if (g_malloc) return g_malloc(size, tag, v1, v2, v3, v4);
    return malloc(size);
}

void* ThrMemCalloc(size_t count, size_t size, const char* tag) {
    if (g_calloc) return g_calloc(count, size, tag);
    return calloc(count, size);
}

void* ThrMemRealloc(void* ptr, size_t size, const char* tag, void* v1, void* v2, void* v3) {
    if (g_realloc) return g_realloc(ptr, size, tag, v1, v2, v3);
    return realloc(ptr, size);
}

void ThrMemFree(void* ptr, const char* tag) {
    if (g_free) {
        g_free(ptr, tag);
        return;
    }
    free(ptr);
}

void* ThrMalloc(size_t size, const char*, void* v1, void* v2, void* v3, void* v4) {
    return ThrMemMalloc(size, THR_TAG_MALLOC, v1, v2, v3, v4);
}

void* ThrCalloc(size_t count, size_t size, const char*) {
    return ThrMemCalloc(count, size, THR_TAG_CALLOC);
}

void* ThrRealloc(void* ptr, size_t size, const char*, void* v1, void* v2, void* v3) {
    return ThrMemRealloc(ptr, size, THR_TAG_REALLOC, v1, v2, v3);
}

void ThrFree(void* ptr, const char*) { ThrMemFree(ptr, THR_TAG_FREE); }

// The copy comes from the malloc hook, so release it with ThrMemFree or ThrFree rather than plain
// free. Null text gives null without an allocation.
char* ThrMemStrdup(const char* text, const char* tag, void* v1, void* v2, void* v3, void* v4) {
    if (text == nullptr) return nullptr;
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(ThrMemMalloc(n, tag, v1, v2, v3, v4));
    if (p == nullptr) return nullptr;
    memcpy(p, text, n);
    return p;
}

char* ThrStrdup(const char* text, void* v1, void* v2, void* v3, void* v4) {
    return ThrMemStrdup(text, THR_TAG_STRDUP, v1, v2, v3, v4);
}

// gmtime returns a buffer that the next such call overwrites; the copy in result stays the
// caller's. On failure result is left unchanged.
struct tm* ThrGmtime(const time_t* t, struct tm* result) {
    struct tm* r = gmtime(t);
    if (r == nullptr || result == nullptr) return nullptr;
    *result = *r;
    return result;
}

struct tm* ThrLocaltime(const time_t* t, struct tm* result) {
    struct tm* r = localtime(t);
    if (r == nullptr || result == nullptr) return nullptr;
    *result = *r;
    return result;
}

// buf needs at least 26 bytes for the usual text with its newline and terminator; its size is not
// checked. The same holds for ThrAsctime.
char* ThrCtime(const time_t* t, char* buf) {
    const char* r = ctime(t);
    if (r == nullptr || buf == nullptr) return nullptr;
    strcpy(buf, r);
    return buf;
}

char* ThrAsctime(const struct tm* tm, char* buf) {
    const char* r = asctime(tm);
    if (r == nullptr || buf == nullptr) return nullptr;
    strcpy(buf, r);
    return buf;
}

// buf is filled with a terminated text for every number. With a size of 10, a 23-character system
// text does not fit, so the replacement message is written and cut to its first 9 characters.
char* ThrStrError(int err, char* buf, int size) {
    if (buf == nullptr || size <= 0) return nullptr;
    // No text when the system has none for the number (strerror would make
    // one up: "Unknown error n").
    const char* txt = strerrordesc_np(err) != nullptr ? strerror(err) : nullptr;
    int n;
    if (txt == nullptr || *txt == '\0')
        n = snprintf(buf, size, "(%d) - illegal errno", err);
    else if (strlen(txt) > static_cast<size_t>(size - 1))
        n = snprintf(buf, size, "(%d) - error text too long", err);
    else
        n = snprintf(buf, size, "%s", txt);
    if (n < 0 || n >= size) buf[size - 1] = '\0';
    return buf;
}

// strtok keeps its position in one place for the process, so two strings cannot be split in turns;
// state has no effect.
char* ThrStrtok(char* text, const char* delims, char** /*state*/) { return strtok(text, delims); }

int ThrRand(void) { return rand(); }

void ThrSetCallbacks(void* p1, void* p2) {
    g_callback1 = p1;
    g_callback2 = p2;
}

// The bound comes from the table itself, so an added text extends the accepted range. Negative
// codes get the fallback too.
const char* ThrErrText(int code) {
    if (code >= 0 && code < static_cast<int>(sizeof kErrTexts / sizeof kErrTexts[0])) return kErrTexts[code];
    return "Error code not defined by the thread library.";
}

}  // extern "C"
