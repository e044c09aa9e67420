/* Small platform functions of the Unix port. */
#include "uxport.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/gmon.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "zorstr.h"

namespace {

// Temporary files, profiling names and scheduling controls built on plain system calls. Both name
// makers run through makeTemp and differ only in the counter they advance. The profiling functions
// read GMON_OUT_PREFIX, extend it and hand it back to putenv, which keeps the memory it is given,
// so those strings live on the heap and are not freed. The counters and the once flag are shared
// by the whole process without a lock.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const uint64_t kBase = 62;
const int kMaxAttempts = 238328;        /* 62^3 */
const int kMaxOtherFailures = 1000;
const char kGmonVar[] = "GMON_OUT_PREFIX";

uint64_t g_mkstemps_counter = 0;
uint64_t g_mkstemps2_counter = 0;
bool g_gmon_prefix_set = false;

int makeTemp(uint64_t* counter, char* tmpl, int suffixlen)
{
  size_t len = tmpl == nullptr ? 0 : strlen(tmpl);
  if (tmpl == nullptr || suffixlen < 0 || len < (size_t)suffixlen + 6 ||
      memcmp(tmpl + len - suffixlen - 6, "XXXXXX", 6) != 0) {
    errno = EINVAL;
    return -1;
  }
  // For "/tmp/aXXXXXX.c" with suffixlen 2 the length is 14, so the digits start at 14 - 2 - 6 = 6.
  char* x = tmpl + len - suffixlen - 6;

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *counter += ((uint64_t)tv.tv_usec << 16) ^ (uint64_t)tv.tv_sec ^ (uint64_t)getpid();

  int other_failures = 0;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt, ++*counter) {
    // The lowest base-62 digit comes first: 63 gives 'b' (63 % 62 = 1), 'b' again (63 / 62 = 1)
    // and four 'a', hence "bbaaaa".
    uint64_t v = *counter;
    for (int i = 0; i < 6; ++i) {
      x[i] = kAlphabet[v % kBase];
      v /= kBase;
    }
    // O_EXCL lets the kernel test and create in one step, so a name taken by another process shows
    // up as EEXIST and the next counter value is tried.
    int fd = open(tmpl, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
      return fd;
    if (errno == EEXIST) {
      // Only an unbroken run of other errors counts. A missing directory therefore ends the search
      // after 1,000 tries, with errno still from open.
      other_failures = 0;
    } else if (++other_failures >= kMaxOtherFailures) {
      return -1;
    }
  }
  tmpl[0] = '\0';
  errno = EEXIST;
  return -1;
}

/* Heap copy of the base name of the first word of the own command line,
 * whatever its length, or of "unknown" when the file cannot be read or the
 * word is empty; NULL when memory runs out. */
char* programName()
{
  char path[64];
  snprintfR(path, sizeof path, "/proc/%lu/cmdline", (unsigned long)getpid());
  char* word = nullptr;
  size_t len = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    /* The kernel keeps one argument below 128 KiB; read up to the first
     * zero byte, in bounded steps. */
    const size_t kChunk = 4096, kMaxWord = 256 * 1024;
    bool done = false;
    while (!done && len < kMaxWord) {
      // The extra byte keeps word[len] inside the block for the terminator written after the loop,
      // even when the read fills the whole chunk.
      char* grown = (char*)realloc(word, len + kChunk + 1);
      if (grown == nullptr) {
        free(word);
        close(fd);
        // Set after free and close, which could change errno themselves.
        errno = ENOMEM;
        return nullptr;
      }
      word = grown;
      ssize_t got = read(fd, word + len, kChunk);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      void* zero = memchr(word + len, '\0', (size_t)got);
      if (zero != nullptr) {
        len = (size_t)((char*)zero - word);
        done = true;
      } else {
        len += (size_t)got;
      }
    }
    close(fd);
  }
  const char* base = "unknown";
  if (word != nullptr && len > 0) {
    word[len] = '\0';
    const char* slash = strrchr(word, '/');
    base = slash != nullptr ? slash + 1 : word;
    if (base[0] == '\0')
      base = "unknown";
  }
  // base may point into word, so the copy has to be made before word is freed.
  char* name = strdup(base);
  free(word);
  if (name == nullptr)
    errno = ENOMEM;
  return name;
}

/* Puts a heap copy of "name=value" into the environment. */
int putenvCopy(const char* assignment)
{
  // putenv stores the pointer itself. The copy lets callers pass a local buffer and must stay
  // allocated while the variable is in use.
  char* copy = strdup(assignment);
  if (copy == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  return putenv(copy);
}

}  // namespace

extern "C" {

int uxportMkstemps(char* tmpl, int suffixlen)
{
  return makeTemp(&g_mkstemps_counter, tmpl, suffixlen);
}

int uxportMkstemps2(char* tmpl, int suffixlen)
{
  return makeTemp(&g_mkstemps2_counter, tmpl, suffixlen);
}

int uxportSetGmonPrefix(void)
{
  if (g_gmon_prefix_set)
    return 1;
  // Set before the work starts, so a call that fails or finds no variable is not repeated either.
  g_gmon_prefix_set = true;
  const char* prefix = getenv(kGmonVar);
  if (prefix == nullptr)
    return 0;
  /* "%s=%s_%s" at whatever length; putenv keeps the heap text. */
  char* name = programName();
  if (name == nullptr)
    return -1;
  // sizeof kGmonVar counts a zero byte, which pays for the '='. With "out" and "tool" this is 16 +
  // 3 + 1 + 4 + 1 = 25: 24 characters and the terminator.
  size_t size = sizeof kGmonVar + strlen(prefix) + 1 + strlen(name) + 1;
  char* assignment = (char*)malloc(size);
  if (assignment == nullptr) {
    free(name);
    errno = ENOMEM;
    return -1;
  }
  snprintf(assignment, size, "%s=%s_%s", kGmonVar, prefix, name);
  free(name);
  return putenv(assignment);
}

pid_t uxportForkProfiled(const char* text)
{
  pid_t pid = fork();
  // The parent, and a failed fork (-1), leave here; everything below runs in the child alone.
  if (pid != 0)
    return pid;
  const char* prefix = getenv(kGmonVar);
  if (prefix != nullptr) {
    char assignment[256];
    snprintfR(assignment, sizeof assignment, "%s=%s-%s", kGmonVar, prefix,
              text != nullptr ? text : "");
    putenvCopy(assignment);
    void* start = dlsym(RTLD_DEFAULT, "_start");
    void* etext = dlsym(RTLD_DEFAULT, "etext");
    // monstartup takes the address range to profile, here the program's code from _start to etext.
    // Without both symbols the child runs on with just the new prefix.
    if (start != nullptr && etext != nullptr)
      monstartup((u_long)start, (u_long)etext);
  }
  return pid;
}

int Affinity(pid_t pid, const char* cpulist)
{
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  int n = online < 1 ? 1 : (int)online;
  if (cpulist == nullptr || cpulist[0] == '\0')
    return n;

  cpu_set_t set;
  CPU_ZERO(&set);
  for (const char* p = cpulist; p != nullptr && *p != '\0';) {
    char* end = nullptr;
    // Cleared so that a number too large for long is noticed through ERANGE.
    errno = 0;
    long cpu = strtol(p, &end, 10);
    bool number = end != p && errno == 0 && (*end == ',' || *end == '\0');
    // A bad entry is reported and passed over while the rest still count. "3-5" is bad, since
    // strtol stops at the '-'.
    if (number && cpu >= 0 && cpu < n && cpu < CPU_SETSIZE)
      CPU_SET((int)cpu, &set);
    else
      fprintf(stderr, "Affinity: Wrong parameter. Only %d CPUs (numbered by 0-%d) available!\n",
              n, n - 1);
    const char* comma = strchr(p + 1, ',');
    p = comma != nullptr ? comma + 1 : nullptr;
  }

  if (sched_setaffinity(pid, sizeof set, &set) == 0) {
    unsigned long first = 0;
    // The report shows only as many CPUs as an unsigned long has bits; the list "0,2" prints
    // 0x00000005.
    for (int cpu = 0; cpu < (int)(8 * sizeof first) && cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set))
        first |= 1UL << cpu;
    return fprintf(stderr, "Affinity of process %u sucessfully changed to 0x%08lx\n",
                   (unsigned)pid, first);
  }
  return fprintf(stderr, "Failed to set affinity of process %u: %s\n", (unsigned)pid,
                 strerror(errno));
}

int uxportSetPriority(pid_t pid, const char* level)
{
  int value;
  if (level == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (strcasecmp(level, "Low") == 0) {
    value = 5;
  } else if (strcasecmp(level, "Normal") == 0) {
    value = 0;
  } else if (strcasecmp(level, "High") == 0) {
    value = -5;
  } else {
    char* end = nullptr;
    errno = 0;
    long v = strtol(level, &end, 10);
    // Rejects empty text, trailing characters and values that the cast to int would change.
    if (end == level || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) {
      fprintf(stderr, "FAILED: Priority of process %u not changed to %s: %s\n", (unsigned)pid,
              level, strerror(EINVAL));
      errno = EINVAL;
      return -1;
    }
    value = (int)v;
  }

  if (setpriority(PRIO_PROCESS, (id_t)pid, value) != 0) {
    // The reports and getuid come between the failure and the return, so the caller's errno is
    // kept aside.
    int err = errno;
    fprintf(stderr, "FAILED: Priority of process %u not changed to %d: %s\n", (unsigned)pid,
            value, strerror(err));
    if (getuid() != 0 && value < 0)
      fprintf(stderr, "        Only root is allowed to set nice levels lower than zero.\n");
    errno = err;
    return -1;
  }
  // getpriority may return -1 as a real nice value, so only errno tells an error. A value the
  // kernel clamped differs from the request and gets no success line, yet the result is 0.
  errno = 0;
  int now = getpriority(PRIO_PROCESS, (id_t)pid);
  if (errno == 0 && now == value)
    fprintf(stderr, "Priority of process %u successfully changed to %d.\n", (unsigned)pid, value);
  return 0;
}

int uxportHasUnwindIPInfo(void)
{
  return dlsym(RTLD_DEFAULT, "_Unwind_GetIPInfo") != nullptr ? 1 : 0;
}

}  /* extern "C" */
