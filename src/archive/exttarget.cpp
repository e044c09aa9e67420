// exttarget.cpp - path validation and the confined creation of extracted
// objects.
//
// Every object is created relative to a descriptor of the target directory,
// walking the path one component at a time with O_NOFOLLOW, so that neither
// a symbolic link stored earlier in the same archive nor one that was there
// before can lead a later entry outside the target directory. Modes and
// times are applied through descriptors of the final object.
#include "exttarget.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "application.h"
#include "archglue.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "options.h"

void NormalizePath(std::string& path)
{
    if (path.empty())
        return;
    std::string p = path;
    if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0])))
        p.erase(0, 2);
    std::vector<std::string> kept;
    size_t start = 0;
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos)
            slash = p.size();
        std::string seg = p.substr(start, slash - start);
        if (seg == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i)
            out += '/';
        out += kept[i];
    }
    path = out;
}

void PrefixPath(std::string& path, const std::string& base)
{
    if (base.empty() || path.empty())
        return;
    std::string p = path;
    if (p[0] == '/')
        p.erase(0, 1);
    std::string b = base;
    for (char& c : b)
        if (c == '\\')
            c = '/';
    if (b.back() != '/')
        b += '/';
    path = b + p;
}

std::string ResolveTarget(const std::string& name, bool validate, CTargetPath& target)
{
    std::string path = name;
    if (validate)
        NormalizePath(path);
    const char* r = Opts()->m_targetDirectory;
    target.follow = !validate;
    if (r != nullptr && *r && !path.empty() && path[0] != '/') {
        // The directory as PrefixPath writes it: backslashes are "/".
        target.root = r;
        for (char& c : target.root)
            if (c == '\\')
                c = '/';
        target.rel = path;
        PrefixPath(path, r);
    } else if (!path.empty() && path[0] == '/') {
        target.root = "/";
        target.rel = path.substr(path.find_first_not_of('/') == std::string::npos
                                     ? path.size()
                                     : path.find_first_not_of('/'));
    } else {
        target.root = ".";
        target.rel = path;
    }
    return path;
}

static std::vector<std::string> Components(const std::string& rel)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos)
            slash = rel.size();
        if (slash > start)
            parts.push_back(rel.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The target directory itself: given by the user, created when missing.
static int OpenRoot(const std::string& root, bool create)
{
    if (create && root != "." && root != "/") {
        for (size_t i = 1; i < root.size(); ++i)
            if (root[i] == '/')
                MakeDirectory(root.substr(0, i));
        MakeDirectory(root);
    }
    return open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenTargetParent(const CTargetPath& target, bool create, std::string& last)
{
    std::vector<std::string> parts = Components(target.rel);
    if (parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    int dir = OpenRoot(target.root, create);
    if (dir < 0)
        return -1;
    int nofollow = target.follow ? 0 : O_NOFOLLOW;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (create && mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            int e = errno;
            close(dir);
            errno = e;
            return -1;
        }
        int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
        int e = errno;
        close(dir);
        if (next < 0) {
            errno = e == ELOOP ? ENOTDIR : e;
            return -1;
        }
        dir = next;
    }
    last = parts.back();
    return dir;
}

int OpenTargetObject(const CTargetPath& target, bool directory)
{
    std::string last;
    int dir = OpenTargetParent(target, false, last);
    if (dir < 0)
        return -1;
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0);
    int fd = openat(dir, last.c_str(), flags);
    int e = errno;
    close(dir);
    errno = e;
    return fd;
}

bool RemoveTarget(const CTargetPath& target)
{
    std::string last;
    int dir = OpenTargetParent(target, false, last);
    if (dir < 0)
        return false;
    bool ok = unlinkat(dir, last.c_str(), 0) == 0;
    close(dir);
    return ok;
}

static bool ValidateNames()
{
    COptions* o = Opts();
    return o->m_commandCode == CMD_EXTRACT && !o->m_noPathValidation;
}

// Resolves `path` (replaced by its resolved form) into `target` and opens
// the target's parent directory, creating missing levels; `last` gets the
// final name part. Throws CCreateDirExcept when either step fails.
static int OpenNewTargetParent(std::string& path, bool validate, CTargetPath& target,
                               std::string& last)
{
    path = ResolveTarget(path, validate, target);
    if (path.empty())
        throw CCreateDirExcept(path);
    int dir = OpenTargetParent(target, true, last);
    if (dir < 0)
        throw CCreateDirExcept(path);
    return dir;
}

// --- files -----------------------------------------------------------------

namespace {
struct ExtractionSource {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
} g_source;
} // namespace

void SetExtractionSource(bool valid, dev_t dev, ino_t ino)
{
    g_source.valid = valid;
    g_source.dev = dev;
    g_source.ino = ino;
}

void CDirEntry::CreateTarget()
{
    std::string last;
    int dir = OpenNewTargetParent(m_path, ValidateNames(), m_target, last);
    // Opening the archive being read for writing would truncate it.
    struct stat here;
    if (g_source.valid && fstatat(dir, last.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 &&
        here.st_dev == g_source.dev && here.st_ino == g_source.ino) {
        close(dir);
        errno = EBUSY;
        throw CExcept("ZORMUV: could not open for writing " + m_path, 28, true);
    }
    if (Opts()->m_forceExtraction) {
        struct stat st;
        if (fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            unlinkat(dir, last.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
            int e = errno;
            close(dir);
            errno = e;
            throw CExcept("ZORMUV: force mode (option -j): could not delete " + m_path, 28, true);
        }
    }
    int fd = openat(dir, last.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    int e = errno;
    close(dir);
    if (fd < 0 || !m_stream.Attach(fd, "w")) {
        errno = e;
        throw CExcept("ZORMUV: could not open for writing " + m_path, 28, true);
    }
    m_dataStream = &m_stream;
}

void CDirEntry::ApplyTargetMode(uint32_t mode)
{
    int fd = m_stream.GetDescriptor();
    if (fd < 0)
        return;
    if (fchmod(fd, mode & 0xFFF) != 0)
        throw CChgModExcept(m_path);
}

void CDirEntry::ApplyTargetDate(int64_t time)
{
    int fd = m_stream.GetDescriptor();
    if (fd < 0)
        return;
    // Written data must reach the file before its time is set.
    if (!m_stream.Flush())
        throw CWriteExcept(m_path);
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(time);
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    if (futimens(fd, ts) != 0)
        throw CChgDateExcept(m_path);
}

// --- directories -----------------------------------------------------------

void CDirectory::CreateTarget()
{
    std::string last;
    int dir = OpenNewTargetParent(m_path, ValidateNames(), m_target, last);
    m_targetExisted = false;
    if (mkdirat(dir, last.c_str(), 0755) == 0) {
        close(dir);
        return;
    }
    if (errno != EEXIST) {
        int e = errno;
        close(dir);
        errno = e;
        throw CCreateDirExcept(m_path);
    }
    // Something of that name exists: only a real directory will do, never
    // a symbolic link to one.
    int fd = openat(dir, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(dir);
    if (fd < 0) {
        errno = e == ELOOP ? EEXIST : e;
        throw CCreateDirExcept(m_path);
    }
    m_targetExisted = true;
    if (Opts()->m_changeDirPermissions && fchmod(fd, 0700) != 0) {
        e = errno;
        close(fd);
        errno = e;
        throw CChgModExcept(m_path);
    }
    close(fd);
}

// --- links -----------------------------------------------------------------

void CLink::Extract(COpenArchive*)
{
    COptions* o = Opts();
    bool write = o->m_commandCode == CMD_EXTRACT;
    CountAndShow(write);
    if (!write)
        return;
    std::string last;
    int dir = OpenNewTargetParent(m_path, !o->m_noPathValidation, m_target, last);
    int rc = symlinkat(m_linkTarget.c_str(), dir, last.c_str());
    int e = errno;
    close(dir);
    if (rc != 0) {
        errno = e;
        std::string text;
        GetErrnoText(text);
        ReportText("ZORMUV: could not create symbolic link (error 36). " + text);
        App()->SetExitCode(36);
    }
}
