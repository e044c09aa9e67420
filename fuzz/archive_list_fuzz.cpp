// Fuzz target over the list command: the input, behind a current archive
// header, is listed as "-t" lists a file, with the check that an entry's
// data blocks lie within the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "application.h"
#include "archive_fuzz_common.h"
#include "command.h"
#include "except.h"
#include "options.h"

namespace {

const char* ArchivePath()
{
    return archfuzz::ScratchPath("/tmp/fuzz_archive_list_XXXXXX");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CApplication* app = CApplication::Instance();
    static bool ready = false;
    if (!ready) {
        app->SetLogMan(new archfuzz::CQuietLogMan());
        ready = true;
    }
    // The current header: never handed to the old-format reader.
    if (!archfuzz::WriteScratch(ArchivePath(), "MUV 2.01", data, size))
        return 0;
    COptions* o = app->GetOptions();
    o->m_commandCode = CMD_LIST;
    o->m_verbose = 0;
    o->m_archive = ArchivePath();
    o->m_archiveListBuilt = 0;
    o->m_archiveList->clear();
    o->m_fileArguments->clear();
    try {
        CType list;
        list.Execute();
    } catch (const CExcept&) {
    }
    return 0;
}
