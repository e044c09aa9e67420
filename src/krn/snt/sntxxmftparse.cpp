/* Manifest module: the parser of manifest texts and its check pass over
 * the local files, the comparison of two manifests, external manifest
 * files, and the name index of a manifest body. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/openat2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rscpapi.h"
#include "zorstr.h"

namespace {

const char kMagic[] = "ZOR-MANIFEST";
const size_t kMagicLen = sizeof kMagic - 1;
const size_t kSigHashMax = 71;
/* The longest name an archive entry holds (4,352 bytes with its terminator). */
const size_t kLongestName = 4351;

enum ParseState : int32_t {
  kMagicLine = 0,
  kValue = 1,
  kLineStart = 2,
  kKey = 3,
  kBody = 4,
  kBodyEnd = 5,
  kRejected = 6,
};

/* The answer when the way to a local file leaves the working folder
 * through a link (the system's own answer to RESOLVE_BENEATH). */
const int kOutside = EXDEV;

/* Set once the system turned openat2 down as unknown. */
std::atomic<bool> noOpenat2{false};

/* Where an absolute link target lies below the working folder: what
 * follows the working folder's path in it (*rest); false when it lies
 * elsewhere (by its text: "/work/x/../y" counts as below "/work/x", and
 * its ".." is then walked below it). */
bool belowWorkingFolder(const char* target, std::string* rest)
{
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/')
    return false;
  size_t len = strlen(cwd);
  if (len == 1) {
    *rest = target;
    return true;
  }
  if (strncmp(target, cwd, len) != 0 || (target[len] != '/' && target[len] != '\0'))
    return false;
  *rest = target + len;
  return true;
}

/* openat2 (path, flags, RESOLVE_BENEATH) relative to the working folder,
 * built from single steps: each component is opened on its own without
 * following it, a link is read and its target walked in its place, at
 * most 40 links. A ".." above the working folder answers kOutside, and so
 * does an absolute link, unless it names a place below the working folder
 * (which the system's RESOLVE_BENEATH refuses as well): a link to "/run"
 * in a check run from "/" stays below it. */
int openBeneathByStep(const char* path, int flags)
{
  if (*path == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (*path == '/') {
    errno = kOutside;
    return -1;
  }
  std::vector<std::string> todo;   /* the components still to walk, the next last */
  size_t named = 0;                /* those of them that are not "" or "." */
  auto trivial = [](const std::string& c) { return c.empty() || c == "."; };
  auto push = [&](const char* p) {
    std::vector<std::string> parts;
    for (const char* c = p;;) {
      const char* slash = strchr(c, '/');
      parts.emplace_back(c, slash == nullptr ? strlen(c) : (size_t)(slash - c));
      if (!trivial(parts.back()))
        ++named;
      if (slash == nullptr)
        break;
      c = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  /* The folder reached so far (AT_FDCWD: the working folder itself) and
   * how deep below the working folder it lies; ".." opens the folder's
   * parent as the system does. */
  int cur = AT_FDCWD;
  size_t depth = 0;
  auto enter = [&cur](int fd) {
    if (cur != AT_FDCWD)
      close(cur);
    cur = fd;
  };
  auto fail = [&enter](int err) {
    enter(AT_FDCWD);
    errno = err;
    return -1;
  };
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (trivial(c))
      continue;
    --named;
    if (c == "..") {
      if (depth == 0)
        return fail(kOutside);
      int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0)
        return fail(errno);
      enter(depth == 1 ? (close(up), AT_FDCWD) : up);
      --depth;
      continue;
    }
    int fd = openat(cur, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      int err = errno;
      if (fd >= 0)
        close(fd);
      return fail(err);
    }
    /* The last name; behind it only "" and "." (it must be a folder then,
     * and a link to one is followed). */
    bool last = named == 0;
    bool folder = (flags & O_DIRECTORY) != 0 || !todo.empty();
    if (S_ISLNK(st.st_mode) && (!last || !todo.empty() || (flags & O_NOFOLLOW) == 0)) {
      char target[PATH_MAX + 1];
      ssize_t n = readlinkat(fd, "", target, PATH_MAX);
      int err = errno;
      close(fd);
      if (n < 0)
        return fail(err);
      if (++links > 40)
        return fail(ELOOP);
      if (n == 0)
        return fail(ENOENT);
      target[n] = '\0';
      if (target[0] == '/') {
        std::string rest;
        if (!belowWorkingFolder(target, &rest))
          return fail(kOutside);
        enter(AT_FDCWD);
        depth = 0;
        push(rest.c_str());
        continue;
      }
      push(target);
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ENOTDIR);
      }
      enter(fd);
      ++depth;
      continue;
    }
    if (folder && !S_ISDIR(st.st_mode)) {
      close(fd);
      return fail(ENOTDIR);
    }
    if ((flags & O_PATH) != 0) {
      enter(AT_FDCWD);
      return fd;
    }
    close(fd);
    /* Not a link a moment ago: one now is refused (ELOOP). */
    fd = openat(cur, c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
      return fail(errno);
    enter(AT_FDCWD);
    return fd;
  }
  /* The path ends in a folder ("", "." or ".."). */
  int fd = openat(cur, ".", flags | O_CLOEXEC);
  if (fd < 0)
    return fail(errno);
  enter(AT_FDCWD);
  return fd;
}

/* Opens path below the working folder, never through a link that leads
 * outside it (an absolute link to a place outside it, or ".." climbing
 * above it): those answer kOutside. Links that stay below it are followed
 * (the last component's unless flags hold O_NOFOLLOW). The system refuses
 * every absolute link under RESOLVE_BENEATH: a path it refuses is walked
 * again step by step, which follows an absolute link into the working
 * folder. So is a path the system takes as too long in one call (PATH_MAX
 * bytes and more; an extraction writes names longer than that): the walk
 * opens one component at a time, and a single component too long for a
 * folder gets the system's answer there. */
int openBeneath(const char* path, int flags)
{
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH;
    /* EAGAIN: a rename or mount raced the walk; the system asks to try again. */
    for (int tries = 0;; ++tries) {
      long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
      if (fd >= 0)
        return (int)fd;
      if ((errno == EAGAIN || errno == EINTR) && tries < 16)
        continue;
      if (errno == kOutside || errno == ENAMETOOLONG)
        break;
      if (errno != ENOSYS)
        return -1;
      noOpenat2.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return openBeneathByStep(path, flags);
}

/* stat (follow) or lstat of a path below the working folder, through
 * openBeneath. */
int statBeneath(const std::string& path, struct stat* st, bool follow)
{
  int fd = openBeneath(path.c_str(), O_PATH | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0)
    return -1;
  int rc = fstat(fd, st);
  int err = errno;
  close(fd);
  errno = err;
  return rc;
}

/* A descriptor open for reading that must be a regular file; other kinds
 * of files are refused with EISDIR (directories) or EINVAL (devices,
 * pipes, sockets), and the descriptor closed. */
int regularOnly(int fd)
{
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    /* The cause named is why it cannot be read as a file here: a pipe or
     * socket was opened but can be read only once, without seeking. */
    errno = S_ISDIR(st.st_mode) ? EISDIR : (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? ESPIPE : EINVAL;
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

/* Opens a regular file for reading (see regularOnly). */
int openRegular(const char* path)
{
  return regularOnly(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

/* The local name of a listed file: the manifest holds names in UTF-8, the
 * files on disk have them in the process code page (the name an extraction
 * gives them, with the same substitutes for characters the code page
 * lacks). */
std::string localName(const SMF_ENTRY& e)
{
  std::string local(4 * (size_t)e.name_len + 4, '\0');
  int length = 0;
  if (Utf8nToUcn(local.data(), (int)local.size(), &length, e.name, (int)e.name_len) != 0)
    return std::string(e.name, e.name_len);
  local.resize((size_t)length);
  return local;
}

/* The path an extraction writes a name to, below the folder it extracts
 * into, with its default path check: a drive prefix ("X:") goes, and so do
 * empty and "." components (a leading "/" among them); ".." takes the
 * component before it away, and nothing at the top. Only a slash divides
 * components: a backslash stays inside the name, as the extraction keeps
 * it. Empty when nothing is left (the extraction writes no file then). */
std::string extractedPath(const std::string& name)
{
  size_t start = name.size() >= 2 && name[1] == ':' && isalpha((unsigned char)name[0]) ? 2 : 0;
  std::string out;
  std::vector<size_t> ends;   /* where each kept component begins in out */
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos)
      slash = name.size();
    size_t len = slash - start;
    if (len == 2 && name[start] == '.' && name[start + 1] == '.') {
      if (!ends.empty()) {
        out.resize(ends.back() == 0 ? 0 : ends.back() - 1);
        ends.pop_back();
      }
    } else if (len != 0 && !(len == 1 && name[start] == '.')) {
      if (!out.empty())
        out += '/';
      ends.push_back(out.size());
      out.append(name, start, len);
    }
    start = slash + 1;
  }
  return out;
}

/* A folder the walk over the disk could not list, and the system's reason. */
struct Unlisted {
  std::string folder;
  int err = 0;
};

/* The other spellings of a listed name on disk. The manifest writer turns
 * a backslash of an archive name into a slash, while the extraction keeps
 * it inside the file name: "d/back/slash" is the file "slash" in "d/back"
 * or the file "back\slash" in "d", and so on for every slash. Each
 * spelling is read where the extraction puts it (extractedPath): a
 * component that stands alone may be "", "." or "..", one joined with
 * others by backslashes is a name like any other. The walk over the disk
 * steps into the directory of each component and, at each level, also
 * tries the names of that directory that hold a backslash: a directory
 * that can be listed is read once per check pass and its names with a
 * backslash are kept in a hashed set, so a lookup costs the same however
 * many there are; in a directory that can be searched but not listed the
 * candidate names are looked up one by one. A directory that can be
 * neither, at a level where a spelling could stand (not the level of the
 * last component), may hide one: the first the walk of a name meets is
 * kept for the caller to report.
 *
 * The walk covers every spelling there is: a spelling goes on only below
 * a folder that is there (or past the ".." that takes a missing one away
 * again), and a folder reached again at the same part of the name is not
 * walked twice, so the work follows the folders on disk that spell the
 * name, never the number of spellings it could have. Everything is looked
 * at below the working folder only (openBeneath): the first folder or
 * file whose way leads out of it through a link is kept for the caller to
 * report. */
class LocalNames {
public:
  /* The files, not directories, that spell path with at least one of its
   * slashes as a backslash, where the extraction puts them, in the order
   * of the walk, each once and none the file as written (asWritten). A
   * spelling the system cannot look at is none. */
  std::vector<std::string> spellings(const std::string& path, const std::string& asWritten)
  {
    parts_.clear();
    size_t from = path.size() >= 2 && path[1] == ':' && isalpha((unsigned char)path[0]) ? 2 : 0;
    for (;;) {
      size_t slash = path.find('/', from);
      parts_.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
      if (slash == std::string::npos)
        break;
      from = slash + 1;
    }
    /* popAt_[p]: the ".." that takes away a component ending at part p
     * again when every later part stands alone (none: no such part): the
     * first part behind p where the depth the parts build falls below
     * the depth behind p. */
    size_t n = parts_.size();
    std::vector<long> depth(n + 1, 0);
    for (size_t m = 0; m < n; ++m)
      depth[m + 1] = depth[m] + (parts_[m] == ".." ? -1 : parts_[m].empty() || parts_[m] == "." ? 0 : 1);
    std::vector<size_t> dropTo(2 * n + 3, kNone);   /* by depth + n + 1 */
    popAt_.assign(n, kNone);
    for (size_t m = n; m-- > 0;) {
      popAt_[m] = dropTo[(size_t)(depth[m + 1] - 1 + (long)n + 1)];
      if (parts_[m] == "..")
        dropTo[(size_t)(depth[m + 1] + (long)n + 1)] = m;
    }
    asWritten_ = &asWritten;
    found_.clear();
    seen_.clear();
    visited_.clear();
    unlisted_ = Unlisted();
    outside_.clear();
    walk();
    return found_;
  }

  /* The first folder the last walk could neither list nor search (err 0:
   * none). */
  const Unlisted& unlisted() const { return unlisted_; }

  /* The first folder or file of the last walk whose way leaves the
   * working folder through a link (empty: none), and whether it is a
   * folder. */
  const std::string& outside() const { return outside_; }
  bool outsideIsFolder() const { return outsideIsFolder_; }

private:
  static constexpr size_t kNone = (size_t)-1;

  static std::string joined(const std::vector<std::string>& segs)
  {
    std::string p;
    for (const std::string& s : segs) {
      if (!p.empty())
        p += '/';
      p += s;
    }
    return p;
  }

  /* A folder of the walk whose names with a backslash may join the part
   * walked there (part) with the following ones: it waits until the walk
   * below the part as a component of its own has ended. base: the
   * components collected before the part; dir: their folder, "" or ending
   * in '/'; name: the part and the parts joined to it so far, the last of
   * them j. */
  struct Dir;
  struct Joins {
    std::vector<std::string> base;
    std::string dir;
    Dir* here = nullptr;
    size_t j = 0;
    std::string name;
  };

  /* Walks every spelling of parts_ in the order of a walk that goes below
   * each part standing alone first, then below each joined name the
   * folder holds. segs: the components collected so far, where the
   * extraction would have them; at, the next part of the name; joined, a
   * backslash stands in place of a slash so far (each spelling builds its
   * own pattern of slashes and backslashes). What waits is kept on a stack
   * of its own, not the call stack: a name from the manifest may have any
   * number of parts. */
  void walk()
  {
    std::vector<std::string> segs;
    std::vector<Joins> waiting;
    size_t at = 0;
    bool joined = false;
    for (;;) {
      if (at == kNone) {
        if (waiting.empty())
          return;
        Joins& w = waiting.back();
        if (!joinNext(w)) {
          waiting.pop_back();
          continue;
        }
        segs = w.base;
        segs.push_back(w.name);
        at = w.j + 1;
        joined = true;
      }
      at = step(segs, at, joined, waiting);
    }
  }

  /* Walks part i: the part to walk next (kNone: the spelling ends here). */
  size_t step(std::vector<std::string>& segs, size_t i, bool joined, std::vector<Joins>& waiting)
  {
    if (i == parts_.size()) {
      if (joined && !segs.empty())
        take(LocalNames::joined(segs));
      return kNone;
    }
    std::string dir = LocalNames::joined(segs);
    /* The same folder at the same part: what follows is the same. */
    std::string state = std::to_string(i);
    state += joined ? 'j' : 'w';
    state += dir;
    if (!visited_.insert(std::move(state)).second)
      return kNone;
    if (!dir.empty())
      dir += '/';
    Dir& here = directory(dir);
    if (here.outside) {
      leadsOutside(dir.substr(0, dir.size() - 1), true);
      return kNone;
    }
    if (!here.exists) {
      /* Nothing is below a folder that is not there (the last component,
       * made of parts up to i - 1; the folders before it are there), so
       * every part up to the ".." that takes it away again stands alone. */
      size_t back = segs.empty() ? kNone : popAt_[i - 1];
      if (back == kNone)
        return kNone;
      segs.pop_back();
      return back + 1;
    }
    /* The same part joined with the following ones by backslashes: only a
     * directory that is there and not the last part's can hold one. */
    const std::string& part = parts_[i];
    if (i + 1 < parts_.size() && (here.listErr != 0 || !here.backslashNames.empty())) {
      Joins w;
      w.base = segs;
      w.dir = std::move(dir);
      w.here = &here;
      w.j = i;
      w.name = part;
      waiting.push_back(std::move(w));
    }
    if (part == "..") {
      if (!segs.empty())
        segs.pop_back();
    } else if (!part.empty() && part != ".") {
      segs.push_back(part);
    }
    return i + 1;
  }

  /* Joins the next part to the waiting name: true when the folder holds
   * the name so joined (the walk goes on below it), false when it can
   * hold no further one. */
  bool joinNext(Joins& s)
  {
    Dir& here = *s.here;
    const std::string& dir = s.dir;
    while (++s.j < parts_.size()) {
      s.name += '\\';
      s.name += parts_[s.j];
      if (s.name.size() > NAME_MAX)
        break;   /* no folder holds a longer name */
      bool there;
      if (here.listErr == 0) {
        there = here.backslashNames.count(s.name) != 0;
      } else {
        if (here.searchErr != 0)
          break;
        struct stat st;
        there = statBeneath(dir + s.name, &st, false) == 0;
        if (!there && errno == kOutside) {
          leadsOutside(dir.substr(0, dir.size() - 1), true);
          break;
        }
        if (!there && errno == EACCES) {
          /* Neither listed nor searched: it may hide a spelling. */
          here.searchErr = errno;
          if (unlisted_.err == 0) {
            unlisted_.folder = dir.empty() ? std::string(".") : dir.substr(0, dir.size() - 1);
            unlisted_.err = here.listErr;
          }
          break;
        }
      }
      if (there)
        return true;
    }
    return false;
  }

  /* A name the directory holds: a file of the name when the system can
   * look at it and it is not a directory. */
  void take(const std::string& path)
  {
    struct stat st;
    if (path == *asWritten_)
      return;
    if (statBeneath(path, &st, true) != 0) {
      if (errno == kOutside)
        leadsOutside(path, false);
      return;
    }
    if (S_ISDIR(st.st_mode))
      return;
    if (seen_.insert(path).second)
      found_.push_back(path);
  }

  struct Dir {
    bool exists = false;
    int listErr = 0;                                   /* why it cannot be listed */
    int searchErr = 0;                                 /* why it cannot be searched either */
    bool outside = false;                              /* its way leaves the working folder */
    std::unordered_set<std::string> backslashNames;   /* none when it cannot be listed */
  };

  /* What the walk needs of a directory (the working directory for ""),
   * looked up once per check pass. The map's elements stay where they are
   * while it grows. */
  Dir& directory(const std::string& dir)
  {
    auto it = dirs_.find(dir);
    if (it != dirs_.end())
      return it->second;
    Dir& d = dirs_[dir];
    std::string path = dir.empty() ? std::string(".") : dir;
    struct stat st;
    if (statBeneath(path, &st, true) == 0) {
      d.exists = S_ISDIR(st.st_mode);
    } else if (errno == kOutside) {
      d.outside = true;
    }
    if (d.exists) {
      int fd = openBeneath(path.c_str(), O_RDONLY | O_DIRECTORY);
      DIR* h = fd >= 0 ? fdopendir(fd) : nullptr;
      if (h != nullptr) {
        while (struct dirent* de = readdir(h))
          if (strchr(de->d_name, '\\') != nullptr)
            d.backslashNames.insert(de->d_name);
        closedir(h);
      } else {
        d.listErr = errno;
        if (fd >= 0)
          close(fd);
      }
    }
    return d;
  }

  void leadsOutside(const std::string& path, bool folder)
  {
    if (outside_.empty()) {
      outside_ = path;
      outsideIsFolder_ = folder;
    }
  }

  std::vector<std::string> parts_;
  std::vector<size_t> popAt_;
  const std::string* asWritten_ = nullptr;
  std::vector<std::string> found_;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> visited_;   /* part, way and folder of each step walked */
  Unlisted unlisted_;
  std::string outside_;
  bool outsideIsFolder_ = false;
  std::unordered_map<std::string, Dir> dirs_;
};

/* The digest of a local file below the working folder with the context's
 * file-hash algorithm: SMF_OK; SMF_EFILENOTFOUND with the system error in
 * *err when it cannot be opened as a regular file there (kOutside: its way
 * leaves the working folder through a link); SMF_EDIGESTLIB. */
SMF digestLocal(SMF_CTX* ctx, const std::string& path, unsigned char* digest, int* err)
{
  int fd = memchr(path.data(), 0, path.size()) != nullptr
               ? (errno = ENOENT, -1)
               : regularOnly(openBeneath(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd < 0) {
    *err = errno;
    return SMF_EFILENOTFOUND;
  }
  HA_CTX hash;
  if (haInit(&hash, (HA_ALGID)ctx->file_hash_alg) != 0) {
    close(fd);
    return SMF_EDIGESTLIB;
  }
  unsigned char buf[65536];
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    haUpdate(&hash, buf, (size_t)got);
  }
  close(fd);
  if (haFinal(&hash) != 0)
    return SMF_EDIGESTLIB;
  memcpy(digest, hash.digest, HA_MAX_DIGEST);
  return SMF_OK;
}

/* The digest a body line lists, or false when it cannot be decoded. */
bool lineDigest(const SMF_CTX* ctx, const SMF_ENTRY& e, unsigned char* digest)
{
  size_t dl = (size_t)ctx->digest_len;
  return dl <= HA_MAX_DIGEST && ManifestHexToBytes(e.hex_digest, e.hex_digest_len, digest, dl) == 0;
}

/* A local file or folder whose way leaves the working folder through a
 * link is not read there. */
SMF leadsOutside(SMF_CTX* ctx, const std::string& path, bool folder)
{
  int n = (int)path.size();
  smfIRecordf(ctx, __LINE__, "Local %s >%*.*s< is reached through a link that leads outside the working folder",
              folder ? "Folder" : "File", n, n, path.data());
  return SMF_EFILENOTFOUND;
}

SMF notFound(SMF_CTX* ctx, const std::string& path, int err)
{
  if (err == kOutside)
    return leadsOutside(ctx, path, false);
  int n = (int)path.size();
  smfIRecordf(ctx, __LINE__, "Local File >%*.*s< was not found. System error code %d. %s", n, n, path.data(), err,
              strerror(err));
  return SMF_EFILENOTFOUND;
}

SMF digestDiffers(SMF_CTX* ctx, const std::string& path)
{
  int n = (int)path.size();
  smfIRecordf(ctx, __LINE__, "Local File >%*.*s< digest is different to manifest", n, n, path.data());
  ctx->smf_rc = SMF_EDIGEST;
  ctx->severity = SMF_SEVERITY_ERROR;
  return SMF_EDIGEST;
}

/* A folder that may hide a file of the name cannot be listed. */
SMF folderNotListed(SMF_CTX* ctx, const Unlisted& u, const std::string& name)
{
  int f = (int)u.folder.size(), n = (int)name.size();
  smfIRecordf(ctx, __LINE__,
              "Local Folder >%*.*s< could not be listed to look for the files of >%*.*s<. System error code %d. %s", f,
              f, u.folder.data(), n, n, name.data(), u.err, strerror(u.err));
  return SMF_EFILENOTFOUND;
}

/* Check pass: digests one local file and compares it with a line. */
SMF checkFile(SMF_CTX* ctx, const SMF_ENTRY& e, const std::string& path, const std::string& listed)
{
  unsigned char local[HA_MAX_DIGEST];
  int err = 0;
  SMF rc = digestLocal(ctx, path, local, &err);
  if (rc == SMF_EFILENOTFOUND)
    return notFound(ctx, listed, err);
  if (rc != SMF_OK)
    return rc;
  unsigned char stored[HA_MAX_DIGEST];
  if (!lineDigest(ctx, e, stored) || memcmp(stored, local, (size_t)ctx->digest_len) != 0)
    return digestDiffers(ctx, listed);
  return SMF_OK;
}

/* The lines of one name (lineAt(0) .. lineAt(count - 1), in body order)
 * against its local files. The manifest writes every backslash as a slash,
 * so the lines of a name cannot tell versions of one file (appends) from
 * files of several spellings; one rule serves the file as written and every
 * spelling alike, and passes every disk an extraction of some archive
 * with this manifest can leave:
 * - the files of the name are the file as written (one the system cannot
 *   look at counts, with its reason) and the spellings on disk the system
 *   can look at;
 * - each file answers for the last line with its digest that no file
 *   before it took (its latest version);
 * - every line answered: the name passes (a file left without a line is a
 *   stray and changes nothing);
 * - otherwise the lines left over are earlier versions when the name's last
 *   line is answered, every file has a line and no folder on the way that
 *   could hold a spelling was closed to both listing and search.
 * A failure names the first file without a line (digest is different, or
 * the reason it cannot be read), else the folder that could not be listed,
 * else the name: its file as written holds another version, or the reason
 * it is not there. */
template <class LineAt>
SMF matchLines(SMF_CTX* ctx, size_t count, LineAt lineAt, const std::string& asWritten,
               const std::string& listed, int writtenErr, const std::vector<std::string>& spellings,
               const Unlisted& unlisted)
{
  size_t dl = (size_t)ctx->digest_len;
  /* The lines in body order, grouped by digest. */
  std::unordered_map<std::string, std::vector<size_t>> byDigest;
  int32_t savedCount = ctx->entry_count;
  for (size_t l = 0; l < count; ++l) {
    uint64_t pos = lineAt(l);
    SMF_ENTRY e;
    unsigned char d[HA_MAX_DIGEST];
    if (ManifestReadBodyLine(ctx, &pos, &e) == 0 && lineDigest(ctx, e, d))
      byDigest[std::string((const char*)d, dl)].push_back(l);
  }
  ctx->entry_count = savedCount;
  struct Candidate {
    const std::string* path;
    SMF rc;
    int err;
    size_t line;   /* the line it answers for, or none */
  };
  const size_t none = (size_t)-1;
  std::vector<Candidate> candidates;
  if (writtenErr == 0)
    candidates.push_back({&asWritten, SMF_OK, 0, none});
  else if (writtenErr != ENOENT && writtenErr != ENOTDIR && writtenErr != EISDIR)
    candidates.push_back({&asWritten, SMF_EFILENOTFOUND, writtenErr, none});   /* there may be one */
  for (const std::string& s : spellings)
    candidates.push_back({&s, SMF_OK, 0, none});
  std::vector<bool> taken(count, false);
  size_t takenCount = 0;
  for (Candidate& k : candidates) {
    if (k.rc != SMF_OK)
      continue;
    unsigned char d[HA_MAX_DIGEST];
    k.rc = digestLocal(ctx, *k.path, d, &k.err);
    if (k.rc == SMF_EDIGESTLIB)
      return SMF_EDIGESTLIB;
    if (k.rc != SMF_OK || dl > HA_MAX_DIGEST)
      continue;
    auto it = byDigest.find(std::string((const char*)d, dl));
    if (it == byDigest.end() || it->second.empty())
      continue;
    k.line = it->second.back();   /* the latest line of its digest left */
    it->second.pop_back();
    taken[k.line] = true;
    ++takenCount;
  }
  if (takenCount == count)
    return SMF_OK;
  const Candidate* spare = nullptr;
  for (const Candidate& k : candidates)
    if (k.line == none) {
      spare = &k;
      break;
    }
  if (taken[count - 1] && spare == nullptr && unlisted.err == 0)
    return SMF_OK;   /* the lines left over are earlier versions */
  if (spare != nullptr) {
    /* The file as written is named as the manifest lists it; another
     * spelling by the name it has here. */
    const std::string& shown = spare->path == &asWritten ? listed : *spare->path;
    return spare->rc == SMF_EFILENOTFOUND ? notFound(ctx, shown, spare->err) : digestDiffers(ctx, shown);
  }
  if (unlisted.err != 0)
    return folderNotListed(ctx, unlisted, listed);
  if (writtenErr == 0)
    return digestDiffers(ctx, listed);
  return notFound(ctx, listed, writtenErr);
}

/* Check pass for the line at lineStart. A name listed more than once is
 * checked as a whole at its last line (the lines of a name stand in the
 * index in body order); a name listed once whose file as written exists is
 * checked as written, other spellings beside it change nothing. Every file
 * is read where the extraction puts it (extractedPath), below the working
 * directory, never through a link that leads out of it: a name whose file
 * as written, or a spelling or folder of which, lies that way fails. */
SMF checkName(SMF_CTX* ctx, const SmfIndex& index, const SMF_ENTRY& e, uint64_t lineStart, LocalNames& names)
{
  std::pair<size_t, size_t> lines = index.range(std::string_view(e.name, e.name_len));
  size_t first = lines.first, end = lines.second;
  if (first < end && index.items[end - 1].line > lineStart)
    return SMF_OK;
  if (first >= end || index.items[end - 1].line != lineStart)
    first = end = 0;   /* a line the index does not hold stands on its own */
  size_t count = std::max<size_t>(end - first, 1);
  std::string name = localName(e);
  bool plain = memchr(name.data(), 0, name.size()) == nullptr;
  /* The file as written; a name of which nothing is left (the extraction
   * writes no file for it) is named as listed. */
  std::string local = plain ? extractedPath(name) : std::string();
  const std::string& path = local.empty() ? name : local;
  /* The file as written: 0 when it is there, else the system's reason. */
  int writtenErr = ENOENT;
  struct stat st;
  if (!local.empty())
    writtenErr = statBeneath(local, &st, true) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  /* Whatever the lines, a way out of the working folder is never taken. */
  if (writtenErr == kOutside)
    return leadsOutside(ctx, path, false);
  /* A file is named in messages as the manifest lists it, in the local
   * code page (an absolute name stays absolute, whatever the working
   * folder). */
  const std::string& listed = name;
  if (count == 1 && writtenErr == 0)
    return checkFile(ctx, e, path, listed);
  /* The spellings of every name an archive entry can hold are looked for
   * (the walk opens one component at a time where a path is longer than
   * the system takes in one call); a longer name is none an extraction
   * wrote, and has no other spelling. */
  std::vector<std::string> spellings;
  Unlisted unlisted;
  if (plain && name.find('/') != std::string::npos && name.size() <= kLongestName) {
    spellings = names.spellings(name, local);
    unlisted = names.unlisted();
    if (!names.outside().empty())
      return leadsOutside(ctx, names.outside(), names.outsideIsFolder());
  }
  if (end == 0)
    return matchLines(ctx, 1, [&](size_t) { return lineStart; }, path, listed, writtenErr, spellings, unlisted);
  return matchLines(
      ctx, count, [&](size_t l) { return index.items[first + l].line; }, path, listed, writtenErr, spellings,
      unlisted);
}

/* Header value of "Signature": format and signature-hash name. */
void takeSignatureValue(SMF_CTX* ctx, const char* v, size_t len)
{
  const char* format = nullptr;
  if (len >= 12 && memcmp(v, "PKCS7-TSTAMP", 12) == 0)
    format = "PKCS7-TSTAMP";
  else if (len >= 5 && memcmp(v, "PKCS7", 5) == 0)
    format = "PKCS7";
  if (format != nullptr) {
    char* copy = strdup(format);
    if (copy != nullptr) {
      free(ctx->signature_format);
      ctx->signature_format = copy;
    }
  }
  const char* comma = len >= 2 ? (const char*)memchr(v + 1, ',', len - 1) : nullptr;
  char* name = nullptr;
  if (comma != nullptr) {
    size_t nl = (size_t)(v + len - comma - 1);
    if (nl > kSigHashMax)
      nl = kSigHashMax;   /* held in a field of 71 characters */
    name = strndup(comma + 1, nl);
  } else if (len > 0) {
    const char* canonical = haAlgIdToName((HA_ALGID)ctx->file_hash_alg);
    if (canonical != nullptr)
      name = strdup(canonical);
  } else {
    return;
  }
  if (name != nullptr || comma != nullptr || len > 0) {
    free(ctx->signature_hash);
    ctx->signature_hash = name;
  }
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Name index                                                          */
/* ------------------------------------------------------------------ */

size_t SmfIndex::find(std::string_view name) const
{
  auto it = std::lower_bound(items.begin(), items.end(), name,
                             [](const SmfIndexItem& a, std::string_view n) { return a.name < n; });
  if (it != items.end() && it->name == name)
    return (size_t)(it - items.begin());
  return items.size();
}

std::pair<size_t, size_t> SmfIndex::range(std::string_view name) const
{
  auto first = std::lower_bound(items.begin(), items.end(), name,
                                [](const SmfIndexItem& a, std::string_view n) { return a.name < n; });
  auto end = std::upper_bound(first, items.end(), name,
                              [](std::string_view n, const SmfIndexItem& a) { return n < a.name; });
  return {(size_t)(first - items.begin()), (size_t)(end - items.begin())};
}

size_t SmfIndex::take(std::string_view name) const
{
  size_t first = find(name);
  if (first >= items.size())
    return items.size();
  if (takenOfName.size() != items.size())
    takenOfName.assign(items.size(), 0);
  size_t i = first + takenOfName[first];
  if (i >= items.size() || items[i].name != name)
    return items.size();
  ++takenOfName[first];
  return i;
}

void smfIBuildIndex(SMF_CTX* ctx, SmfIndex& index)
{
  index.items.clear();
  index.takenOfName.clear();
  index.endedEarly = false;
  if (ctx->content == nullptr || ctx->body_offset == 0)
    return;
  int32_t savedCount = ctx->entry_count;
  uint64_t pos = ctx->body_offset;
  index.items.reserve((size_t)std::max(savedCount, 0));
  for (int32_t n = 0; n < savedCount && pos < ctx->used_len; ++n) {
    if (ctx->content[pos] == '\n') {
      index.endedEarly = true;
      break;
    }
    uint64_t start = pos;
    SMF_ENTRY e;
    if (ManifestReadBodyLine(ctx, &pos, &e) != 0)
      break;
    index.items.push_back({std::string_view(e.name, e.name_len), start, (uint32_t)n});
    ++pos;
  }
  ctx->entry_count = savedCount;
  std::stable_sort(index.items.begin(), index.items.end(),
                   [](const SmfIndexItem& a, const SmfIndexItem& b) { return a.name < b.name; });
}

const SmfIndex* smfIListIndex(SMF_CTX* ctx)
{
  SMF_ENTRY* head = ctx->entries;
  if (head == nullptr)
    return nullptr;
  if (head->index == nullptr) {
    std::unique_ptr<SmfIndex> index(new (std::nothrow) SmfIndex);
    if (index == nullptr)
      return nullptr;
    smfIBuildIndex(ctx, *index);
    head->index = index.release();
  }
  return static_cast<const SmfIndex*>(head->index);
}

void smfIFreeIndex(SMF_ENTRY* head)
{
  if (head != nullptr && head->index != nullptr) {
    delete static_cast<SmfIndex*>(head->index);
    head->index = nullptr;
  }
}

extern "C" {

/* ------------------------------------------------------------------ */
/* Parser                                                              */
/* ------------------------------------------------------------------ */

const char* ManifestSignFormat(const char* format)
{
  if (format != nullptr && strncmp(format, "PKCS7-TSTAMP", 12) == 0)
    return "PKCS7";
  return format;
}

SMF ManifestParse(SMF_CTX* ctx, int32_t* state, int check)
try
{
  ctx = smfIContext(ctx);
  int32_t st = state != nullptr ? *state : kMagicLine;
  const char* text = ctx->content;
  if (text == nullptr)
    return SMF_EINVARG;
  uint64_t pos = 0;
  uint64_t end = ctx->used_len;
  if (check == 1 && st == kBody) {
    pos = ctx->body_offset;
    if (pos == 0 || pos > end)
      return SMF_EINVARG;
    end = std::min(end, pos + ctx->body_len);
  }
  bool bodyStarted = false;
  uint64_t keyStart = 0, keyLen = 0, valueStart = 0;
  SMF_ENTRY* tail = ctx->entries;
  while (tail != nullptr && tail->next != nullptr)
    tail = tail->next;
  /* The check pass looks the names up in the index of the body, built once
   * for the whole pass. */
  SmfIndex localIndex;
  const SmfIndex* checkIndex = nullptr;
  LocalNames localNames;
  if (check == 1) {
    checkIndex = smfIListIndex(ctx);
    if (checkIndex == nullptr) {
      smfIBuildIndex(ctx, localIndex);
      checkIndex = &localIndex;
    }
  }

  while (pos < end && text[pos] != '\0') {
    char c = text[pos];
    switch (st) {
    case kMagicLine:
      ctx->header_len++;
      if (c == '\n') {
        if (pos <= kMagicLen && memcmp(text, kMagic, (size_t)pos) == 0) {
          st = kLineStart;
        } else {
          if (state != nullptr)
            *state = kRejected;
          return SMF_EINTERNAL;
        }
      }
      ++pos;
      break;
    case kLineStart:
      ctx->header_len++;
      if (c == '\n' && pos + 1 < end && text[pos + 1] == '\n') {
        st = kBody;
      } else {
        keyStart = pos;
        st = kKey;
      }
      ++pos;
      break;
    case kKey:
      ctx->header_len++;
      if (c == ':') {
        keyLen = pos - keyStart;
        if (pos + 1 < end && text[pos + 1] == ' ') {
          ++pos;
          ctx->header_len++;
        }
        valueStart = pos + 1;
        st = kValue;
      }
      ++pos;
      break;
    case kValue:
      ctx->header_len++;
      if (c == '\n') {
        const char* key = text + keyStart;
        const char* value = text + valueStart;
        size_t valueLen = (size_t)(pos - valueStart);
        st = kLineStart;
        if (keyLen <= 4 && memcmp(key, "Hash", (size_t)keyLen) == 0) {
          ManifestSetFileHash(ctx, value, valueLen, nullptr);
          /* No memory for the copy of the name: the manifest was not read. */
          if (ctx->file_hash_alg == 0 && ctx->smf_rc == SMF_ENOMEM)
            return SMF_ENOMEM;
        } else if (keyLen <= 9 && memcmp(key, "Signature", (size_t)keyLen) == 0) {
          takeSignatureValue(ctx, value, valueLen);
        } else if (keyLen >= 4 && memcmp(key, "Body", 4) == 0 && pos + 1 < end && text[pos + 1] == '\n') {
          ctx->header_len++;
          ++pos;
          st = kBody;
        }
      }
      ++pos;
      break;
    case kBody: {
      if (check != 1) {
        if (!bodyStarted) {
          ctx->body_offset = pos;
          bodyStarted = true;
        }
        ctx->body_len++;
      }
      if (c == '\n') {
        ++pos;
        if (check == 1) {
          if (state != nullptr)
            *state = kBodyEnd;
          return SMF_OK;
        }
        if (pos < ctx->used_len && text[pos] == '\n') {
          ctx->body_len++;
          ++pos;
        }
        ctx->signature_offset = pos;
        if (state != nullptr)
          *state = kBody;
        return SMF_OK;
      }
      SMF_ENTRY e;
      uint64_t lineStart = pos;
      int32_t savedCount = ctx->entry_count;
      if (ManifestReadBodyLine(ctx, &pos, &e) != 0)
        return SMF_EINTERNAL;
      if (check == 1) {
        ctx->entry_count = savedCount;
        SMF rc = checkName(ctx, *checkIndex, e, lineStart, localNames);
        if (rc != SMF_OK)
          return rc;
      } else {
        ctx->body_len += pos - lineStart;
        SMF_ENTRY* node = (SMF_ENTRY*)calloc(1, sizeof(SMF_ENTRY));
        /* A list without the entry would tell of a manifest without it. */
        if (node == nullptr) {
          smfIRecord(ctx, SMFUTIL_LOWMEM_TEXT);
          return smfIFail(ctx, SMF_ENOMEM);
        }
        {
          *node = e;
          node->next = nullptr;
          node->index = nullptr;
          if (tail == nullptr)
            ctx->entries = node;
          else
            tail->next = node;
          tail = node;
          /* An index built before no longer covers every entry. */
          smfIFreeIndex(ctx->entries);
        }
      }
      ++pos;   /* the line feed behind the name */
      break;
    }
    default:
      if (state != nullptr)
        *state = st;
      return st == kRejected ? SMF_EINTERNAL : SMF_OK;
    }
  }
  if (state != nullptr)
    *state = st;
  return SMF_OK;
}
catch (...)
{
  return smfICaught(ctx);
}

/* ------------------------------------------------------------------ */
/* Comparison                                                          */
/* ------------------------------------------------------------------ */

/* The first entry of the index (in body order) that no line of other
 * names, once the names of other's lines from pos on (at most `lines` of
 * them) are taken as well; null when every entry is named. */
static const SmfIndexItem* missingInternal(const SmfIndex* index, std::vector<uint32_t>& taken, SMF_CTX* other,
                                           uint64_t pos, uint64_t bodyEnd, int32_t lines)
{
  for (; lines > 0; --lines) {
    if (pos == 0 || pos >= bodyEnd || other->content[pos] == '\n')
      break;
    SMF_ENTRY e;
    if (ManifestReadBodyLine(other, &pos, &e) != 0)
      break;
    size_t first = index->find(std::string_view(e.name, e.name_len));
    if (first < index->items.size() && first + taken[first] < index->items.size() &&
        index->items[first + taken[first]].name == index->items[first].name)
      ++taken[first];
    ++pos;
  }
  const SmfIndexItem* missing = nullptr;
  for (size_t first = 0; first < index->items.size();) {
    size_t end = first;
    while (end < index->items.size() && index->items[end].name == index->items[first].name)
      ++end;
    for (size_t i = first + taken[first]; i < end; ++i)
      if (missing == nullptr || index->items[i].order < missing->order)
        missing = &index->items[i];
    first = end;
  }
  return missing;
}

static SMF compareEntries(SMF_CTX* ctx, SMF_CTX* other)
{
  if (ctx->entry_count == 0 && other->entry_count == 0) {
    smfIRecordf(ctx, __LINE__, "No manifest files found");
    return SMF_EINVARG;
  }
  if (ctx->entry_count != other->entry_count) {
    smfIRecordf(ctx, __LINE__, "Different size of files in the internal(%d) and external(%d) manifest",
                ctx->entry_count, other->entry_count);
    return SMF_EBODY_NOT_EQUAL;
  }
  const SmfIndex* index = smfIListIndex(ctx);
  SmfIndex local;
  if (index == nullptr) {
    smfIBuildIndex(ctx, local);
    index = &local;
  }
  /* Every internal entry answers for one external line only: the lines of
   * a name are handed out in body order, counted at the name's first item. */
  std::vector<uint32_t> takenOfName(index->items.size(), 0);
  int32_t savedCount = other->entry_count;
  uint64_t pos = other->body_offset;
  uint64_t bodyEnd = std::min(other->used_len, other->body_offset + other->body_len);
  size_t hexLen = 2 * (size_t)std::max(ctx->digest_len, 0);
  int32_t matched = 0;
  SMF rc = SMF_OK;
  for (; matched < savedCount; ++matched) {
    if (pos == 0 || pos >= bodyEnd || other->content[pos] == '\n')
      break;
    SMF_ENTRY e;
    if (ManifestReadBodyLine(other, &pos, &e) != 0) {
      smfIRecordf(ctx, __LINE__, "The external manifest body could not be read");
      rc = SMF_EBODY_NOT_EQUAL;
      break;
    }
    std::string_view name(e.name, e.name_len);
    size_t first = index->find(name);
    size_t i = first < index->items.size() ? first + takenOfName[first] : first;
    int n = (int)e.name_len;
    if (i >= index->items.size() || index->items[i].name != name) {
      rc = SMF_EFILENOTFOUND;
      if (first < index->items.size() && index->items[first].name == name) {
        /* A name listed more often than in ctx: the file missing is one of
         * ctx that no line of other names. */
        const SmfIndexItem* missing = missingInternal(index, takenOfName, other, pos + 1, bodyEnd,
                                                      savedCount - matched - 1);
        if (missing != nullptr) {
          int m = (int)missing->name.size();
          smfIRecordf(ctx, __LINE__, "Internal file >%*.*s< was not found in the external manifest", m, m,
                      missing->name.data());
          break;
        }
      }
      smfIRecordf(ctx, __LINE__, "External file >%*.*s< was not found in the internal manifest", n, n, e.name);
      break;
    }
    ++takenOfName[first];
    const char* internalHex = ctx->content + index->items[i].line;
    if (e.hex_digest_len < hexLen || ctx->used_len - index->items[i].line < hexLen ||
        strncasecmp(internalHex, e.hex_digest, hexLen) != 0) {
      smfIRecordf(ctx, __LINE__, "External manifest file >%*.*s< digest is different to internal manifest", n, n,
                  e.name);
      ctx->smf_rc = SMF_EDIGEST;
      ctx->severity = SMF_SEVERITY_ERROR;
      rc = SMF_EDIGEST;
      break;
    }
    ++pos;
  }
  other->entry_count = savedCount;
  if (rc == SMF_OK && matched < savedCount) {
    smfIRecordf(ctx, __LINE__, "The manifest content is not equal");
    rc = SMF_EBODY_NOT_EQUAL;
  }
  return rc;
}

SMF ManifestCompare(SMF_CTX* ctx, SMF_CTX* other)
try
{
  ctx = smfIContext(ctx);
  SMF rc;
  if (other == nullptr) {
    smfIRecordf(ctx, __LINE__, "Invalid null argument passed for the manifest handle");
    rc = SMF_EINVARG;
  } else if (ctx->file_hash_alg != other->file_hash_alg) {
    smfIRecordf(ctx, __LINE__, "The file hash algorithms are not equal");
    rc = SMF_EBODY_NOT_EQUAL;
  } else {
    uint64_t L = ctx->body_len;
    uint64_t M = other->body_len;
    if (M < L || M > L + 2) {
      smfIRecordf(ctx, __LINE__, "Incompatible content length of the internal(%d) and external(%d) manifest", (int)L,
                  (int)M);
      rc = SMF_EBODY_NOT_EQUAL;
    } else {
      /* The usual case: identical bodies, settled by one comparison. */
      bool inside = ctx->content != nullptr && other->content != nullptr && ctx->header_len + L <= ctx->used_len &&
                    other->header_len + L <= other->used_len;
      if (L > 0 && inside && memcmp(ctx->content + ctx->header_len, other->content + other->header_len, (size_t)L) == 0)
        return SMF_OK;
      rc = compareEntries(ctx, other);
      if (rc == SMF_OK)
        return SMF_OK;
    }
  }
  smfIFail(ctx, rc);
  ctx->severity = SMF_SEVERITY_ERROR;
  return rc;
}
catch (...)
{
  return smfICaught(ctx);
}

/* ------------------------------------------------------------------ */
/* External manifests                                                  */
/* ------------------------------------------------------------------ */

SMF ManifestLoadExternal(SMF_CTX* ctx, const char* path)
try
{
  ctx = smfIContext(ctx);
  struct WorkFree {
    void operator()(SMF_CTX* w) const
    {
      ManifestFreeContext(w);
      free(w);
    }
  };
  std::unique_ptr<SMF_CTX, WorkFree> work((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
  std::unique_ptr<char, decltype(&free)> buffer(nullptr, &free);
  SMF rc = SMF_OK;
  if (work == nullptr) {
    smfIRecordf(ctx, __LINE__, "Not able to allocate memory for the buffer of external manifest file");
    rc = SMF_ENOMEM;
  } else if (path == nullptr) {
    smfIRecordf(ctx, __LINE__, "Invalid null argument passed for the manifest file name");
    rc = SMF_EINVARG;
  } else {
    int fd = openRegular(path);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      int err = errno;
      if (fd >= 0)
        close(fd);
      smfIRecordf(ctx, __LINE__, "External manifest file >%s< could not be opened. System error code >%d< >%s<", path,
                  err, strerror(err));
      rc = SMF_EFILENOTFOUND;
    } else {
      size_t size = (size_t)st.st_size;
      buffer.reset((char*)malloc(size + 3));
      if (buffer == nullptr) {
        close(fd);
        smfIRecordf(ctx, __LINE__, "Not able to allocate memory for the buffer of external manifest file");
        rc = SMF_ENOMEM;
      } else {
        /* The text is the bytes actually read (the file may have changed
         * since its size was taken). */
        size_t used = 0;
        int readErr = 0;
        while (used < size) {
          ssize_t got = read(fd, buffer.get() + used, size - used);
          if (got < 0 && errno == EINTR)
            continue;
          if (got < 0)
            readErr = errno;
          if (got <= 0)
            break;
          used += (size_t)got;
        }
        close(fd);
        char* text = buffer.get();
        if (readErr != 0) {
          /* A failed read is no end of the file: what was read so far is
           * not compared. */
          smfIRecordf(ctx, __LINE__, "External manifest file >%s< could not be read. System error code >%d< >%s<",
                      path, readErr, strerror(readErr));
          rc = SMF_EFILENOTFOUND;
        } else {
          bool endsInLf = used > 0 && text[used - 1] == '\n';
          text[used++] = '\n';
          if (!endsInLf)
            text[used++] = '\n';
          text[used] = '\0';
          work->content = text;
          work->used_len = used;
          int32_t state = 0;
          SMF prc = ManifestParse(work.get(), &state, 0);
          if (prc != SMF_OK || state != 4) {
            if (work->error_text != nullptr)
              smfIRecordf(ctx, __LINE__, "%s", work->error_text);
            else
              smfIRecordf(ctx, __LINE__, "Error while parsing the external manifest");
            rc = SMF_EPARSE;
          } else {
            rc = ManifestCompare(ctx, work.get());
          }
          work->content = nullptr;
          work->used_len = 0;
        }
      }
    }
  }
  if (rc != SMF_OK) {
    smfIFail(ctx, rc);
    ctx->severity = SMF_SEVERITY_ERROR;
  }
  return rc;
}
catch (...)
{
  return smfICaught(ctx);
}

}  /* extern "C" */
