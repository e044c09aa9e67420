// Fuzz target over the check an append without a lock makes of the archive
// it found: the input is the archive (its first byte, when there is one,
// also cuts the length the check is told of, as a length found before
// another writer went on), walked entry by entry as CheckLastEntryComplete
// walks it. It must end with a judgement or none, never read past what it
// was told of nor loop.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "archive_fuzz_common.h"
#include "command.h"
#include "except.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = archfuzz::ScratchPath("/tmp/fuzz_archive_append_check_XXXXXX");
    if (!archfuzz::WriteScratch(path, nullptr, data, size))
        return 0;
    struct stat found;
    if (stat(path, &found) != 0)
        return 0;
    uint64_t cut = size > 0 ? data[0] % 4 : 0;
    uint64_t length = static_cast<uint64_t>(found.st_size) > cut ? found.st_size - cut : 0;
    try {
        CheckLastEntryComplete(path, found, length);
    } catch (const CExcept&) {
    }
    return 0;
}
