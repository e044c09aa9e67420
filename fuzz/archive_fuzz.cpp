// Fuzz target over the archive reader: the input is an archive file that is
// walked entry by entry in test mode (every block read, decompressed and
// checked, nothing written) and listed. Names also go through the path
// validation of the extraction.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "application.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "exttarget.h"
#include "logman.h"
#include "options.h"

namespace {

// Discards everything the reader reports.
class CQuietLogMan : public CLogMan {
public:
    void WriteText(const std::string&) override {}
    void WriteInfo(const CUserInfo&) override {}
};

const char* ArchivePath()
{
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/fuzz_archive_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    return path.c_str();
}

void Walk(bool list)
{
    COpenArchive archive(ArchivePath(), FS_READ);
    if (!archive.CheckHeader())
        return;
    int count = 0;
    for (CDirEntry* e = archive.FirstEntry(); e != nullptr && count < 10000;
         e = archive.NextEntry(), ++count) {
        CEntryHolder holder(e);
        std::string name = e->GetName();
        NormalizePath(name);
        if (list)
            e->PrintInfo();
        else
            e->Extract(&archive);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CBlockBuffer* buffer = nullptr;
    CApplication* app = CApplication::Instance();
    if (buffer == nullptr) {
        app->SetLogMan(new CQuietLogMan());
        buffer = new CBlockBuffer();
    }
    g_currentBlockBuffer = buffer;
    COptions* o = app->GetOptions();
    o->m_verbose = 0;
    FILE* f = fopen(ArchivePath(), "wb");
    if (f == nullptr)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    for (int pass = 0; pass < 2; ++pass) {
        o->m_commandCode = pass == 0 ? CMD_TEST : CMD_LIST;
        try {
            Walk(pass == 1);
        } catch (const CExcept&) {
        }
    }
    return 0;
}
