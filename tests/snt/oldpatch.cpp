// Kernel version record of a crypto library one patch level below what
// software signatures need; linked with the support-layer tests' minimal
// library into a library for the manifest module's set-up tests.
#include "ssfapi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

static const ZorcrVersion kOld = {sizeof(ZorcrVersion), 8, 5, 3, 34, "DARADUROZURU",
                                  "DARADUROZURU 8.5.3 pl34 (test build)", {0}, 0, {0, 0, 0}};

EXPORT int zorcr_get_version(const ZorcrVersion** record)
{
    *record = &kOld;
    return 0;
}
