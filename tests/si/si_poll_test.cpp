// The poll retry rule of the waiting calls: poll() is replaced at link time
// (--wrap=poll) by a stand-in that fails with ENOMEM a given number of
// times, so the count of system calls and the trace line can be checked.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "sitrace.h"
#include "tracecapture.h"
#include "sixx.h"

// Drives the waiting calls of the socket layer through a poll that fails on demand. A test arms
// g_failLeft and g_errno, runs SiPeek, SiPeekPendConn or SiPoll, and then compares the result, the
// captured trace text and in some tests the call count in g_calls. These globals are shared by the
// whole file, so each test arms them before its first call, and a test that moves g_errno away
// from ENOMEM puts it back before it ends.
extern "C" int __real_poll(struct pollfd* fds, nfds_t n, int timeout);

namespace {
int g_failLeft = 0;
int g_calls = 0;
int g_errno = ENOMEM;
}  // namespace

extern "C" int __wrap_poll(struct pollfd* fds, nfds_t n, int timeout) {
  // Counted ahead of the failure branch, so injected failures and real polls both show in g_calls.
  ++g_calls;
  // Failures come first and in a row: with g_failLeft at 3, calls 1 to 3 return -1 and call 4
  // reaches the real poll.
  if (g_failLeft > 0) {
    --g_failLeft;
    errno = g_errno;
    return -1;
  }
  return __real_poll(fds, n, timeout);
}

namespace {

struct SocketPair {
  SI_SOCK a{}, b{};
  SocketPair() {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // The fields are descriptor, family, type and last error; AF_UNIX and SOCK_STREAM are both 1
    // on Linux.
    a = {sv[0], 1, 1, 0};
    b = {sv[1], 1, 1, 0};
  }
  ~SocketPair() {
    close(a.descriptor);
    close(b.descriptor);
  }
};

TEST(SiPollLoop, ShortageLimitAndTrace) {
  struct Case {
    int failures;
    int expectRc;
    int expectCalls;
    const char* countText;
  } cases[] = {
      {5000, SI_ESYSCALL, 5000, "poll looped 5000 times, caused by EAGAIN (limit=5000)"},
      {4999, SI_OK, 5000, "poll looped 4999 times"},
      {3, SI_OK, 4, "poll looped 3 times"},
      {0, SI_OK, 1, nullptr},
  };
  for (const Case& c : cases) {
    SocketPair sp;
    // One waiting byte makes the first real poll report readable at once, so the timeout does not
    // decide the result.
    ASSERT_EQ(1, write(sp.b.descriptor, "x", 1));
    TraceCapture cap(1);
    g_calls = 0;
    g_failLeft = c.failures;
    g_errno = ENOMEM;
    EXPECT_EQ(c.expectRc, SiPeek(&sp.a, SI_PEEK_RD, 1000)) << c.failures;
    // 4999 failures plus one success and 5000 failures without a further try both make 5000 calls.
    EXPECT_EQ(c.expectCalls, g_calls) << c.failures;
    std::string t = cap.Text();
    if (c.countText == nullptr) {
      EXPECT_EQ(std::string::npos, t.find("poll looped")) << t;
    } else {
      EXPECT_NE(std::string::npos, t.find(c.countText)) << t;
      size_t first = t.find("poll looped");
      EXPECT_EQ(std::string::npos, t.find("poll looped", first + 1)) << "one line only";
    }
    // The text of the 5000 case already holds the cause and limit; the shorter texts get them
    // appended here.
    if (c.countText != nullptr) {
      // An error line whole, ending with the place of the call that wrote it.
      EXPECT_TRUE(SiHasLine(t, SiErrorLine(std::string("SiPeek: ") + c.countText +
                                               (c.failures == 5000 ? "" : ", caused by EAGAIN (limit=5000)"),
                                           "siux", "\"%s: poll looped %d times")))
          << t;
    }
    if (c.expectRc == SI_ESYSCALL) {
      EXPECT_TRUE(SiHasLine(t, SiErrorLine("SiPeek: SiPoll failed for sock " + std::to_string(sp.a.descriptor) +
                                               " (12-Cannot allocate memory)",
                                           "siux", "\"%s: SiPoll failed for sock %d (%d-%s)\\n\", \"SiPeek\"")))
          << t;
    }
  }
}

TEST(SiPollLoop, PendingConnectShortageLines) {
  SocketPair sp;
  TraceCapture cap(1);
  g_failLeft = 5000;
  g_errno = ENOMEM;
  EXPECT_EQ(SI_ESYSCALL, SiPeekPendConn(&sp.a, 1000));
  std::string t = cap.Text();
  EXPECT_TRUE(SiHasLine(t, SiErrorLine("SiPeekPendConn: poll looped 5000 times, caused by EAGAIN (limit=5000)", "siux",
                                       "\"%s: poll looped %d times")))
      << t;
  EXPECT_TRUE(SiHasLine(t, SiErrorLine("SiPeekPendConn: SiPoll failed for sock " + std::to_string(sp.a.descriptor) +
                                           " (12-Cannot allocate memory)",
                                       "siux", "\"%s: SiPoll failed for sock %d (%d-%s)\\n\", name")))
      << t;
}

TEST(SiPollLoop, InterruptsAreNotCounted) {
  SocketPair sp;
  ASSERT_EQ(1, write(sp.b.descriptor, "x", 1));
  TraceCapture cap(1);
  g_calls = 0;
  g_failLeft = 6000;  // more than the shortage limit, but all EINTR
  g_errno = EINTR;
  EXPECT_EQ(SI_OK, SiPeekPendConn(&sp.a, 1000));
  // 6000 interrupted calls and the one that succeeds.
  EXPECT_EQ(6001, g_calls);
  EXPECT_EQ(std::string::npos, cap.Text().find("poll looped"));
  g_errno = ENOMEM;
}

TEST(SiPollLoop, PollReportsShortageAsRetry) {
  SocketPair sp;
  SI_POLL_FD fd{sp.a.descriptor, SI_POLLIN, 0};
  int err = 0, ready = -1;
  g_failLeft = 1;
  g_errno = ENOMEM;
  // With a timeout of 0 the shortage looks like a timeout by its result; ENOMEM in err tells the
  // caller why.
  EXPECT_EQ(SI_ETIMEOUT, SiPoll(&fd, 1, 0, &ready, &err));
  EXPECT_EQ(ENOMEM, err);
  g_failLeft = 1;
  g_errno = EFAULT;
  EXPECT_EQ(SI_EINVAL, SiPoll(&fd, 1, 0, &ready, nullptr));
  g_errno = ENOMEM;
  // No failure is left, so the real poll runs: nothing ready is SI_OK with a count of 0, not a
  // timeout.
  EXPECT_EQ(SI_OK, SiPoll(&fd, 1, 0, &ready, &err));
  EXPECT_EQ(0, ready);
}

}  // namespace
