// filesys.h - file-system layer of the archive tool.
#ifndef ZOR_ARCHIVE_FILESYS_H
#define ZOR_ARCHIVE_FILESYS_H

#include <cstdint>
#include <string>
#include <dirent.h>
#include <sys/stat.h>

enum { FIND_NAME_SIZE = 4352 };

// One result of a directory search.
class CFindData {
public:
    CFindData();
    // 0 directory, 3 symbolic link, 1 regular file, 6 anything else.
    int GetType() const;

    uint32_t attributes;   // 0x10 directory, else 0x8000 file / 0xA000 link / 0
    std::string directory; // searched directory with a trailing "/"
    std::string pattern;   // file-name pattern of the search
    char name[FIND_NAME_SIZE];
    uint64_t device = 0;   // identity of the object found (from the same lstat)
    uint64_t inode = 0;
    // errno of the lstat when the name found could not be looked at (gone
    // since the listing, or in a directory that may be listed but not
    // searched); the fields above then hold nothing. 0 otherwise.
    int lookError = 0;
};

typedef DIR CDirectorySearch;

int GetSysErrorCode();
void GetErrnoText(std::string& text);
bool FillFindData(const std::string& path, CFindData* fd);
void SetFileDate(const std::string& path, uint32_t mode, int64_t time);
void SetFileMode(const std::string& path, uint32_t mode);
bool MakeDirectory(const std::string& path);
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
bool IsSymLink(const std::string& path);
bool GetFileStat(const std::string& path, uint32_t& mode, uint64_t& size, uint64_t& mtime,
                 uint32_t& zero1, uint32_t& zero2, bool follow);
// 1 file, 3 link, 0 directory, 6 other; 4 dangling or looping link, 8 otherwise unreachable.
int GetFileType(const std::string& path);
bool GetFileSize(const std::string& path, double& size);
double GetFreeDiskSpace(const std::string& path);
bool IsSameFileSystem(const std::string& path1, const std::string& path2);

// Paths longer than the system takes in one call (PATH_MAX) are reached
// through a chain of directory descriptors, a piece of the path at a time;
// at most two descriptors are open at once. ReachPath hands back the
// directory descriptor (AT_FDCWD for a short path; the caller closes any
// other) and the rest of the path relative to it; -1 with errno set when a
// directory on the way can not be opened.
int ReachPath(const std::string& path, std::string& rest);
// stat or lstat (follow false) for a path of any length.
bool StatAnyPath(const std::string& path, struct stat64& st, bool follow);
// open(2) for a path of any length.
int OpenAnyPath(const std::string& path, int flags);
// readlink(2) for a path of any length; -1 on failure.
long ReadLinkAnyPath(const std::string& path, char* buffer, unsigned long size);

// The standard descriptors (bit 0 standard input, 1 output, 2 error) that
// the caller of the tool left closed, and that the start-up filled with a
// placeholder (/dev/null) so that no file takes their numbers.
void SetClosedStandardStreams(unsigned mask);
unsigned ClosedStandardStreams();
// Whether name stands for one of those streams: /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N of this process,
// or a symbolic link that leads to one. Such a name is opened as if the
// descriptor were still closed: true with errno ENOENT, what the system
// answers for a closed one. No system call while no stream was closed.
bool NamesClosedStandardStream(const std::string& name);

// Opens name (relative to the directory descriptor dir, or AT_FDCWD) for
// writing with access O_WRONLY or O_RDWR, created or truncated, only as a
// regular file: a symbolic link there is not followed, and a FIFO, device
// or socket is refused (EEXIST) without waiting on it. -1 with errno set.
int OpenRegularForWriting(int dir, const std::string& name, int access);

// The reason given for an object that the walk found but that something
// else has taken the place of before it was opened.
constexpr const char REPLACED_SINCE_FOUND[] = "replaced since it was found";

// The directory that a search must list when the caller has already found
// it: its identity from that status, and whether a link there is refused
// rather than followed. The search sets replaced (and gives no handle) when
// something else is there now.
struct CDirIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool noFollow = false;
    bool replaced = false;
};

// Opens a file whose name the tool chose itself, not the user (the default
// archive, "zormuv_output", "zormuv.log", "files.log"), by the rule of the
// trace files: no symbolic link followed, no FIFO or device opened, an
// existing file used only when it is a regular file of this user. flags as
// for open(2): O_RDONLY, O_WRONLY or O_RDWR with any of O_CREAT, O_TRUNC and
// O_APPEND; a new file gets 0666 less the umask. created (may be null) tells
// whether this call made the file. -1 with errno set.
int OpenOwnFile(const std::string& name, int flags, bool* created = nullptr);
// Why OpenOwnFile refused name (failing with err), in words naming it, such
// as "DEFAULT.LUM is a symbolic link; ..."; empty when the failure was not a
// refusal (nothing there, no permission): the system text says that one.
std::string OwnFileRefusal(const std::string& name, int err);
// Throws COpenExcept for name after OpenOwnFile failed with err: with the
// refusal in place of the system text when it was one.
[[noreturn]] void ThrowOwnFileOpenExcept(const std::string& name, int err);

// A name that the listing yields but that can not be looked at is handed
// back all the same, with the reason in CFindData::lookError: what it means
// is the caller's to decide (the names "." and ".." are skipped by every
// caller). The names are looked at in the directory listed, through its
// descriptor.
CDirectorySearch* OpenDirSearch(const std::string& pattern, CFindData* fd,
                                CDirIdentity* expected = nullptr);
bool ReadDirSearch(CDirectorySearch* handle, CFindData* fd);
bool CloseDirSearch(CDirectorySearch* handle);

#endif
