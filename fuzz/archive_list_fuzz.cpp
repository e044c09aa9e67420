// Fuzz target over the list command: the input, behind a current archive
// header, is listed as "-t" lists a file, with the check that an entry's
// data blocks lie within the file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "application.h"
#include "command.h"
#include "except.h"
#include "logman.h"
#include "options.h"

namespace {

// Discards everything the command reports.
class CQuietLogMan : public CLogMan {
public:
    void WriteText(const std::string&) override {}
    void WriteInfo(const CUserInfo&) override {}
};

const char* ArchivePath()
{
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/fuzz_archive_list_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    return path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CApplication* app = CApplication::Instance();
    static bool ready = false;
    if (!ready) {
        app->SetLogMan(new CQuietLogMan());
        ready = true;
    }
    FILE* f = fopen(ArchivePath(), "wb");
    if (f == nullptr)
        return 0;
    fwrite("MUV 2.01", 1, 8, f);   // never handed to the old-format reader
    fwrite(data, 1, size, f);
    fclose(f);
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
