// Access-control list: rules from a text and from a file, first match with
// hit counts, default deny, reload over good and over faulty lists, line
// errors, overflow, dump truncation, and a file the caller may not read.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "errrec.h"
#include "tracecapture.h"
#include "nixxacl.h"

namespace {

NI_NODEADDR Addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text)) << text;
  return a;
}

int Check(NiAcl* acl, const char* text) {
  NI_NODEADDR a = Addr(text);
  return acl->checkAddress(&a);
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/niaclXXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { (void)!system(("rm -rf " + path).c_str()); }
  std::string Write(const std::string& name, const std::string& body) {
    std::string p = path + "/" + name;
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    return p;
  }
};

const char* const kGood =
    "# office net first, then nothing else\r\n"
    "PERMIT 10.1.0.0/16   # the office\r\n"
    "   \r\n"
    "permit ::1/128 3\n"
    "Deny\t0.0.0.0/0 1\n";

TEST(NiAclRules, TextAndFileGiveTheSameDecisions) {
  TempDir dir;
  std::string file = dir.Write("acl.txt", kGood);
  struct Source {
    const char* what;
    const char* text;
    const char* file;
  } sources[] = {{"text", kGood, nullptr}, {"file", nullptr, file.c_str()}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.what);
    NiAcl* acl = nullptr;
    ASSERT_EQ(0, NiIAclCreateAt(&acl, 8, s.text, s.file, 1));
    ASSERT_NE(nullptr, acl);
    EXPECT_EQ(0, acl->mStatus);
    EXPECT_EQ(3, acl->mRuleCount);
    struct Case {
      const char* addr;
      int rc;
    } cases[] = {{"10.1.2.3", 0},  {"10.1.255.255", 0}, {"10.2.0.1", NI_ACL_DENIED},
                 {"::1", 0},       {"192.168.1.1", NI_ACL_DENIED},
                 {"::2", NI_ACL_DENIED}};  // IPv6 other than ::1: no rule, default deny
    for (const Case& c : cases) EXPECT_EQ(c.rc, Check(acl, c.addr)) << c.addr;
    EXPECT_EQ(2, acl->mRules[0].hitCount);
    EXPECT_EQ(1, acl->mRules[1].hitCount);
    EXPECT_EQ(2, acl->mRules[2].hitCount);
    EXPECT_EQ(1, acl->mNoMatch);
    EXPECT_EQ(2, acl->mRules[0].lineNo);
    EXPECT_EQ(4, acl->mRules[1].lineNo);
    EXPECT_EQ(3, acl->mRules[1].traceLevel);
    EXPECT_EQ(2, acl->mRules[0].traceLevel);
    acl->flush();
    EXPECT_EQ(0, acl->mRules[0].hitCount + acl->mRules[2].hitCount + acl->mNoMatch);
    NiIAclDeleteAt(&acl);
    EXPECT_EQ(nullptr, acl);
  }
}

TEST(NiAclRules, DefaultPermitAndCheckTrace) {
  NiAcl* acl = nullptr;
  ASSERT_EQ(0, NiIAclCreateAt(&acl, 8, "deny 127.0.0.0/8 1\n", nullptr, 0));
  TraceCapture trace(1);
  EXPECT_EQ(NI_ACL_DENIED, Check(acl, "127.0.0.5"));
  EXPECT_EQ(0, Check(acl, "10.0.0.1"));
  std::string t = trace.Text();
  EXPECT_NE(std::string::npos, t.find("NiAcl::checkAddress: 127.0.0.5 -> deny")) << t;
  EXPECT_NE(std::string::npos, t.find("(count=1,rule=1,line=1)")) << t;
  EXPECT_NE(std::string::npos, t.find("-> permit (no rule matched, count=1)")) << t;
  EXPECT_EQ(NIEINVAL, acl->checkAddress(nullptr));
  EXPECT_EQ(1, acl->mNoMatch);  // a refused call counts nothing
  NiIAclDeleteAt(&acl);
}

// A long-running listener reaches the top of the hit and no-match
// counters: they stay there and are never shown negative.
TEST(NiAclRules, CountersStopAtTheirTop) {
  NiAcl* acl = nullptr;
  ASSERT_EQ(0, NiIAclCreateAt(&acl, 8, "deny 127.0.0.0/8 1\n", nullptr, 0));
  acl->mRules[0].hitCount = INT32_MAX - 1;
  acl->mNoMatch = INT32_MAX - 1;
  TraceCapture trace(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(NI_ACL_DENIED, Check(acl, "127.0.0.5"));
    EXPECT_EQ(0, Check(acl, "10.0.0.1"));
  }
  EXPECT_EQ(INT32_MAX, acl->mRules[0].hitCount);
  EXPECT_EQ(INT32_MAX, acl->mNoMatch);
  char dump[256];
  EXPECT_EQ(0, acl->dump(nullptr, dump, sizeof dump));
  EXPECT_NE(nullptr, strstr(dump, "(count=2147483647,line 1)")) << dump;
  std::string t = trace.Text();
  EXPECT_EQ(std::string::npos, t.find("count=-")) << t;
  EXPECT_NE(std::string::npos, t.find("no rule matched, count=2147483647)")) << t;
  NiIAclDeleteAt(&acl);
}

// Each faulty line fails the load with its message; rules before it stay.
TEST(NiAclRules, FaultyLines) {
  struct Case {
    const char* line;
    int rc;
    const char* message;
  } cases[] = {
      {"permit 10.0.0.0/8 0", NIEINVAL, "invald tracelevel '0' (min=1, max=3)"},
      {"permit 10.0.0.0/8 4", NIEINVAL, "invald tracelevel '4'"},
      {"permit 10.0.0.0/8 2x", NIEINVAL, "invald tracelevel '2x'"},
      {"\t", NIEINVAL, "missing token 'permit|deny'"},
      {"    # just a remark", NIEINVAL, "missing token 'permit|deny'"},
      {"permit", NIEINVAL, "missing token 'addr/mask'"},
      {"allow 10.0.0.0/8", NIEINVAL, "unexpected permission 'allow' in line 2."},
      {"permit 10.0.0.300/8", NIEINVAL, "invalid address/mask  '10.0.0.300/8' in line 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = std::string("permit 1.2.3.4/32\n") + c.line + "\ndeny 0.0.0.0/0\n";
    NiAcl* acl = nullptr;
    TraceCapture trace(1);
    EXPECT_EQ(c.rc, NiIAclCreateAt(&acl, 16, text.c_str(), nullptr, 1));
    std::string t = trace.Text();
    EXPECT_NE(std::string::npos, t.find(c.message)) << t;
    EXPECT_NE(std::string::npos, t.find("incomplete ACL (rules=1) applied to hdl 16")) << t;
    ASSERT_NE(nullptr, acl);  // the partial list is in force
    EXPECT_EQ(c.rc, acl->mStatus);
    EXPECT_EQ(1, acl->mRuleCount);
    EXPECT_EQ(0, Check(acl, "1.2.3.4"));
    NiIAclDeleteAt(&acl);
  }
  // A line of spaces only is skipped.
  NiAcl* acl = nullptr;
  EXPECT_EQ(0, NiIAclCreateAt(&acl, 16, "   \npermit 1.2.3.4/32\n", nullptr, 1));
  NiIAclDeleteAt(&acl);
}

const char kNulAcl[] = "deny 10.0.0.0/8\n\0permit 10.0.0.0/8\npermit 0.0.0.0/0\n";

TEST(NiAclReload, KeepsLastGoodAndSaysSo) {
  TempDir dir;
  NiAcl* acl = nullptr;
  ASSERT_EQ(0, NiIAclCreateAt(&acl, 8, "permit 10.0.0.0/8\n", nullptr, 1));
  NiAcl* good = acl;
  struct Case {
    const char* what;
    const char* text;
    std::string file;
  } cases[] = {{"faulty line", "deny 10.0.0.0/8\nbogus line\n", ""},
               {"comments only", "# nothing\n# here\n", ""},
               {"missing file", nullptr, dir.path + "/none"},
               {"empty file", nullptr, dir.Write("empty", "")},
               // Good rules before the NUL byte, the rest after it.
               {"NUL byte", nullptr,
                dir.Write("nul", std::string(kNulAcl, sizeof kNulAcl - 1))},
               // Files that are not regular files: no size to read, and a
               // FIFO without a writer must not block the load.
               {"directory", nullptr, dir.path},
               {"FIFO", nullptr, dir.path + "/fifo"},
               {"device", nullptr, "/dev/null"}};
  ASSERT_EQ(0, mkfifo((dir.path + "/fifo").c_str(), 0600));
  alarm(60);  // a load that blocks ends the test instead of hanging it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceCapture trace(1);
    EXPECT_EQ(NI_ACL_KEPT_LAST_GOOD,
              NiIAclCreateAt(&acl, 8, c.text, c.file.empty() ? nullptr : c.file.c_str(), 1));
    EXPECT_EQ(good, acl);
    EXPECT_EQ(0, acl->mStatus);
    EXPECT_EQ(0, Check(acl, "10.9.9.9"));  // the good list still answers
    EXPECT_NE(std::string::npos, trace.Text().find("keeping 'last known good'")) << trace.Text();
  }
  // Without a good list before, such a file is the load's own failure.
  NiAcl* none = nullptr;
  EXPECT_EQ(NIEINVAL, NiIAclCreateAt(&none, 8, nullptr, (dir.path + "/fifo").c_str(), 1));
  EXPECT_NE(std::string::npos, std::string(ErrGetFld(ERR_FLD_DETAIL)).find("is not a regular file"));
  NiIAclDeleteAt(&none);
  alarm(0);
  // A good reload replaces it.
  ASSERT_EQ(0, NiIAclCreateAt(&acl, 8, "deny 10.0.0.0/8\n", nullptr, 1));
  EXPECT_EQ(NI_ACL_DENIED, Check(acl, "10.9.9.9"));
  // Over a faulty list there is no fall-back: the line's code, partial list.
  NiIAclDeleteAt(&acl);
  ASSERT_EQ(NIEINVAL, NiIAclCreateAt(&acl, 8, "permit 10.1.0.0/16\nxx\n", nullptr, 1));
  ASSERT_EQ(NIEINVAL, NiIAclCreateAt(&acl, 8, "permit 10.2.0.0/16\nxx\n", nullptr, 1));
  EXPECT_EQ(0, Check(acl, "10.2.0.1"));
  EXPECT_EQ(NI_ACL_DENIED, Check(acl, "10.1.0.1"));
  NiIAclDeleteAt(&acl);
  // Without any list before, only comments: an empty list that denies all.
  TraceCapture trace(1);
  EXPECT_EQ(NIEINVAL, NiIAclCreateAt(&acl, 24, "# only\n", nullptr, 1));
  ASSERT_NE(nullptr, acl);
  EXPECT_EQ(NI_ACL_DENIED, Check(acl, "10.0.0.1"));
  EXPECT_NE(std::string::npos, trace.Text().find("empty ACL applied to hdl 24"));
  EXPECT_NE(std::string::npos, trace.Text().find("-> deny (empty ACL, count=1)"));
  NiIAclDeleteAt(&acl);
}

TEST(NiAclLimits, OverflowAndDumpTruncation) {
  std::string text;
  for (int i = 0; i < 257; ++i)
    text += "permit 10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200) + "/32\n";
  NiAcl* acl = nullptr;
  TraceCapture trace(1);
  EXPECT_EQ(NIEINTERN, NiIAclCreateAt(&acl, 8, text.c_str(), nullptr, 1));
  EXPECT_NE(std::string::npos, trace.Text().find("ACL overflow, rule = 256, max size = 256"));
  EXPECT_EQ(256, acl->mRuleCount);
  char big[64 * 1024];
  ASSERT_EQ(0, acl->dump(nullptr, big, sizeof big));
  EXPECT_EQ(0, std::string(big).rfind("1: permit 10.0.0.0/32 (count=0,line 1)\n", 0)) << big;
  EXPECT_NE(std::string::npos, std::string(big).find("256: permit 10.0.1.55/32 (count=0,line 256)\n"));
  char small[100];
  ASSERT_EQ(0, acl->dump(nullptr, small, sizeof small));
  std::string s(small);
  EXPECT_LT(s.size(), sizeof small);
  EXPECT_EQ(s.size() - 14, s.rfind("< truncated >\n")) << s;
  char tiny[6];
  ASSERT_EQ(0, acl->dump(nullptr, tiny, sizeof tiny));
  EXPECT_STREQ("< tru", tiny);
  NiIAclDeleteAt(&acl);
}

// A file the caller may not read fails like a missing one; the test
// process drops to an unprivileged user in a child.
TEST(NiAclFile, UnreadableAsUnprivilegedUser) {
  TempDir dir;
  std::string file = dir.Write("secret", "permit 10.0.0.0/8\n");
  chmod(file.c_str(), 0600);
  chmod(dir.path.c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    NiAcl* acl = nullptr;
    int rc = NiIAclCreateAt(&acl, 8, nullptr, file.c_str(), 1);
    bool denyAll = acl != nullptr && Check(acl, "10.0.0.1") == NI_ACL_DENIED;
    _exit(rc == NIEINTERN && denyAll ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot change user";
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
