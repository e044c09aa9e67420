// filesys.cpp - file status, dates, modes, directories, free space and the
// directory search.
#include "filesys.h"

#include <cerrno>
#include <new>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include "archglue.h"
#include "filelist.h"
#include "except.h"
#include "dptrc.h"

int ReachPath(const std::string& path, std::string& rest)
{
    if (path.size() < PATH_MAX) {
        rest = path;
        return AT_FDCWD;
    }
    int dirfd = AT_FDCWD;
    size_t pos = 0;
    if (path[0] == '/') {
        dirfd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0)
            return -1;
        pos = 1;
    }
    // Step through whole components until what is left fits.
    while (path.size() - pos >= PATH_MAX) {
        size_t limit = pos + PATH_MAX - 1;
        size_t cut = path.rfind('/', limit - 1);
        if (cut == std::string::npos || cut < pos) {
            // One component alone longer than the system allows.
            if (dirfd != AT_FDCWD)
                close(dirfd);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::string piece = path.substr(pos, cut - pos);
        if (piece.empty()) {   // a doubled "/"
            pos = cut + 1;
            continue;
        }
        int next = openat(dirfd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        int saved = errno;
        if (dirfd != AT_FDCWD)
            close(dirfd);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        dirfd = next;
        pos = cut + 1;
    }
    rest = path.substr(pos);
    if (rest.empty())
        rest = ".";
    return dirfd;
}

namespace {
// Closes a descriptor from ReachPath, keeping errno.
void ReleaseReach(int dirfd)
{
    if (dirfd == AT_FDCWD || dirfd < 0)
        return;
    int saved = errno;
    close(dirfd);
    errno = saved;
}
} // namespace

bool StatAnyPath(const std::string& path, struct stat64& st, bool follow)
{
    if (path.size() < PATH_MAX)
        return (follow ? stat64(path.c_str(), &st) : lstat64(path.c_str(), &st)) == 0;
    std::string rest;
    int dirfd = ReachPath(path, rest);
    if (dirfd == -1)
        return false;
    int rc = fstatat64(dirfd, rest.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    ReleaseReach(dirfd);
    return rc == 0;
}

int OpenAnyPath(const std::string& path, int flags)
{
    if (path.size() < PATH_MAX)
        return open(path.c_str(), flags | O_CLOEXEC);
    std::string rest;
    int dirfd = ReachPath(path, rest);
    if (dirfd == -1)
        return -1;
    int fd = openat(dirfd, rest.c_str(), flags | O_CLOEXEC);
    ReleaseReach(dirfd);
    return fd;
}

long ReadLinkAnyPath(const std::string& path, char* buffer, unsigned long size)
{
    if (path.size() < PATH_MAX)
        return static_cast<long>(readlink(path.c_str(), buffer, size));
    std::string rest;
    int dirfd = ReachPath(path, rest);
    if (dirfd == -1)
        return -1;
    long n = static_cast<long>(readlinkat(dirfd, rest.c_str(), buffer, size));
    ReleaseReach(dirfd);
    return n;
}

namespace {
unsigned g_closedStandardStreams = 0;

// Whether folder (a resolved path) lists this process's descriptors:
// /proc/PID/fd or /proc/PID/task/TID/fd, with PID this process.
bool IsOwnDescriptorFolder(const std::string& folder)
{
    std::string own = "/proc/" + std::to_string(getpid());
    if (folder.compare(0, own.size(), own) != 0)
        return false;
    std::string rest = folder.substr(own.size());
    if (rest == "/fd")
        return true;
    const std::string task = "/task/";
    if (rest.compare(0, task.size(), task) != 0 || rest.size() < task.size() + 4)
        return false;
    size_t end = rest.find('/', task.size());
    if (end == std::string::npos || end == task.size() || rest.substr(end) != "/fd")
        return false;
    return rest.find_first_not_of("0123456789", task.size()) == end;
}
} // namespace

void SetClosedStandardStreams(unsigned mask)
{
    g_closedStandardStreams = mask & 7u;
}

unsigned ClosedStandardStreams()
{
    return g_closedStandardStreams;
}

bool NamesClosedStandardStream(const std::string& name)
{
    if (g_closedStandardStreams == 0 || name.empty())
        return false;
    int saved = errno;
    // The name is followed link by link, its folder resolved at each step,
    // until it is a descriptor of this process (/proc/PID/fd/N, whatever
    // led there) or not a link any more. A bounded number of links, as the
    // system allows.
    std::string path = name;
    for (int hop = 0; hop < 40; ++hop) {
        size_t slash = path.find_last_of('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (last.empty() || last == "." || last == "..")
            break;
        std::unique_ptr<char, void (*)(void*)> real(realpath(folder.c_str(), nullptr), free);
        if (!real)
            break;
        std::string where = real.get();
        if (IsOwnDescriptorFolder(where) && last.size() == 1 && last[0] >= '0' && last[0] <= '2') {
            if ((g_closedStandardStreams & (1u << (last[0] - '0'))) == 0)
                break;
            errno = ENOENT;
            return true;
        }
        if (where.back() != '/')
            where += '/';
        where += last;
        char target[PATH_MAX];
        ssize_t n = readlink(where.c_str(), target, sizeof target - 1);
        if (n <= 0)
            break;   // not a link (or not there): the name is what it is
        target[n] = '\0';
        path = target[0] == '/' ? std::string(target) : where.substr(0, where.size() - last.size()) + target;
    }
    errno = saved;
    return false;
}

CFindData::CFindData() : attributes(0)
{
    name[0] = '\0';
}

int CFindData::GetType() const
{
    if (attributes & 0x10)
        return 0;
    if ((attributes & 0xF000) == 0xA000)
        return 3;
    if ((attributes & 0xF000) == 0x8000)
        return 1;
    return 6;
}

int GetSysErrorCode()
{
    return errno == 0 ? 18 : errno;
}

void GetErrnoText(std::string& text)
{
    text.clear();
    if (errno != 0)
        text = strerror(errno);
}

static void StoreStatus(const struct stat64& st, CFindData* fd)
{
    fd->device = static_cast<uint64_t>(st.st_dev);
    fd->inode = static_cast<uint64_t>(st.st_ino);
    fd->lookError = 0;
    if (S_ISDIR(st.st_mode))
        fd->attributes = 0x10;
    else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        fd->attributes = st.st_mode & 0xF000;
    else
        fd->attributes = 0;
}

bool FillFindData(const std::string& path, CFindData* fd)
{
    struct stat64 st;
    if (!StatAnyPath(path, st, false))
        return false;
    StoreStatus(st, fd);
    return true;
}

void SetFileDate(const std::string& path, uint32_t mode, int64_t time)
{
    if ((mode & 0xF000) == 0xA000)
        return;
    struct utimbuf ut;
    ut.actime = static_cast<time_t>(time);
    ut.modtime = static_cast<time_t>(time);
    if (utime(path.c_str(), &ut) != 0)
        throw CChgDateExcept(path);
}

void SetFileMode(const std::string& path, uint32_t mode)
{
    if ((mode & 0xF000) == 0xA000)
        return;
    if (chmod(path.c_str(), mode & 0xFFF) != 0)
        throw CChgModExcept(path);
}

bool MakeDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    return errno == EEXIST;
}

bool RemoveFile(const std::string& path)
{
    return remove(path.c_str()) == 0;
}

bool FileExists(const std::string& path)
{
    struct stat64 st;
    return stat64(path.c_str(), &st) == 0;
}

bool IsSymLink(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat64 st;
    if (!StatAnyPath(path, st, false))
        throw CAccessExcept(path);
    return S_ISLNK(st.st_mode);
}

bool GetFileStat(const std::string& path, uint32_t& mode, uint64_t& size, uint64_t& mtime,
                 uint32_t& zero1, uint32_t& zero2, bool follow)
{
    struct stat64 st;
    bool ok = StatAnyPath(path, st, follow);
    zero1 = 0;
    zero2 = 0;
    if (!ok)
        return false;
    mode = st.st_mode;
    size = static_cast<uint64_t>(st.st_size);
    mtime = static_cast<uint64_t>(st.st_mtime);
    return true;
}

int GetFileType(const std::string& path)
{
    struct stat64 st;
    if (!path.empty() && StatAnyPath(path, st, true)) {
        if (S_ISREG(st.st_mode)) return 1;
        if (S_ISLNK(st.st_mode)) return 3;
        if (S_ISDIR(st.st_mode)) return 0;
        return 6;
    }
    int saved = errno;
    bool link = IsSymLink(path);
    errno = saved;
    return link ? 4 : 8;
}

bool GetFileSize(const std::string& path, double& size)
{
    struct stat64 st;
    if (stat64(path.c_str(), &st) != 0)
        return false;
    size = static_cast<double>(st.st_size);
    return true;
}

double GetFreeDiskSpace(const std::string& path)
{
    struct statvfs64 sv;
    if (statvfs64(path.c_str(), &sv) != 0)
        return -1.0;
    return static_cast<double>(sv.f_bavail) * static_cast<double>(sv.f_bsize);
}

bool IsSameFileSystem(const std::string& path1, const std::string& path2)
{
    struct statvfs64 a, b;
    if (statvfs64(path1.c_str(), &a) != 0)
        throw CExcept("ZORMUV: statvfs returned error for " + path1);
    if (statvfs64(path2.c_str(), &b) != 0)
        throw CExcept("ZORMUV: statvfs returned error for " + path2);
    return a.f_fsid == b.f_fsid;
}

// Reads entries until one matches the pattern; stores the name found.
static bool NextMatch(DIR* dir, const std::string& pattern, std::string& found)
{
    for (;;) {
        struct dirent64* de = readdir64(dir);
        if (de == nullptr)
            return false;
        if (MatchNamePattern(de->d_name, pattern.c_str())) {
            found = de->d_name;
            return true;
        }
    }
}

// Takes the status of a name that the listing yielded, looked up in the
// directory that was listed (its descriptor), not again by path: a
// directory on the path replaced meanwhile does not lend its own object's
// status. When that fails, the reason is kept in the find data instead of
// the status.
static void LookAtMatch(DIR* dir, const std::string& name, CFindData* fd)
{
    struct stat64 st;
    if (fstatat64(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        StoreStatus(st, fd);
        return;
    }
    fd->lookError = errno != 0 ? errno : ENOENT;
    fd->attributes = 0;
    fd->device = 0;
    fd->inode = 0;
}

static void StoreName(CFindData* fd, const std::string& name)
{
    size_t n = name.size();
    if (n > FIND_NAME_SIZE - 1)
        n = FIND_NAME_SIZE - 1;
    memcpy(fd->name, name.data(), n);
    fd->name[n] = '\0';
}

CDirectorySearch* OpenDirSearch(const std::string& pattern, CFindData* fd,
                                CDirIdentity* expected)
{
    std::string dir, file;
    if (pattern == "*" || pattern == ".") {
        dir = ".";
        file = "*";
    } else if (pattern == "/") {
        dir = "/";
        file = "*";
    } else if (pattern == "..") {
        dir = "..";
        file = "*";
    } else {
        size_t slash = pattern.rfind('/');
        if (slash == std::string::npos) {
            dir = ".";
            file = pattern;
        } else {
            file = pattern.substr(slash + 1);
            dir = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        }
    }
    // The directory is listed and its names looked at through the one
    // descriptor opened here. A directory the caller found earlier must
    // still be that one: anything else there now (a link put in its place,
    // a file) is not listed.
    int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;
    if (expected != nullptr && expected->noFollow)
        flags |= O_NOFOLLOW;
    int dfd = OpenAnyPath(dir, flags);
    if (dfd < 0) {
        if (expected != nullptr && (errno == ELOOP || errno == ENOTDIR))
            expected->replaced = true;
        return nullptr;
    }
    if (expected != nullptr) {
        struct stat64 st;
        if (fstat64(dfd, &st) != 0) {
            ReleaseReach(dfd);
            return nullptr;
        }
        if (static_cast<uint64_t>(st.st_dev) != expected->device ||
            static_cast<uint64_t>(st.st_ino) != expected->inode) {
            close(dfd);
            expected->replaced = true;
            errno = 0;
            return nullptr;
        }
    }
    DIR* d = fdopendir(dfd);
    if (d == nullptr) {
        int e = errno;
        ReleaseReach(dfd);
        // No memory for the listing is no reason to call the directory
        // inaccessible.
        if (e == ENOMEM)
            throw std::bad_alloc();
        errno = e;
        return nullptr;
    }
    rewinddir(d);
    try {
        if (dir.empty() || dir.back() != '/')
            dir += '/';
        std::string found;
        if (!NextMatch(d, file, found)) {
            closedir(d);
            return nullptr;
        }
        LookAtMatch(d, found, fd);
        StoreName(fd, found);
        fd->directory = dir;
        fd->pattern = file;
    } catch (...) {   // no memory for the names: the directory is not kept open
        closedir(d);
        throw;
    }
    return d;
}

bool ReadDirSearch(CDirectorySearch* handle, CFindData* fd)
{
    errno = 0;
    std::string found;
    if (!NextMatch(handle, fd->pattern, found))
        return false;
    std::string path = fd->directory + found;
    LookAtMatch(handle, found, fd);
    if (path.size() >= FIND_NAME_SIZE)
        throw CExcept("ZORMUV: name too long " + path);
    StoreName(fd, found);
    return true;
}

bool CloseDirSearch(CDirectorySearch* handle)
{
    return closedir(handle) == 0;
}

int OpenRegularForWriting(int dir, const std::string& name, int access)
{
    // What is there is looked at first, so that a FIFO or a device is not
    // opened at all; the open itself never waits (a FIFO swapped in
    // meanwhile), and the descriptor is checked once more.
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    int fd = openat(dir, name.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    0666);
    if (fd < 0)
        return -1;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int OpenOwnFile(const std::string& name, int flags, bool* created)
{
    int made = 0;
    int fd = DpTrcOpenOwnFd(name.c_str(), flags, 0666, &made);
    if (created != nullptr)
        *created = made != 0;
    return fd;
}

std::string OwnFileRefusal(const std::string& name, int err)
{
    std::string what;
    struct stat st;
    if (err == ELOOP)
        what = " is a symbolic link";
    else if (err != EACCES || lstat(name.c_str(), &st) != 0)
        return std::string();
    else if (S_ISLNK(st.st_mode))
        what = " is a symbolic link";
    else if (!S_ISREG(st.st_mode))
        what = " is not a regular file";
    else if (st.st_uid != geteuid())
        what = " belongs to another user";
    else
        return std::string();
    return name + what + "; a file the tool names itself is used only when it is a regular "
                         "file of this user";
}

namespace {
// COpenExcept whose text ends with the reason of a refusal instead of a
// system text.
class CRefusedOpenExcept : public COpenExcept {
public:
    CRefusedOpenExcept(const std::string& name, const std::string& reason)
        : COpenExcept((errno = 0, name))
    {
        m_message += reason;
    }
};
} // namespace

void ThrowOwnFileOpenExcept(const std::string& name, int err)
{
    std::string reason = OwnFileRefusal(name, err);
    if (!reason.empty())
        throw CRefusedOpenExcept(name, reason);
    errno = err;
    throw COpenExcept(name);
}
