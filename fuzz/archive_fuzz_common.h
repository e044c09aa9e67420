// Shared pieces of the archive fuzz targets: one scratch file per process
// that each input is written to before the reader opens it, and a log
// manager that drops everything the commands report.
#ifndef ARCHIVE_FUZZ_COMMON_H
#define ARCHIVE_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "logman.h"

namespace archfuzz {

// The scratch file, made from the mkstemp pattern at the first call.
inline const char* ScratchPath(const char* pattern)
{
    static std::string path;
    if (path.empty()) {
        std::string name = pattern;
        int fd = mkstemp(name.data());
        if (fd >= 0)
            close(fd);
        path = name;
    }
    return path.c_str();
}

// Replaces the scratch file's contents with head (may be NULL) and data;
// false when the file cannot be opened.
inline bool WriteScratch(const char* path, const char* head, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path, "wb");
    if (f == nullptr)
        return false;
    if (head != nullptr)
        fwrite(head, 1, std::char_traits<char>::length(head), f);
    fwrite(data, 1, size, f);
    fclose(f);
    return true;
}

// Discards everything the commands report.
class CQuietLogMan : public CLogMan {
public:
    void WriteText(const std::string&) override {}
    void WriteInfo(const CUserInfo&) override {}
};

} // namespace archfuzz

#endif
