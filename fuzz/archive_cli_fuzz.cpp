// Command-line words, list files, rename files, archive-name lists and
// wildcard patterns of the archive tool.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "except.h"
#include "filelist.h"
#include "logman.h"
#include "options.h"

namespace {

// Feeds one input to one of five parts of the option handling: the first byte modulo 5 picks the
// mode, and the rest is cut at NUL bytes into strings. Modes 2 and 3 write those strings to files
// in the current directory and let COptions read them back; the others pass them in memory. A
// CExcept counts as an ordinary end of the run.
std::vector<std::string> Split(const uint8_t* data, size_t size)
{
    // Begins with one empty part, so parts[0] exists even for no data; "a", NUL, "b", NUL gives
    // "a", "b" and "".
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    return parts;
}

void WriteFile(const char* name, const std::string& content)
{
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr)
        return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int mode = data[0] % 5;
    std::vector<std::string> parts = Split(data + 1, size - 1);

    CApplication* app = CApplication::Instance();
    CAPILogMan log;
    CLogMan* previous = app->SetLogMan(&log);
    COptions options;
    try {
        switch (mode) {
        case 0: {
            const std::string& name = parts[0];
            const std::string& pattern = parts.size() > 1 ? parts[1] : parts[0];
            MatchNamePattern(name.c_str(), pattern.c_str());
            break;
        }
        case 1: {
            // Inserted before the pointers are taken, since an insertion can move the strings that
            // argv points into.
            parts.insert(parts.begin(), "zormuv");
            std::vector<char*> argv;
            for (auto& p : parts)
                argv.push_back(p.data());
            argv.push_back(nullptr);
            // The count leaves out the closing null pointer.
            options.Parse(static_cast<int>(parts.size()), argv.data());
            break;
        }
        case 2:
            WriteFile("map", parts[0]);
            options.m_renameFile = "map";
            options.ReadNameMapFile();
            options.AddMapNamesToFiles();
            options.ExpandFileNames();
            break;
        case 3:
            WriteFile("inc", parts[0]);
            // Without a second part the file is written empty, replacing what an earlier input
            // left there.
            WriteFile("exc", parts.size() > 1 ? parts[1] : std::string());
            options.m_includeListFile = "inc";
            options.m_excludeListFile = "exc";
            options.ReadNameListFile();
            options.ExpandFileNames();
            break;
        case 4:
            options.m_archive = parts[0].c_str();
            // A second part, even an empty one, switches this on.
            options.m_ignoreCase = parts.size() > 1;
            options.GetArchiveList();
            break;
        }
    } catch (CExcept&) {
    }
    // log lives in this stack frame, so the earlier manager goes back before it is destroyed, also
    // after a caught CExcept.
    app->SetLogMan(previous);
    return 0;
}
