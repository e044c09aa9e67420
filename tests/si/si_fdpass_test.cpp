// Descriptor passing against an independent peer (Python's send_fds and
// recv_fds): the 15-byte record byte for byte, a passed socket that still
// carries data both ways, and every failure path of the receiver without a
// descriptor left open in this process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "sitrace.h"
#include "srcdir.h"
#include "tracecapture.h"
#include "sixx.h"

namespace {

int OpenFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

std::string PeerScript() {
  return ZorSourceDir() + "/tests/si/fdpeer.py";
}

// Runs the Python peer with one end of a fresh channel as its descriptor 3;
// out receives its standard output.
struct Peer {
  SI_SOCK chan{};
  pid_t pid = -1;
  int outFd = -1;
  explicit Peer(const char* scenario) {
    int sv[2], po[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    EXPECT_EQ(0, pipe2(po, O_CLOEXEC));
    std::string script = PeerScript();
    pid = fork();
    if (pid == 0) {
      dup2(sv[1], 3);
      dup2(po[1], 1);
      execlp("python3", "python3", script.c_str(), scenario, (char*)nullptr);
      _exit(127);
    }
    close(sv[1]);
    close(po[1]);
    chan = {sv[0], 1, 1, 0};
    outFd = po[0];
  }
  std::string Finish() {
    close(chan.descriptor);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(outFd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(outFd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return out;
  }
};

TEST(SiFdPass, SendToPythonBytesExact) {
  int before = OpenFdCount();
  // An IPv6 stream socket: the record names family 10, type 1.
  SI_SOCK v6;
  ASSERT_EQ(SI_OK, SiSocketIPv6(SI_SOCK_STREAM, &v6));
  {
    Peer peer("recv");
    ASSERT_EQ(SI_OK, SiSendSocket(&peer.chan, &v6));
    EXPECT_EQ("00000000000f000000000a00000001 10 1\n", peer.Finish());
  }
  SiClose(&v6);  // the sender keeps its own descriptor until it closes it
  // A connected socket: Python writes through the descriptor it received.
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  SI_SOCK passed{sv[0], SI_AF_UNIX, SI_SOCK_STREAM, 0};
  {
    Peer peer("recv");
    ASSERT_EQ(SI_OK, SiSendSocket(&peer.chan, &passed));
    EXPECT_EQ("00000000000f000000000100000001 1 1\n", peer.Finish());
  }
  close(sv[0]);
  char buf[32];
  ssize_t n = read(sv[1], buf, sizeof buf);
  EXPECT_EQ("via-python", std::string(buf, n > 0 ? (size_t)n : 0));
  close(sv[1]);
  EXPECT_EQ(before, OpenFdCount());
}

TEST(SiFdPass, ReceiveFromPython) {
  int before = OpenFdCount();
  struct Case {
    const char* scenario;
    int family, type;
    const char* data;
  } cases[] = {{"send", 1, 1, "hello-cpp"}, {"ext-ok", 2, 2, "ext"}};
  for (const Case& c : cases) {
    TraceCapture cap(2);
    Peer peer(c.scenario);
    SI_SOCK got{-1, -1, -1, -1};
    ASSERT_EQ(SI_OK, SiRecvSocket(&peer.chan, &got)) << c.scenario;
    EXPECT_EQ(c.family, got.family);
    EXPECT_EQ(c.type, got.type);
    EXPECT_EQ(0, got.lastError);
    char buf[32];
    size_t n = 0;
    ASSERT_EQ(SI_OK, SiRecv(&got, buf, sizeof buf, 0, &n));
    EXPECT_EQ(std::string(c.data), std::string(buf, n));
    SiClose(&got);
    ASSERT_EQ(1, write(peer.chan.descriptor, "k", 1));
    peer.Finish();
    std::string t = cap.Text();
    EXPECT_NE(std::string::npos, t.find("SiRecvSocket: received sock")) << t;
    if (strcmp(c.scenario, "ext-ok") == 0) {
      EXPECT_NE(std::string::npos, t.find("longer socket info received (version 0)")) << t;
      EXPECT_NE(std::string::npos, t.find("(AF_INET, SOCK_DGRAM)")) << t;
    }
  }
  EXPECT_EQ(before, OpenFdCount());
}

TEST(SiFdPass, ReceiverFailuresCloseTheDescriptor) {
  int before = OpenFdCount();
  // Each error line whole, ending with the place of the call in siuxmsg.
  struct Case {
    const char* scenario;
    const char* line;
    const char* call;
  } cases[] = {
      {"short", "invalid received data length (10<>15)", "\"%s: invalid received data length"},
      {"close", "invalid received data length (0<>15)", "\"%s: invalid received data length"},
      {"no-fd", "no valid message received", "\"%s: no valid message received"},
      {"ext-short", "invalid socket info received (3<>5)", "\"%s: invalid socket info received"},
  };
  for (const Case& c : cases) {
    {
      TraceCapture cap(1);
      Peer peer(c.scenario);
      SI_SOCK got{-7, -7, -7, -7};
      EXPECT_EQ(SI_EINTERN, SiRecvSocket(&peer.chan, &got)) << c.scenario;
      EXPECT_EQ(2050, peer.chan.lastError) << c.scenario;
      if (strcmp(c.scenario, "ext-short") == 0) {
        ASSERT_EQ(1, write(peer.chan.descriptor, "k", 1));
      }
      peer.Finish();
      EXPECT_TRUE(SiHasLine(cap.Text(), SiErrorLine(std::string("SiRecvSocket: ") + c.line, "siuxmsg", c.call)))
          << c.scenario << ": " << cap.Text();
    }
    EXPECT_EQ(before, OpenFdCount()) << c.scenario << " left a descriptor open";
  }
}

}  // namespace
