// filesys.h - file-system layer of the archive tool.
#ifndef ZOR_ARCHIVE_FILESYS_H
#define ZOR_ARCHIVE_FILESYS_H

#include <cstdint>
#include <string>
#include <dirent.h>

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

CDirectorySearch* OpenDirSearch(const std::string& pattern, CFindData* fd);
bool ReadDirSearch(CDirectorySearch* handle, CFindData* fd);
bool CloseDirSearch(CDirectorySearch* handle);

#endif
