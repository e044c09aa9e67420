// filesys.cpp - file status, dates, modes, directories, free space and the
// directory search.
#include "filesys.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>

#include "archglue.h"
#include "filelist.h"
#include "except.h"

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

bool FillFindData(const std::string& path, CFindData* fd)
{
    struct stat64 st;
    if (lstat64(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        fd->attributes = 0x10;
    else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        fd->attributes = st.st_mode & 0xF000;
    else
        fd->attributes = 0;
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
    if (lstat64(path.c_str(), &st) != 0)
        throw CAccessExcept(path);
    return S_ISLNK(st.st_mode);
}

bool GetFileStat(const std::string& path, uint32_t& mode, uint64_t& size, uint64_t& mtime,
                 uint32_t& zero1, uint32_t& zero2, bool follow)
{
    struct stat64 st;
    int rc = follow ? stat64(path.c_str(), &st) : lstat64(path.c_str(), &st);
    zero1 = 0;
    zero2 = 0;
    if (rc != 0)
        return false;
    mode = st.st_mode;
    size = static_cast<uint64_t>(st.st_size);
    mtime = static_cast<uint64_t>(st.st_mtime);
    return true;
}

int GetFileType(const std::string& path)
{
    struct stat64 st;
    if (!path.empty() && stat64(path.c_str(), &st) == 0) {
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

static void StoreName(CFindData* fd, const std::string& name)
{
    size_t n = name.size();
    if (n > FIND_NAME_SIZE - 1)
        n = FIND_NAME_SIZE - 1;
    memcpy(fd->name, name.data(), n);
    fd->name[n] = '\0';
}

CDirectorySearch* OpenDirSearch(const std::string& pattern, CFindData* fd)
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
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return nullptr;
    rewinddir(d);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::string found;
    if (!NextMatch(d, file, found)) {
        closedir(d);
        return nullptr;
    }
    if (!FillFindData(dir + found, fd)) {
        std::string path = dir + found;
        int saved = errno;
        closedir(d);
        errno = saved;
        throw CStatExcept(path);
    }
    StoreName(fd, found);
    fd->directory = dir;
    fd->pattern = file;
    return d;
}

bool ReadDirSearch(CDirectorySearch* handle, CFindData* fd)
{
    errno = 0;
    std::string found;
    if (!NextMatch(handle, fd->pattern, found))
        return false;
    std::string path = fd->directory + found;
    if (!FillFindData(path, fd))
        throw CStatExcept(path);
    if (path.size() >= FIND_NAME_SIZE)
        throw CExcept("ZORMUV: name too long " + path);
    StoreName(fd, found);
    return true;
}

bool CloseDirSearch(CDirectorySearch* handle)
{
    return closedir(handle) == 0;
}
