// exttarget.h - extraction targets: path validation and the confined
// creation of files, directories and links below the target directory.
#ifndef ZOR_ARCHIVE_EXTTARGET_H
#define ZOR_ARCHIVE_EXTTARGET_H

#include <string>
#include <sys/types.h>

// Makes a stored name a relative path without "." and ".." segments:
// drops a leading drive prefix ("X:"), leading and trailing "/", empty
// and "." segments; ".." removes the segment before it.
void NormalizePath(std::string& path);
// Puts base (backslashes turned into "/") in front of path.
void PrefixPath(std::string& path, const std::string& base);

// An object to extract: the directory it is confined to and its path below
// it. Symbolic links are never followed below root unless follow is set
// (path validation switched off).
struct CTargetPath {
    std::string root;
    std::string rel;
    bool follow = false;
};

// Works out root and relative path for a name of the archive; the name is
// normalised (when validate is set) and the -R directory put in front.
// Returns the path shown in messages.
std::string ResolveTarget(const std::string& name, bool validate, CTargetPath& target);

// Opens (creating missing directories with mode 0755 when create is set)
// the directory that holds the last component; returns its descriptor or -1
// with errno set. last receives the final component.
int OpenTargetParent(const CTargetPath& target, bool create, std::string& last);
// Opens the object itself without following a final symbolic link, as a
// directory when directory is set; -1 with errno set.
int OpenTargetObject(const CTargetPath& target, bool directory);
// Removes the object (never what a link points to).
bool RemoveTarget(const CTargetPath& target);

// The archive being read (device and inode); a file target that is this
// very file is refused instead of truncated. Cleared with valid = false.
void SetExtractionSource(bool valid, dev_t dev, ino_t ino);

#endif
