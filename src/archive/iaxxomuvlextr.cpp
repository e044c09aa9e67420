// Extraction and test of the entries of an old archive.
//
// Targets are reached by walking from a directory descriptor: with path
// validation (the default) the walk starts at the target directory (-R, else
// the working directory), every component is opened with O_NOFOLLOW, and a
// symbolic link met on the way or at the end is an error, so nothing is
// written outside the target directory.  With -xnopvalid the stored name is
// used as it is (absolute names and ".." included), but symbolic links are
// still never followed.
#include "iaxxomuvl.h"
#include "iaxxomuvlint.h"

#include "cslib.h"
#include "filesys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlockSize = 8192;
constexpr int64_t kMaxArchiveSize = 0x7FFFFFFF;
constexpr int kInitLine = 4645;
constexpr int kDecompLine = 4697;

// Closes a descriptor on scope exit.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

// Where an entry lands: the directory that holds it and its last component.
class Target {
public:
  Target(const OldArchiveContext *ctx, const OldEntry *entry) {
    safe_ = !ctx->noPathValidation;
    const char *resolved = entry->resolvedPath ? entry->resolvedPath : entry->name;
    std::string rel;
    if (safe_) {
      root_ = OldBaseDir(ctx);
      rel = entry->name;
    } else if (resolved[0] == '/') {
      root_ = "/";
      rel = resolved + 1;
    } else {
      root_ = ".";
      rel = resolved;
    }
    size_t start = 0;
    while (start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      if (slash > start) parts_.push_back(rel.substr(start, slash - start));
      start = slash + 1;
    }
    if (parts_.empty()) parts_.push_back(".");
    // The target directory (also when -xnopvalid keeps it inside the path).
    struct stat st;
    if (stat(OldBaseDir(ctx), &st) == 0) {
      rootKnown_ = true;
      rootDev_ = st.st_dev;
      rootIno_ = st.st_ino;
    }
  }

  const std::string &Leaf() const { return parts_.back(); }
  int Parent() const { return parent_.Get(); }

  // Opens the directory that holds the entry; with create, missing
  // directories on the way are made with mode 0755.
  bool OpenParent(bool create, int *code, char **message) {
    Fd dir(open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0 && errno == ENOENT && create) {
      if (!MakeRoot(code, message)) return false;
      dir.Reset(open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (dir.Get() < 0) {
      OldSetError(code, message, OLD_ERR_SYSTEM, root_.c_str());
      return false;
    }
    std::string shown = root_;
    for (size_t i = 0; i + 1 < parts_.size(); ++i) {
      const std::string &part = parts_[i];
      if (!shown.empty() && shown.back() != '/') shown += '/';
      shown += part;
      if (safe_ && part == "..") {
        errno = EPERM;
        OldSetError(code, message, OLD_ERR_MKDIR, shown.c_str());
        return false;
      }
      int next = OpenDir(dir.Get(), part.c_str());
      if (next < 0 && errno == ENOENT && create) {
        if (mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
          OldSetError(code, message, OLD_ERR_MKDIR, shown.c_str());
          return false;
        }
        next = OpenDir(dir.Get(), part.c_str());
      }
      if (next < 0) {
        OldSetError(code, message, OLD_ERR_MKDIR, shown.c_str());
        return false;
      }
      dir.Reset(next);
    }
    parent_.Reset(dir.Release());
    return true;
  }

  // Opens a directory below dir as an O_PATH descriptor (no read permission
  // needed); symbolic links are refused, whether or not names were validated.
  int OpenDir(int dir, const char *name) const {
    return openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  }
  // Whether the entry names the target directory itself (".", "a/..").
  bool IsRoot() const {
    struct stat st;
    return rootKnown_ && fstatat(parent_.Get(), Leaf().c_str(), &st, AtFlag()) == 0 &&
           st.st_dev == rootDev_ && st.st_ino == rootIno_;
  }
  int LinkFlag() const { return O_NOFOLLOW; }
  int AtFlag() const { return AT_SYMLINK_NOFOLLOW; }

private:
  // Creates a missing target directory (the user's own path, links and all).
  bool MakeRoot(int *code, char **message) const {
    for (size_t i = 1; i <= root_.size(); ++i) {
      if (i < root_.size() && root_[i] != '/') continue;
      std::string dir = root_.substr(0, i);
      if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        OldSetError(code, message, OLD_ERR_MKDIR, dir.c_str());
        return false;
      }
    }
    return true;
  }

  bool safe_ = true;
  std::string root_;
  std::vector<std::string> parts_;
  Fd parent_;
  bool rootKnown_ = false;
  dev_t rootDev_ = 0;
  ino_t rootIno_ = 0;
};

// Sets times and permission bits of an extracted file.
int SetFileAttributes(const Target &t, const OldEntry *e, int *code, char **message) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = e->mtime;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (utimensat(t.Parent(), t.Leaf().c_str(), ts, t.AtFlag()) != 0) {
    OldSetError(code, message, OLD_ERR_FILE_DATE, e->name);
    return 0;
  }
  if (fchmodat(t.Parent(), t.Leaf().c_str(), e->mode & 0777, t.AtFlag()) != 0) {
    OldSetError(code, message, OLD_ERR_FILE_MODE, e->name);
    return 0;
  }
  return 1;
}

// Times and permission bits of a directory, set after the last entry.
int SetDirectoryAttributes(const OldArchiveContext *ctx, const OldEntry *e, int *code,
                           char **message) {
  Target t(ctx, e);
  if (!t.OpenParent(false, code, message)) {
    OldReplaceError(code, message, OLD_ERR_DIR_DATE, e->name);
    return 0;
  }
  // Through the parent and never through a link: a directory that may be
  // entered but not read is changed as well.
  if (t.IsRoot()) return 1;   // the target directory keeps its mode and time
  Fd dir(t.OpenDir(t.Parent(), t.Leaf().c_str()));
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = e->mtime;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  const char *leaf = t.Leaf().c_str();
  if (dir.Get() < 0 || utimensat(t.Parent(), leaf, ts, t.AtFlag()) != 0) {
    OldSetError(code, message, OLD_ERR_DIR_DATE, e->name);
    return 0;
  }
  if (fchmodat(t.Parent(), leaf, e->mode & 0777, t.AtFlag()) != 0) {
    OldSetError(code, message, OLD_ERR_DIR_MODE, e->name);
    return 0;
  }
  return 1;
}

// Creates or adjusts a directory entry (mode 0700 until the end of the run).
int MakeDirectoryEntry(const OldArchiveContext *ctx, const OldEntry *e, int *code,
                       char **message) {
  Target t(ctx, e);
  if (!t.OpenParent(true, code, message)) return 0;
  Fd dir(t.OpenDir(t.Parent(), t.Leaf().c_str()));
  if (dir.Get() >= 0) {
    if (t.IsRoot()) return 1;
    (void)fchmodat(t.Parent(), t.Leaf().c_str(), 0700, t.AtFlag());
    return 1;
  }
  if (errno == ENOENT && mkdirat(t.Parent(), t.Leaf().c_str(), 0700) == 0) return 1;
  OldSetError(code, message, OLD_ERR_MKDIR, e->name);
  return 0;
}

// Inverts the bytes of a protected archive: every tenth byte counted from the
// first header byte of the entry, pos being the entry offset of buf[0].
void Unprotect(unsigned char *buf, size_t len, uint64_t pos) {
  size_t k = 10 - static_cast<size_t>(pos % 10);
  for (; k < len; k += 10) buf[k] = static_cast<unsigned char>(~buf[k]);
}

// Where the stored data are read: the archive opened by its name again for
// each entry and positioned there, or the stream the caller handed over,
// read once from front to back (position: the bytes read from it so far).
struct Source {
  FILE *stream = nullptr;
  uint64_t position = 0;
};

// Decompresses one entry's stored data from the archive into out (may be
// null for a test), keeping the CRC of the produced bytes.
struct StreamResult {
  uint64_t produced = 0;
  uint64_t crc = 0;
};

int DecompressEntry(const OldArchiveContext *ctx, const OldEntry *e, int64_t offset, Source *src,
                    FILE *out, const char *outName, StreamResult *res, int *code,
                    char **message) {
  const char *archive = ctx->archiveName;
  const bool owned = src->stream == nullptr;
  FILE *in = src->stream;
  int64_t archiveSize = 0;
  if (owned) {
    struct stat st;
    if (stat(archive, &st) != 0) {
      OldSetError(code, message, OLD_ERR_SYSTEM, archive);
      return 0;
    }
    if (st.st_size > kMaxArchiveSize) {
      OldSetError(code, message, OLD_ERR_TOO_LARGE, archive);
      return 0;
    }
    archiveSize = st.st_size;
    in = fopen(archive, "rb");
    if (in == nullptr) {
      OldSetError(code, message, OLD_ERR_SYSTEM, archive);
      return 0;
    }
  } else if (static_cast<uint64_t>(offset) + e->storedSize >
             static_cast<uint64_t>(kMaxArchiveSize)) {
    // The size of a stream is not known; one whose data reach that far is
    // larger than an archive may be.
    OldSetError(code, message, OLD_ERR_TOO_LARGE, archive);
    return 0;
  }
  auto fail = [&](int c, const char *arg) {
    int saved = errno;
    if (owned) fclose(in);
    errno = saved;
    OldSetError(code, message, c, arg);
    return 0;
  };
  // Reads exactly len bytes. A handed-over stream that ends first gives
  // eofCode; the archive opened by name was measured before (code 37) and
  // a short read of it is a failure of the system's.
  auto readIn = [&](void *buf, size_t len, int eofCode) {
    errno = 0;
    size_t n = fread(buf, 1, len, in);
    src->position += n;
    if (n == len) return true;
    if (ferror(in) && errno == 0) errno = EIO;
    fail(owned || ferror(in) ? OLD_ERR_SYSTEM : eofCode, archive);
    return false;
  };

  unsigned char header[CS_HEAD_SIZE];
  errno = 0;
  if (owned) {
    if (fseeko(in, offset, SEEK_SET) != 0) return fail(OLD_ERR_SYSTEM, archive);
  } else {
    // Entries not selected, and what a stream left unread behind its end,
    // are passed over; a stream that ends before the entry is as short as a
    // file that does.
    unsigned char skip[kBlockSize];
    while (src->position < static_cast<uint64_t>(offset)) {
      uint64_t gap = static_cast<uint64_t>(offset) - src->position;
      if (!readIn(skip, gap < sizeof skip ? static_cast<size_t>(gap) : sizeof skip,
                  OLD_ERR_SYSTEM))
        return 0;
    }
  }
  if (e->storedSize < CS_HEAD_SIZE) return fail(OLD_ERR_SYSTEM, archive);
  if (!readIn(header, sizeof header, OLD_ERR_SYSTEM)) return 0;
  if (CsInitDecompr(header, OLD_SOURCE_NAME, kInitLine) != 0)
    return fail(OLD_ERR_DECOMPRESS, archive);

  static unsigned char block[kBlockSize];
  static unsigned char output[kBlockSize];
  uint64_t remaining = e->storedSize - CS_HEAD_SIZE;
  uint64_t pos = CS_HEAD_SIZE;
  size_t blockLen = 0, blockUsed = 0;
  int rc = CS_END_INBUFFER;

  for (;;) {
    bool continueBlock = rc == CS_END_OUTBUFFER || (rc == CS_CALL_AGAIN && blockUsed < blockLen);
    if (!continueBlock) {
      if (owned) {
        int64_t here = ftello(in);
        if (here < 0 || remaining > static_cast<uint64_t>(archiveSize - here))
          return fail(OLD_ERR_CORRUPT, archive);
      }
      if (remaining == 0) return fail(OLD_ERR_DECOMPRESS, archive);  // stream not finished
      blockLen = remaining < kBlockSize ? static_cast<size_t>(remaining) : kBlockSize;
      if (!readIn(block, blockLen, OLD_ERR_CORRUPT)) return 0;
      if (ctx->protection) Unprotect(block, blockLen, pos);
      remaining -= blockLen;
      blockUsed = 0;
    }
    int consumed = 0, produced = 0;
    rc = CsDecompr(block + blockUsed, static_cast<int>(blockLen - blockUsed), output,
                   static_cast<int>(sizeof output), 0, &consumed, &produced, OLD_SOURCE_NAME,
                   kDecompLine);
    if (rc < 0) return fail(OLD_ERR_DECOMPRESS, archive);
    // A call that neither consumed nor produced anything and asks to be
    // called again with the same input would never end.
    if (consumed == 0 && produced == 0 && (rc == CS_END_OUTBUFFER || rc == CS_CALL_AGAIN))
      return fail(OLD_ERR_DECOMPRESS, archive);
    if (consumed < 0 || produced < 0 || static_cast<size_t>(consumed) > blockLen - blockUsed ||
        static_cast<size_t>(produced) > sizeof output)
      return fail(OLD_ERR_DECOMPRESS, archive);
    if (res->produced + static_cast<uint64_t>(produced) > e->origSize)
      return fail(OLD_ERR_DECOMPRESS, archive);  // more data than the directory announces
    if (out != nullptr && produced > 0 &&
        fwrite(output, 1, static_cast<size_t>(produced), out) != static_cast<size_t>(produced)) {
      if (errno == 0) errno = EIO;
      return fail(OLD_ERR_SYSTEM, outName);
    }
    OldCrcUpdate(output, static_cast<size_t>(produced), &res->crc);
    res->produced += static_cast<uint64_t>(produced);
    if (rc == CS_END_OF_STREAM) break;
    blockUsed += static_cast<size_t>(consumed);
    pos += static_cast<uint64_t>(consumed);
  }
  errno = 0;
  if (owned && fclose(in) != 0) {
    OldSetError(code, message, OLD_ERR_SYSTEM, archive);
    return 0;
  }
  return 1;
}

// Opens the extracted file again and compares its checksum.
bool WrittenFileMatches(const Target &t, uint64_t checksum) {
  int fd = openat(t.Parent(), t.Leaf().c_str(), O_RDONLY | O_CLOEXEC | t.LinkFlag());
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    return false;
  }
  bool same = OldFileCrc(f) == checksum && !ferror(f);
  fclose(f);
  return same;
}

// The archive being read, so that an entry naming it is refused instead of
// truncating it before its own data is read.
struct SourceId {
  bool valid = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// One file entry: extraction (write) or test.
int ProcessFile(OldArchiveContext *ctx, const OldEntry *e, int64_t offset, Source *src,
                bool write, const SourceId &source, int *code, char **message) {
  if (ctx->progress) {
    OldProgressInfo info{e->resolvedPath ? e->resolvedPath : e->name, e->origSize,
                         e->storedSize};
    ctx->progress(ctx->userData, &info);
  }
  const char *shown = e->resolvedPath ? e->resolvedPath : e->name;
  Target t(ctx, e);
  FILE *out = nullptr;
  if (write) {
    if (!t.OpenParent(true, code, message)) return 0;
    struct stat here;
    if (source.valid && fstatat(t.Parent(), t.Leaf().c_str(), &here, t.AtFlag()) == 0 &&
        here.st_dev == source.dev && here.st_ino == source.ino) {
      errno = EBUSY;
      OldSetError(code, message, OLD_ERR_OPEN_WRITE, shown);
      return 0;
    }
    // Only a regular file is written: a FIFO or a device of that name is
    // refused without waiting on it.
    int fd = OpenRegularForWriting(t.Parent(), t.Leaf(), O_RDWR);
    if (fd >= 0) {
      out = fdopen(fd, "w+b");
      if (out == nullptr) close(fd);
    }
    if (out == nullptr) {
      OldSetError(code, message, OLD_ERR_OPEN_WRITE, shown);
      return 0;
    }
  }

  StreamResult res;
  if (e->storedSize == 0) {
    if (e->origSize != 0) {
      if (out) fclose(out);
      OldSetError(code, message, OLD_ERR_DECOMPRESS, ctx->archiveName);
      return 0;
    }
  } else {
    // Memory that runs out while the data are unpacked (the decompressor's
    // tables come after the open) leaves no part of the file: the file
    // written here goes again, as the current format's extraction does
    // with a file it could not write whole, when its name still leads to
    // it. Other failures keep what was written, as they always did.
    auto dropOut = [&]() {
      int saved = errno;
      struct stat mine;
      struct stat now;
      bool known = fstat(fileno(out), &mine) == 0;
      fclose(out);
      if (known && fstatat(t.Parent(), t.Leaf().c_str(), &now, t.AtFlag()) == 0 &&
          now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
        unlinkat(t.Parent(), t.Leaf().c_str(), 0);
      errno = saved;
    };
    bool done;
    try {
      done = DecompressEntry(ctx, e, offset, src, out, shown, &res, code, message);
    } catch (...) {
      if (out != nullptr) dropOut();
      throw;
    }
    if (!done) {
      if (out != nullptr && (errno == ENOMEM || (code != nullptr && *code == OLD_ERR_NOMEM)))
        dropOut();
      else if (out != nullptr)
        fclose(out);
      return 0;
    }
  }
  errno = 0;
  if (out != nullptr && fclose(out) != 0) {
    OldSetError(code, message, OLD_ERR_SYSTEM, shown);
    return 0;
  }
  if (res.produced != e->origSize) {
    OldSetError(code, message, OLD_ERR_DECOMPRESS, ctx->archiveName);
    return 0;
  }

  if (e->checksum != 0 && e->checksum != res.crc) {
    // An extraction reads the written file again; only a file that is
    // readable and has the stored checksum passes.
    if (!write || !WrittenFileMatches(t, e->checksum)) {
      OldSetError(code, message, OLD_ERR_CHECKSUM, e->name);
      return 0;
    }
  }
  if (write && !SetFileAttributes(t, e, code, message)) return 0;
  ++OldExtractedCount;
  return 1;
}

}  // namespace

extern "C" int OldExtractEntries(OldArchiveContext *ctx, int *code, char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    OldSetError(code, message, OLD_OK, nullptr);
    if (ctx == nullptr || ctx->archiveName == nullptr) {
      OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
      return 0;
    }
    if (ctx->command != 'x' && ctx->command != 'd') return 1;
    bool write = ctx->command == 'x';
    SourceId source;
    struct stat st;
    if (write && stat(ctx->archiveName, &st) == 0) {
      source.valid = true;
      source.dev = st.st_dev;
      source.ino = st.st_ino;
    }

    // A handed-over stream stands where the directory reader left it.
    Source src;
    src.stream = ctx->source;
    src.position = static_cast<uint64_t>(ctx->dataStart);
    int64_t offset = ctx->dataStart;
    for (const OldEntry *e = ctx->entryList; e; e = e->next) {
      int64_t entryOffset = offset;
      offset += static_cast<int64_t>(e->storedSize);
      if (ctx->includeList != nullptr && !OldIncludeMatch(ctx->includeList, e->resolvedPath))
        continue;
      if (ctx->verbose) printf("%c %s\n", ctx->command, e->name);
      if (e->mode & 0x4000) {
        if (write && !MakeDirectoryEntry(ctx, e, code, message)) return 0;
        continue;
      }
      if (!ProcessFile(ctx, e, entryOffset, &src, write, source, code, message)) return 0;
    }

    if (write) {
      for (const OldEntry *e = ctx->entryList; e; e = e->next) {
        if (!(e->mode & 0x4000)) continue;
        if (ctx->includeList != nullptr && !OldIncludeMatch(ctx->includeList, e->resolvedPath))
          continue;
        if (!SetDirectoryAttributes(ctx, e, code, message)) return 0;
      }
    }
    return 1;
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}
