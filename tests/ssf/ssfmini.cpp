// A minimal crypto library of the older kind for the support-layer tests:
// a version text without kernel version record and only a few functions;
// built with and without zorcr_init.
#include <stdlib.h>
#include <string.h>

#include "ssfapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static int give(const char* s, SsfOctet** out, unsigned int* len) {
    size_t n = strlen(s);
    *out = static_cast<SsfOctet*>(malloc(n + 1));
    memcpy(*out, s, n + 1);
    *len = static_cast<unsigned int>(n);
    return 0;
}

EXPORT int SsfVersion(SsfOctet** text, unsigned int* len) {
    return give("ZORSECUDE (c) Zormuv Security, Version 1.4.27 (older toolkit)", text, len);
}
EXPORT int SsfQueryProperties(const char*, unsigned int, SsfOctet** value, unsigned int* len) {
    return give("0", value, len);
}
EXPORT int SsfDELSsfOctetstring(SsfOctet** p) {
    free(*p);
    *p = nullptr;
    return 0;
}
EXPORT int SsfEncode(const char*, unsigned int, const SsfOctet* in, unsigned int inLen, SsfOctet** out,
                     unsigned int* outLen) {
    *out = static_cast<SsfOctet*>(malloc(inLen + 1));
    memcpy(*out, in, inLen);
    *outLen = inLen;
    return 0;
}
#ifdef SSFMINI_WITH_INIT
EXPORT int zorcr_init(void) { return 0; }
#endif
