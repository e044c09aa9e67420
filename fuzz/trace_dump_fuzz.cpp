// Protocol and hex dumps of untrusted buffers (header kinds, masks,
// session-id hiding), and the size-limit text parser.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dptrc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "w");
    if (size == 0) return 0;
    const int mapType = data[0] % 3;
    std::vector<unsigned char> buf(data + 1, data + size);
    const std::vector<unsigned char> orig = buf;
    if (!buf.empty()) {
        DpTrcProtDumpHdr(sink, "hdr", buf.data(), buf.size(), mapType);
        DpTrcProtDumpRaw(sink, "raw", buf.data(), buf.size(), mapType);
        DpTrcHexDumpEx(sink, "hex", buf.data(), buf.size(), mapType, 1, data[0]);
    }
    if (buf != orig) __builtin_trap();   // masks must be put back exactly
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    DpTrcMaxSize m;
    DpTrcParseMaxSize(text.c_str(), &m);
    char esc[64];
    DpTrcEscapePercent(text.c_str(), esc, 1 + data[0] % sizeof esc);
    size_t half = text.size() / 2;
    DpTrcWildMatch(text.c_str() + half, text.substr(0, half).c_str(), data[0] & 1, data[0] & 2);
    return 0;
}
