/* The time-stamp client when operator new fails: the replacement operator
 * new of tests/newfail.h fails at the Nth allocation of a whole request, for
 * every N the request reaches, against a local authority that answers 500
 * and against a refused port. No exception leaves the client: the request's
 * error record holds -1 with the low-memory text, or the answer of a round
 * without the failure; the URL splitter and the reply reader answer as
 * without it. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"
#include "ssfsup.h"

#include "newfail.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/* An authority on loopback that reads each request whole and answers 500
 * with a short body; its thread allocates nothing while it serves. */
class Authority {
 public:
  Authority()
  {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 16) != 0 || getsockname(fd_, (sockaddr*)&a, &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Authority()
  {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  void serve()
  {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0)
        continue;
      char buf[65536];
      size_t fill = 0;
      long need = -1;
      /* At most 5 s for one request. */
      for (int i = 0; i < 100 && fill < sizeof buf - 1; ++i) {
        pollfd q = {c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0)
          continue;
        ssize_t n = recv(c, buf + fill, sizeof buf - 1 - fill, 0);
        if (n <= 0)
          break;
        fill += (size_t)n;
        buf[fill] = '\0';
        const char* end = strstr(buf, "\r\n\r\n");
        if (end == nullptr)
          continue;
        const char* cl = strstr(buf, "Content-Length: ");
        need = (long)(end + 4 - buf) + (cl != nullptr && cl < end ? atol(cl + 16) : 0);
        if ((long)fill >= need)
          break;
      }
      if (need >= 0 && (long)fill >= need) {
        const char reply[] = "HTTP/1.0 500 Busy\r\nContent-Length: 4\r\n\r\nbad!";
        (void)send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ++served_;
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

/* A port on loopback that nothing listens on. */
int refusedPort()
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, (sockaddr*)&a, sizeof a);
  getsockname(fd, (sockaddr*)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

class TimestampNewFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    const char* tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zortsanewXXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    /* A detached CMS signature of the kind the manifest signs. */
    std::string cmd = "cd " + dir_ +
                      " && printf 'manifest text' >m.txt"
                      " && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=signer -days 2 -keyout k.pem "
                      "-out c.pem >/dev/null 2>&1"
                      " && openssl cms -sign -binary -in m.txt -signer c.pem -inkey k.pem -outform DER -out s.der "
                      ">/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << "openssl makes the signature";
    FILE* f = fopen((dir_ + "/s.der").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char b[16384];
    size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    signature_.assign(b, b + n);
    ASSERT_EQ(ManifestInitLibrary(ZORCRYPTO_LIB), SMF_OK);
  }
  static void TearDownTestSuite()
  {
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
    ManifestCleanup();
  }

  struct Answer {
    int rc = 0;
    std::string message;
    bool hit = false;
  };

  /* One request with the nth allocation failing (0: none). */
  static Answer request(const std::string& url, long n)
  {
    Answer a;
    SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
    EXPECT_NE(req, nullptr);
    if (req == nullptr)
      return a;
    req->crypto_ctx = smfISupport();
    req->signature = signature_.data();
    req->signature_len = (int)signature_.size();
    req->signature_format = "PKCS7";
    req->signature_hash = "SHA256";
    req->tsa_url = url.c_str();
    newfail::arm(n);
    try {
      SmfUtilTimestampRequest(req);
    } catch (...) {
      newfail::disarm();
      ADD_FAILURE() << "an exception left SmfUtilTimestampRequest at allocation " << n;
      a.rc = 9999;
      SmfUtilFreeTimestampRequest(req);
      return a;
    }
    a.hit = newfail::disarm();
    a.rc = req->error->rc;
    a.message = req->error->message != nullptr ? req->error->message : "";
    SmfUtilFreeTimestampRequest(req);
    return a;
  }

  /* Every allocation of the request in turn: the round without a failure
   * answers `expected` with `text` in its message; a failing one answers -1
   * with the low-memory text (at least minFailed rounds), the network
   * interface's failure to start (4), or the same as without the failure. */
  static void everyAllocation(const std::string& url, int expected, const char* text, long minFailed)
  {
    Answer plain = request(url, 0);
    ASSERT_EQ(plain.rc, expected) << plain.message;
    ASSERT_NE(plain.message.find(text), std::string::npos) << plain.message;
    long failed = 0;
    long n = 1;
    for (; n < 20000; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      Answer a = request(url, n);
      if (a.rc == 9999)
        break;
      if (!a.hit) {
        EXPECT_EQ(a.rc, expected) << a.message;
        break;
      }
      if (a.rc == -1) {
        ++failed;
        EXPECT_EQ(a.message, SMFUTIL_LOWMEM_TEXT);
      } else if (a.rc == 4 && a.message.find("NiInit() == ") != std::string::npos) {
        /* The network interface's own answer to the failure. */
      } else {
        EXPECT_EQ(a.rc, expected) << a.message;
      }
    }
    EXPECT_LT(n, 20000);
    EXPECT_GE(failed, minFailed);
  }

  static std::string dir_;
  static std::vector<unsigned char> signature_;
};
std::string TimestampNewFailure::dir_;
std::vector<unsigned char> TimestampNewFailure::signature_;

}  // namespace

TEST_F(TimestampNewFailure, LocalAuthority)
{
  Authority tsa;
  ASSERT_NE(tsa.port(), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts?token=" + std::string(300, 'a');
  everyAllocation(url, 6, "response code 500 (Busy)", 2);
  EXPECT_GE(tsa.served(), 2);
}

TEST_F(TimestampNewFailure, RefusedPort)
{
  std::string url = "http://127.0.0.1:" + std::to_string(refusedPort()) + "/ts";
  everyAllocation(url, 4, "Connection to host/proxy failed", 0);
}

TEST(TimestampClientNewFailure, SplitUrlAllocatesNothingThatThrows)
{
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:8080/ts", "http://127.0.0.1:8080/ts"},
      {"https://user:pw@host.example/path?x=1", "https://host.example/path?x=1"},
      {"http://host:/", "http://host:/"},
      {"http://host", "http://host"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    SMFUTIL_TRCCTX trace = {nullptr, 0};
    SMFUTIL_URL* u = nullptr;
    char* shown = nullptr;
    newfail::arm(1);
    int rc = -2;
    try {
      rc = SmfUtilSplitURL(&trace, k.url, &u, &shown);
    } catch (...) {
      newfail::disarm();
      ADD_FAILURE() << "an exception left SmfUtilSplitURL";
      continue;
    }
    newfail::disarm();
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(shown, k.shown);
    SmfUtilFreeURL(u);
    SMFUTIL_FREE(shown);
    if (trace.text != nullptr)
      SMFUTIL_FREE(trace.text);
  }
}
