// scan.cpp - the availability check and the free-space report.
#include "command.h"

#include <cerrno>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "application.h"
#include "archglue.h"
#include "except.h"
#include "filesys.h"
#include "logman.h"
#include "options.h"
#include "userinfo.h"

CScan::CScan() {}
CScan::~CScan() {}

namespace {
// Whether a name of the scan stands for something on disk, found as the
// create command finds it: a name with a wildcard in its last part (and
// ".", which stands for "*") by the directory search, any other by its
// status, whatever the length of its path. A match that the listing holds
// but that can not be looked at (gone since, or in a directory that may be
// listed but not searched) counts as missing, as that name given alone
// does.
bool NamePresent(const std::string& name)
{
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find_first_of("*?") == std::string::npos) {
        struct stat64 st;
        return StatAnyPath(name, st, true);
    }
    CFindData fd;
    CDirectorySearch* h = OpenDirSearch(name, &fd);
    if (h == nullptr)
        return false;
    bool present = fd.lookError == 0;
    try {
        while (!present && ReadDirSearch(h, &fd))
            present = fd.lookError == 0;
    } catch (...) {
        CloseDirSearch(h);
        throw;
    }
    CloseDirSearch(h);
    return present;
}

// A line of the list of missing files; a failed write ends the scan, so
// that the user is never sent to a list that lost lines.
void WriteScanLine(CLogMan* log, int32_t row, const std::string& text)
{
    if (!log->WriteToLogFile(row, text))
        throw CWriteExcept("files.log");
}
} // namespace

void CScan::Execute()
{
    COptions* o = Opts();
    CLogMan* log = App()->GetLogMan();
    int32_t row = log->OpenLogFile("files.log");
    if (row < 0)
        ThrowOwnFileOpenExcept("files.log", errno);
    WriteScanLine(log, row, "# ZORMUV: list of missing files");
    WriteScanLine(log, row, "# ==========================");
    bool missing = false;
    if (o->m_fileArguments != nullptr)
        for (const std::string& name : *o->m_fileArguments) {
            if (!NamePresent(name)) {
                WriteScanLine(log, row, name);
                missing = true;
            }
        }
    if (missing)
        log->WriteText("ZORMUV: some files are missing. See files.log");
}

// The nearest prefix of path that exists, cut at "/" or backslash from the
// end towards the start. The last prefix of an absolute path is "/", that of
// a relative path the working directory (".").
std::string CSpaceInfo::FindExistingParent(const std::string& path)
{
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        std::string prefix = path.substr(0, i);
        if (!prefix.empty() && access(prefix.c_str(), F_OK) == 0)
            return prefix;
    }
    bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    return absolute ? "/" : ".";
}

CSpaceInfo::Row* CSpaceInfo::FindRow(const std::string& dir)
{
    for (Row& r : m_rows) {
        if (r.directory == dir)
            return &r;
        bool related = r.directory.find(dir) != std::string::npos ||
                       dir.find(r.directory) != std::string::npos;
        if (related && IsSameFileSystem(r.directory, dir))
            return &r;
    }
    return nullptr;
}

bool CSpaceInfo::AddFile(const std::string& name, double size)
{
    const char* r = Opts()->m_targetDirectory;
    std::string base = (r != nullptr && *r) ? r : ".";
    std::string target;
    if (name.empty() || name[0] == '/') {
        target = name;
    } else {
        for (char& c : base)
            if (c == '\\')
                c = '/';
        target = base + "/" + name;
    }
    std::string parent = FindExistingParent(target);
    double need = size;
    double existing = 0;
    if (GetFileSize(target, existing))
        need = size - existing;
    if (need <= 0)
        return true;
    Row* row = FindRow(parent);
    if (row != nullptr)
        row->needed += need;
    else
        m_rows.push_back(Row{parent, need});
    return true;
}

bool CSpaceInfo::CheckFreeSpace(std::list<Row>* shortRows) const
{
    bool ok = true;
    if (shortRows != nullptr)
        shortRows->clear();
    for (const Row& r : m_rows) {
        double free = GetFreeDiskSpace(r.directory);
        if (free - r.needed < 1) {
            ok = false;
            if (shortRows != nullptr)
                shortRows->push_back(Row{r.directory, free - r.needed});
        }
    }
    return ok;
}

void CSpaceInfo::WriteRow(std::ostream& out, const Row& row) const
{
    std::string dir = row.directory;
    if (dir == ".") {
        char cwd[4352];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            dir = cwd;
            for (char& c : dir)
                if (c == '\\')
                    c = '/';
        } else {
            dir = "the current directory";
        }
    }
    out << '\t' << std::fixed << std::setw(15) << std::fabs(row.needed) / 1024.0 << " KB in "
        << dir;
}

std::string* CSpaceInfo::GetText() const
{
    std::ostringstream out;
    out.exceptions(std::ios::badbit);   // no memory: not a line cut short
    out << '\n';
    if (m_rows.empty()) {
        out << "The extraction does not require free disk space (maybe\n"
               "the extraction will only overwrite existing files of\n"
               "greater or equal size or the uncompressed size of each\n"
               "file in the archive is zero).";
    } else {
        std::list<Row> shortRows;
        if (CheckFreeSpace(&shortRows)) {
            out << "The extraction requires approximately...\n";
            for (const Row& r : m_rows)
                WriteRow(out, r);
        } else {
            App()->SetExitCode(30);
            out << "There is free space missing... \n";
            for (const Row& r : shortRows)
                if (r.needed < 0)
                    WriteRow(out, r);
        }
    }
    return new std::string(out.str());
}
