// Unix process functions: temporary files, affinity, priority, unwinder probe.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "childrun.h"
#include "uxport.h"

namespace {

// Each object makes its own directory and removes it with all its contents when it goes out of
// scope, so a test leaves its files behind without unlinking them.
class TempDir {
public:
  TempDir()
  {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array;
    // path_ takes a copy before the array goes away.
    char tmpl[] = "/tmp/uxport_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir()
  {
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)system(cmd.c_str());
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Answers 0 for an empty directory and 1 for anything else, not a count. ls -A lists dot files too
// but leaves out "." and "..".
int entries(const std::string& dir)
{
  std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq 0";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}

TEST(Uxport, MkstempsKeepsStemAndSuffix)
{
  TempDir d;
  std::set<std::string> names;
  // Both functions draw from the same directory and the same set of names. The files stay in place
  // after close, so each of the 40 calls has to find a name that is still free.
  for (int (*fn)(char*, int) : {uxportMkstemps, uxportMkstemps2}) {
    for (int i = 0; i < 20; ++i) {
      std::string t = d.path() + "/stemXXXXXX.tmp";
      std::string buf = t;
      int fd = fn(buf.data(), 4);
      ASSERT_GE(fd, 0) << strerror(errno);
      EXPECT_EQ(buf.substr(0, d.path().size() + 5), d.path() + "/stem");
      EXPECT_EQ(buf.substr(buf.size() - 4), ".tmp");
      // "/stem" is five characters long, so the six replaced characters start at path length + 5.
      std::string x = buf.substr(d.path().size() + 5, 6);
      EXPECT_EQ(x.find_first_not_of(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                std::string::npos);
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      // The mask 07777 strips the file type from st_mode and keeps the permission bits: read and
      // write for the owner, nothing for others.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
      EXPECT_TRUE(names.insert(buf).second) << "name handed out twice: " << buf;
      close(fd);
    }
  }
  // Suffix length 0: the X characters end the name.
  std::string buf = d.path() + "/plainXXXXXX";
  int fd = uxportMkstemps(buf.data(), 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(buf.find("XXXXXX"), std::string::npos);
  close(fd);
}

TEST(Uxport, MkstempsRefusesBadTemplates)
{
  TempDir d;
  // With a suffix length of 4, the six characters before the suffix must all be X. The entries
  // have five X, a suffix one character too long (the six are then "XXXXX."), a Y among them, a
  // single X, and no X at all.
  const char* bad[] = {"/stemXXXXX.tmp", "/stemXXXXXX.tmpx", "/stemXXYXXX.tmp", "/X.tmp", ".tmp"};
  for (const char* b : bad) {
    std::string buf = d.path() + b;
    errno = 0;
    EXPECT_EQ(uxportMkstemps(buf.data(), 4), -1) << b;
    EXPECT_EQ(errno, EINVAL) << b;
  }
  errno = 0;
  EXPECT_EQ(uxportMkstemps(nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  // This template has its six X characters, so only the negative suffix length can cause the
  // refusal.
  std::string buf = d.path() + "/aXXXXXX";
  EXPECT_EQ(uxportMkstemps2(buf.data(), -1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(entries(d.path()), 0) << "nothing created";
}

TEST(Uxport, MkstempsGivesUpAfterOtherFailures)
{
  TempDir d;
  // The template is well formed but its directory does not exist. Another name could not help, so
  // the call has to end with the error of the open itself.
  std::string buf = d.path() + "/missing-dir/fXXXXXX";
  errno = 0;
  EXPECT_EQ(uxportMkstemps(buf.data(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(buf[0], '\0') << "template kept: names were not exhausted";
}

TEST(Uxport, AffinityCountAndList)
{
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(Affinity(0, nullptr), online);
  EXPECT_EQ(Affinity(0, ""), online);

  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (online < 2 || !CPU_ISSET(0, &allowed) || !CPU_ISSET(1, &allowed))
    GTEST_SKIP() << "needs CPUs 0 and 1";

  // Bit n of mask stands for CPU n. A wrong entry costs one message and is left out while the rest
  // still applies: with 8 CPUs online, "0,8" gives mask 0x1 and one message. A trailing comma is
  // not a wrong entry.
  struct Case {
    std::string list;
    unsigned long mask;
    int wrong;  // wrong-parameter messages expected
  } cases[] = {
    {"0,1", 0x3, 0},
    {"1", 0x2, 0},
    {"0," + std::to_string(online), 0x1, 1},
    {"-1,1", 0x2, 1},
    {"1,", 0x2, 0},
    {"x,0", 0x1, 1},
  };
  for (const Case& c : cases) {
    // The new affinity would otherwise stay with the test process and all tests after it.
    ChildResult r = runChild([&] {
      Affinity(getpid(), c.list.c_str());
      cpu_set_t now;
      if (sched_getaffinity(0, sizeof now, &now) != 0)
        return 90;
      unsigned long mask = 0;
      for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &now))
          mask |= 1UL << i;
      printf("%lx", mask);
      return 0;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::stoul(r.out, nullptr, 16), c.mask) << c.list;
    std::string wrong = "Affinity: Wrong parameter. Only " + std::to_string(online) +
                        " CPUs (numbered by 0-" + std::to_string(online - 1) + ") available!\n";
    int seen = 0;
    // The search goes on one character after each hit, so repeated messages are counted one by
    // one.
    for (size_t p = r.err.find(wrong); p != std::string::npos; p = r.err.find(wrong, p + 1))
      ++seen;
    EXPECT_EQ(seen, c.wrong) << c.list << ": " << r.err;
    char done[128];
    snprintf(done, sizeof done, "sucessfully changed to 0x%08lx\n", c.mask);
    EXPECT_NE(r.err.find(done), std::string::npos) << r.err;
  }
}

// 0x3ffffff0 is the 1073741808 of the message, far above the highest process id Linux hands out.
// The call still returns a positive number, so only the message on stderr tells of the failure.
TEST(Uxport, AffinityFailureIsReported)
{
  // A process id that does not exist.
  ChildResult r = runChild([] { return Affinity(0x3ffffff0, "0") > 0 ? 0 : 1; });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Failed to set affinity of process 1073741808: No such process\n"),
            std::string::npos) << r.err;
}

TEST(Uxport, PriorityLevels)
{
  // Names are accepted in either case, and a number is taken as the nice value itself. None of the
  // values is below 0, which would need root.
  struct Case {
    const char* level;
    int nice;
  } cases[] = {{"Low", 5}, {"low", 5}, {"Normal", 0}, {"7", 7}, {"12", 12}};
  for (const Case& c : cases) {
    // A process without root rights normally cannot lower its nice value again, so "Normal" after
    // "Low" in the same process would be refused.
    ChildResult r = runChild([&] {
      if (uxportSetPriority(getpid(), c.level) != 0)
        return 1;
      errno = 0;
      printf("%d", getpriority(PRIO_PROCESS, 0));
      return 0;
    });
    EXPECT_EQ(r.status, 0) << c.level;
    EXPECT_EQ(r.out, std::to_string(c.nice)) << c.level;
    EXPECT_NE(r.err.find("successfully changed to " + std::to_string(c.nice) + ".\n"),
              std::string::npos) << r.err;
  }
  ChildResult bad = runChild([] { return uxportSetPriority(getpid(), "fast") == -1 ? 0 : 1; });
  EXPECT_EQ(bad.status, 0);
  EXPECT_NE(bad.err.find("FAILED: Priority of process"), std::string::npos);
}

TEST(Uxport, PriorityHighNeedsRoot)
{
  ChildResult r = runChild([] {
    if (getuid() == 0) {
      struct passwd* nobody = getpwnam("nobody");
      uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      // The group has to change first: after setuid the process no longer has the right to change
      // it.
      if (setgid(uid) != 0 && setgid(65534) != 0)
        return 91;
      if (setuid(uid) != 0)
        return 92;
    }
    return uxportSetPriority(getpid(), "High") == -1 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  std::string first = "FAILED: Priority of process ";
  EXPECT_EQ(r.err.find(first), 0u) << r.err;
  // "High" stands for nice -5. setpriority reports EACCES when a process without the right lowers
  // its nice value, hence "Permission denied".
  EXPECT_NE(r.err.find(" not changed to -5: Permission denied\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("        Only root is allowed to set nice levels lower than zero.\n"),
            std::string::npos) << r.err;
}

TEST(Uxport, PriorityHighAsRoot)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root";
  ChildResult r = runChild([] {
    int rc = uxportSetPriority(getpid(), "HIGH");
    printf("%d %d", rc, getpriority(PRIO_PROCESS, 0));
    return 0;
  });
  EXPECT_EQ(r.out, "0 -5");
  EXPECT_NE(r.err.find("successfully changed to -5.\n"), std::string::npos) << r.err;
}

TEST(Uxport, ProfiledForkAndUnwinderProbe)
{
  // The C++ runtime brings the unwinder into every test program.
  EXPECT_EQ(uxportHasUnwindIPInfo(), 1);

  ChildResult r = runChild([] {
    setenv("GMON_OUT_PREFIX", "prof", 1);
    // The new process gets the given name appended to its prefix, "prof" becoming "prof-worker",
    // while the caller's environment must read "prof" again afterwards.
    pid_t pid = uxportForkProfiled("worker");
    if (pid == 0) {
      const char* v = getenv("GMON_OUT_PREFIX");
      printf("child:%s\n", v ? v : "(unset)");
      // _exit does not flush stdio, so without this the line would be lost. _exit itself keeps
      // this process from returning into the test harness.
      fflush(stdout);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    printf("parent:%s\n", getenv("GMON_OUT_PREFIX"));
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("child:prof-worker\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("parent:prof\n"), std::string::npos) << r.out;
}

}  // namespace
