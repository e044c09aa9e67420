// Fuzz target over the archive reader: the input is an archive file that is
// walked entry by entry in test mode (every block read, decompressed and
// checked, nothing written) and listed, and its manifest entries are read
// as the signing side reads them. Names also go through the path
// validation of the extraction.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "application.h"
#include "archive_fuzz_common.h"
#include "archive.h"
#include "blocks.h"
#include "entry.h"
#include "except.h"
#include "exttarget.h"
#include "options.h"
#include "signing.h"

namespace {

const char* ArchivePath()
{
    return archfuzz::ScratchPath("/tmp/fuzz_archive_XXXXXX");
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

// The signing side's reader: every manifest entry of the archive is read
// (the last one is kept), as -V and -S do before their walk.
void ReadManifest()
{
    COpenArchive archive(ArchivePath(), FS_READ);
    if (!archive.CheckHeader())
        return;
    uint64_t size = 0;
    uint64_t offset = 0;
    free(ReadManifestEntry(&archive, &size, &offset));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CBlockBuffer* buffer = nullptr;
    CApplication* app = CApplication::Instance();
    if (buffer == nullptr) {
        app->SetLogMan(new archfuzz::CQuietLogMan());
        buffer = new CBlockBuffer();
    }
    g_currentBlockBuffer = buffer;
    COptions* o = app->GetOptions();
    o->m_verbose = 0;
    if (!archfuzz::WriteScratch(ArchivePath(), nullptr, data, size))
        return 0;
    for (int pass = 0; pass < 3; ++pass) {
        o->m_commandCode = pass == 0 ? CMD_TEST : CMD_LIST;
        try {
            if (pass < 2)
                Walk(pass == 1);
            else
                ReadManifest();
        } catch (const CExcept&) {
        }
    }
    return 0;
}
