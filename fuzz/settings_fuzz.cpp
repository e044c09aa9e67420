// Fuzz target over the reader of name=value settings files.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ssfsup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;
    char *name, *value;
    int lines = 0;
    while (lines < 100000 && SsfSupCfgReadLine(f, &name, &value) == 0) {
        // Both point into one buffer of at most 254 characters.
        if (strlen(name) > 254 || strlen(value) > 254) __builtin_trap();
        ++lines;
    }
    SsfSupCfgClose(f);
    return 0;
}
