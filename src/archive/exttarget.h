// exttarget.h - extraction targets: path validation and the confined
// creation of files, directories and links below the target directory.
#ifndef ZOR_ARCHIVE_EXTTARGET_H
#define ZOR_ARCHIVE_EXTTARGET_H

#include <string>
#include <cstdint>
#include <sys/types.h>

#include "except.h"

// A file to extract over that another program holds a lock on (another
// extraction writing it, a database): that file is not written and the run
// goes on with the next entry. Exit code 28, with the system text and the
// words that say who holds the file locked: another program (" (process
// PID)" when the lock names one; holder 0 when it does not), or the
// process that started this run (or this one itself), named.
class CTargetLockedExcept : public CExcept {
public:
    CTargetLockedExcept(const std::string& text, pid_t holder);
};

// Makes a stored name a relative path without "." and ".." segments:
// drops a leading drive prefix ("X:"), leading and trailing "/", empty
// and "." segments; ".." removes the segment before it.
void NormalizePath(std::string& path);
// Puts base (backslashes turned into "/") in front of path.
void PrefixPath(std::string& path, const std::string& base);

// An object to extract: the directory it is confined to and its path below
// it. Symbolic links below root are never followed, whether or not the
// names were validated.
struct CTargetPath {
    std::string root;
    std::string rel;
    bool isRoot = false;   // the entry named the target directory itself
};

// Works out root and relative path for a name of the archive; the name is
// normalised (when validate is set) and the -R directory put in front.
// Returns the path shown in messages.
std::string ResolveTarget(const std::string& name, bool validate, CTargetPath& target);

// Opens (creating missing directories with mode 0755 when create is set)
// the directory that holds the last component; returns an O_PATH descriptor
// or -1 with errno set. last receives the final component. The descriptor
// belongs to the extraction walk: it stays valid until the next call of
// these functions and is not closed by the caller.
int OpenTargetParent(const CTargetPath& target, bool create, std::string& last);
// The errno values of the two steps of FinishTargetDirectory (0: applied,
// or not tried).
struct CTargetDirectoryResult {
    int timeError = 0;
    int modeError = 0;
};
// Sets the time and, with setMode, the permission bits of an extracted
// directory without following a link. After a failed time step the mode is
// tried only with modeAfterTime.
CTargetDirectoryResult FinishTargetDirectory(const CTargetPath& target, int64_t mtime,
                                             bool setMode, uint32_t mode, bool modeAfterTime);
// Removes the object (never what a link points to).
bool RemoveTarget(const CTargetPath& target);
// Closes the directory descriptors the extraction walk keeps.
void ReleaseTargetWalk();

// The archive being read (device and inode); a file target that is this
// very file is refused instead of truncated. Cleared with valid = false.
void SetExtractionSource(bool valid, dev_t dev, ino_t ino);

#endif
