/* Version-record reader: scans any file for the "#[%]ZOR" records and
 * returns the values of FileVersion, ProductVersion, Platform and
 * SpecialBuild; without a file the running program's own values. */
#include "zorverinfo.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* const kKeys[4] = {"FileVersion: ", "ProductVersion: ", "Platform: ", "SpecialBuild: "};
const size_t kMarkerLen = sizeof VERINFO_MARKER - 1;
const size_t kMaxText = 126;

void freeAll(char** out[4])
{
  for (int i = 0; i < 4; ++i) {
    if (out[i] != nullptr) {
      free(*out[i]);
      *out[i] = nullptr;
    }
  }
}

/* Takes the value of one record text into the output of its key (a later
 * record replaces an earlier one); an empty value does not count. A value
 * whose output the caller passed as null is found all the same: the answer
 * says what the file holds. */
void takeRecord(const char* text, size_t len, char** out[4], bool found[4])
{
  for (int k = 0; k < 4; ++k) {
    size_t kl = strlen(kKeys[k]);
    if (len > kl && memcmp(text, kKeys[k], kl) == 0) {
      if (out[k] == nullptr) {
        found[k] = true;
        return;
      }
      char* value = strndup(text + kl, len - kl);
      if (value == nullptr)
        return;
      free(*out[k]);
      *out[k] = value;
      found[k] = true;
      return;
    }
  }
}

}  // namespace

extern "C" {

int VerInfoGetFileVersion(const char* path, char** fileVersion, char** productVersion, char** platform,
                          char** specialBuild)
{
  char** out[4] = {fileVersion, productVersion, platform, specialBuild};
  for (char** o : out)
    if (o != nullptr)
      *o = nullptr;
  if (path == nullptr) {
    const char* const own[4] = {verInfoFileVersionRecord, verInfoProductVersionRecord, verInfoPlatformRecord,
                                verInfoSpecialBuildRecord};
    for (int k = 0; k < 4; ++k) {
      if (out[k] == nullptr)
        continue;
      *out[k] = strdup(own[k] + kMarkerLen + strlen(kKeys[k]));
      if (*out[k] == nullptr) {
        freeAll(out);
        return 0;
      }
    }
    return 1;
  }
  /* Opened without blocking, so that a FIFO without a writer does not wait
   * for one (it reads as empty); then read as any file, so that a pipe or
   * FIFO is read to its end. A device is refused: one such as /dev/zero
   * never ends, and none holds version texts. A directory cannot be read. */
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) {
    close(fd);
    return 0;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    close(fd);
    return 0;
  }
  char chunk[8192];
  char text[kMaxText + 1];
  size_t matched = 0;     /* bytes of the marker matched so far */
  bool copying = false;
  size_t textLen = 0;
  bool found[4] = {false, false, false, false};
  /* Each read takes what is there, up to a chunk: from a pipe whose
   * writer keeps it open the records are found as they arrive. A read
   * error is a file that cannot be read: nothing is found. */
  ssize_t got;
  for (;;) {
    got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      close(fd);
      freeAll(out);
      return 0;
    }
    if (got == 0)
      break;
    size_t n = (size_t)got;
    for (size_t i = 0; i < n; ++i) {
      char c = chunk[i];
      if (copying) {
        if (c != '\0' && textLen < kMaxText) {
          text[textLen++] = c;
          continue;
        }
        /* End of the record (zero byte or the length limit). */
        copying = false;
        takeRecord(text, textLen, out, found);
        if (found[0] && found[1] && found[2] && found[3]) {
          close(fd);
          return 1;
        }
        if (c == '\0')
          continue;
        /* A cut record: the byte after it may start a marker. */
      }
      if (c == VERINFO_MARKER[matched]) {
        if (++matched == kMarkerLen) {
          matched = 0;
          copying = true;
          textLen = 0;
        }
      } else {
        matched = (c == VERINFO_MARKER[0]) ? 1 : 0;
      }
    }
  }
  /* A record that runs into the end of the file, without its zero byte,
   * ends there: its value is what the file holds. */
  if (copying)
    takeRecord(text, textLen, out, found);
  close(fd);
  if (found[0] && found[1] && found[2] && found[3])
    return 1;
  freeAll(out);
  return 0;
}

}  /* extern "C" */
