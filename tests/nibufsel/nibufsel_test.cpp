// Buffered handles in NI select sets over real loopback sockets, with a raw
// socket as the independent peer that writes length-framed messages: a
// message already in memory, queued output drained by the waits, set
// membership, a refused pending connect, leaving the set with a message
// waiting, and a handle losing its extension or its set.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "mallocfail.h"
#include "nibufsel.h"
#include "nidg.h"
#include "tracecapture.h"

namespace {

std::string frame(const std::string& d) {
  uint32_t n = htonl((uint32_t)d.size());
  return std::string((const char*)&n, 4) + d;
}

bool waitFd(int fd, short ev, int ms = 2000) {
  struct pollfd p = {fd, ev, 0};
  return poll(&p, 1, ms) == 1;
}

std::string dumpOf(NISEL* set) {
  char* raw = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&raw, &len);
  EXPECT_EQ(0, NiSelDump(set, f));
  fclose(f);
  std::string s(raw, len);
  free(raw);
  return s;
}

class BufSel : public ::testing::Test {
 protected:
  void SetUp() override {
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit());
    ASSERT_EQ(0, NiStrToAddr(&lo, "127.0.0.1"));
    lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(lis, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(lis, 16));
    ASSERT_EQ(0, getsockname(lis, (sockaddr*)&a, &len));
    port = ntohs(a.sin_port);
  }
  void TearDown() override {
    for (NISEL** s : {&setA, &setB})
      if (*s != nullptr) NiSelDestroySet(s);
    if (h >= 0) NiCloseHandle(h);
    for (int fd : {peer, lis})
      if (fd >= 0) close(fd);
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
  }

  // A buffered client handle and the raw socket that accepted it.
  void connectBuffered(int sndBuf = 0) {
    ASSERT_EQ(0, NiBufHandleForAddr(&lo, port, 5000, &h));
    peer = accept(lis, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    if (sndBuf > 0) {
      setsockopt(fd(), SOL_SOCKET, SO_SNDBUF, &sndBuf, sizeof sndBuf);
      setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &sndBuf, sizeof sndBuf);
    }
  }
  int fd() { return NiIGetHdl(h)->con.mSocket.descriptor; }
  NIBUF_HDL* ext() { return static_cast<NIBUF_HDL*>(NiIGetHdl(h)->mpBuf); }
  SI_UINT8 siMode(NISEL* set) {
    SI_UINT8 m = 0xFF;
    EXPECT_EQ(SI_OK, static_cast<NISEL_IMPL*>(set)->SiSet()->GetMode(&NiIGetHdl(h)->con.mSocket.descriptor, &m));
    return m;
  }
  void peerSend(const std::string& d) { ASSERT_EQ((ssize_t)d.size(), send(peer, d.data(), d.size(), 0)); }

  // One wait and the walk: handle -> read 1 | write 2 | connect 4.
  std::map<NI_HDL, int> walk(NISEL* set, int timeout = 0) {
    std::map<NI_HDL, int> got;
    NIERR rc = NiSelSelect(set, timeout);
    EXPECT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
    SI_UINT8 r, w, c;
    NI_HDL x;
    while ((x = NiSelNext(set, &r, &w, &c, nullptr)) != -1) got[x] = (r ? 1 : 0) | (w ? 2 : 0) | (c ? 4 : 0);
    return got;
  }

  NI_NODEADDR lo;
  uint16_t port = 0;
  int lis = -1, peer = -1;
  NI_HDL h = -1;
  NISEL *setA = nullptr, *setB = nullptr;
};

TEST_F(BufSel, MessageInMemoryIsReadyWithoutSocketEvent) {
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet(&setA));
  peerSend(frame("one") + frame("two"));
  ASSERT_TRUE(waitFd(fd(), POLLIN));
  // Peeking takes the first message into memory; the second stays in the
  // socket.
  ASSERT_EQ(0, NiPeekEx(h, NI_READ, 0, 1000));
  ASSERT_NE(nullptr, ext()->mpInMsg);
  int tag = 0;
  {
    TraceCapture join(3);
    ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, &tag));
    std::string id = static_cast<NISEL_IMPL*>(setA)->SetId();
    std::string hs = std::to_string(h);
    for (std::string want : {"NiBufISelSet: add hdl " + hs + " to set" + id + "\n",
                             "NiBufISelUpdate: new MODE -- (--) for hdl " + hs + " in set" + id + "\n",
                             "NiBufISelUpdate: new STAT r-- (---) for hdl " + hs + " in set" + id + "\n"})
      EXPECT_NE(std::string::npos, join.Text().find(want)) << want << join.Text();
  }
  // Nothing more is read until the user takes the message: the socket is
  // not watched for reading although it holds more data.
  EXPECT_EQ(0, siMode(setA));
  EXPECT_NE(std::string::npos, dumpOf(setA).find("ready list    : ")) << dumpOf(setA);
  EXPECT_EQ(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)")) << dumpOf(setA);
  EXPECT_NE(std::string::npos, dumpOf(setA).find(" C buf")) << dumpOf(setA);
  TraceCapture trc(2);
  int count = 0;
  // A wait of a minute returns at once.
  ASSERT_EQ(0, setA->NiSelISelect(60000, &count));
  EXPECT_EQ(1, count);
  EXPECT_NE(std::string::npos, trc.Text().find("handles ready; reset timeout")) << trc.Text();
  EXPECT_NE(std::string::npos, trc.Text().find("1 handles selected (1 buffered)")) << trc.Text();
  SI_UINT8 r = 0, w = 0, c = 0;
  void* data = nullptr;
  EXPECT_EQ(h, NiSelNext(setA, &r, &w, &c, &data));
  EXPECT_EQ(1, r);
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, c);
  EXPECT_EQ(&tag, data);
  EXPECT_EQ(-1, NiSelNext(setA, &r, &w, &c, &data));
  SI_UINT8 stat = 0;
  EXPECT_EQ(0, setA->NiSelIGetStat(h, &stat));
  EXPECT_EQ(NI_READ, stat);

  // Taking the message watches the socket again; the next wait reads the
  // second message and reports it.
  NIBUF* b = nullptr;
  ASSERT_EQ(0, NiBufReceive(h, &b, 0));
  EXPECT_EQ("one", std::string((char*)b->data, (size_t)b->len));
  NiBufFree(&b);
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI, siMode(setA));
  EXPECT_EQ(0, setA->NiSelIGetStat(h, &stat));
  EXPECT_EQ(0, stat);
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 2000));
  ASSERT_EQ(0, NiBufReceive(h, &b, 0));
  EXPECT_EQ("two", std::string((char*)b->data, (size_t)b->len));
  NiBufFree(&b);
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(setA, 0));

  // A member whose message the user's peek took out of the socket is
  // ready all the same.
  peerSend(frame("three"));
  ASSERT_TRUE(waitFd(fd(), POLLIN));
  ASSERT_EQ(0, NiPeekEx(h, NI_READ, 0, 1000));
  ASSERT_FALSE(waitFd(fd(), POLLIN, 0));
  TraceCapture again(2);
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 1000));
  EXPECT_NE(std::string::npos, again.Text().find("handles ready; reset timeout")) << again.Text();
}

TEST_F(BufSel, QueuedOutputDrainsDuringWaitsWithReadInterestOnly) {
  connectBuffered(32768);
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI, siMode(setA));
  std::string big(1 << 20, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 13 + (i >> 11));
  NIBUF* b = nullptr;
  ASSERT_EQ(0, NiBufAlloc(&b, (int)big.size(), "test"));
  memcpy(b->data, big.data(), big.size());
  b->len = (int)big.size();
  ASSERT_EQ(0, NiBufSend(h, &b, 0));  // part sent, the rest queued
  ASSERT_GT(NiWritePending(h), 0);
  // The user wants only to read, yet the socket is watched for writing.
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI | SISEL::WRITE, siMode(setA));
  std::string got;
  char buf[65536];
  int waits = 0;
  for (; waits < 20000 && (NiWritePending(h) > 0 || got.size() < big.size() + 4); ++waits) {
    // The handle is never reported: it has nothing to read.
    EXPECT_EQ((std::map<NI_HDL, int>{}), walk(setA, 0));
    waitFd(peer, POLLIN, 10);
    ssize_t n;
    while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, (size_t)n);
  }
  EXPECT_EQ(0, NiWritePending(h));
  EXPECT_GT(waits, 1);  // only the waits pushed the queue on
  EXPECT_TRUE(got == frame(big)) << got.size();
  // The queue is gone: the socket is watched for reading only again.
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI, siMode(setA));
}

TEST_F(BufSel, HandleOfOneSetIsRefusedByAnother) {
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelNewSet(&setB));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ | NI_WRITE, nullptr));
  TraceCapture trc(1);
  EXPECT_EQ(NIEINVAL, NiSelSet(setB, h, NI_READ, nullptr));
  EXPECT_NE(std::string::npos, trc.Text().find("invalid set (")) << trc.Text();
  struct {
    const char* what;
    NIERR got;
  } refused[] = {
      {"clear", setB->NiSelIClear(h, NI_READ)},
      {"remove", setB->NiSelIRemove(h, 1)},
      {"mode", setB->NiSelIGetMode(h, nullptr)},
      {"stat", setB->NiSelIGetStat(h, nullptr)},
      {"unknown bit", NiSelSet(setA, h, 8, nullptr)},
  };
  for (auto& c : refused) EXPECT_EQ(NIEINVAL, c.got) << c.what;
  EXPECT_EQ(1, NiSelIsMember(setA, h));
  EXPECT_EQ(0, NiSelIsMember(setB, h));
  EXPECT_FALSE(static_cast<NISEL_IMPL*>(setB)->SiSet()->IsMember(&NiIGetHdl(h)->con.mSocket.descriptor));
  SI_UINT8 mode = 0;
  EXPECT_EQ(0, setA->NiSelIGetMode(h, &mode));
  EXPECT_EQ(NI_READ | NI_WRITE, mode);
  // Still served by A: writable after the first wait.
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 2}}), walk(setA, 2000));
  // Destroying A lets it go; B takes it then.
  ASSERT_EQ(0, NiSelDestroySet(&setA));
  EXPECT_EQ(0, NiSelSet(setB, h, NI_WRITE, nullptr));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 2}}), walk(setB, 2000));
}

// A handle whose error is stored is ready, also when its error record
// could not be copied for want of memory: from each allocation of the wait
// that meets the peer's close on, memory stays exhausted, and the wait
// never runs into its time-out (it reports the handle or fails itself).
TEST_F(BufSel, StoredErrorIsReadyWhenMemoryRunsOut) {
  if (!mallocfail::active) GTEST_SKIP() << "the allocator cannot be replaced under this sanitizer";
  bool reachedEnd = false;
  // Round 0 runs with memory: it puts the peer's name and port in the
  // caches, so that the rounds after it make no name-service call (the C
  // library's own lookups do not survive exhausted memory).
  for (long at = 0; at <= 200 && !reachedEnd; ++at) {
    SCOPED_TRACE("allocations failing from " + std::to_string(at));
    ASSERT_NO_FATAL_FAILURE(connectBuffered());
    ASSERT_EQ(0, NiSelNewSet(&setA));
    ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
    close(peer);
    peer = -1;
    mallocfail::armFrom(at);
    NIERR rc = NiSelSelect(setA, 1000);
    bool ready = false;
    if (rc == 0) {
      SI_UINT8 r = 0, w = 0, c = 0;
      for (NI_HDL x; (x = NiSelNext(setA, &r, &w, &c, nullptr)) != -1;)
        if (x == h && r) ready = true;
    }
    reachedEnd = !mallocfail::disarm() && at > 0;
    EXPECT_NE(NIETIMEOUT, rc);
    if (rc == 0) {
      EXPECT_TRUE(ready);
    }
    NiSelDestroySet(&setA);
    NiCloseHandle(h);
    h = -1;
  }
  EXPECT_TRUE(reachedEnd);
}

TEST_F(BufSel, RefusedPendingConnectReportsItsError) {
  // Nobody listens any more: a non-blocking connect is pending and then
  // refused.
  close(lis);
  lis = -1;
  NIERR rc = NiBufHandleForAddr(&lo, port, 0, &h);
  ASSERT_EQ(NIECONN_PENDING, rc);
  ASSERT_GE(h, 0);
  ASSERT_EQ(NI_CONN_WAIT, NiIGetHdl(h)->mType);
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ | NI_WRITE, nullptr));
  // A pending connect is watched for writing whatever the user asked.
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI | SISEL::WRITE, siMode(setA));
  std::map<NI_HDL, int> got;
  for (int i = 0; i < 50 && got.empty(); ++i) got = walk(setA, 100);
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 3}}), got);
  EXPECT_EQ(NI_BUFSTAT_ERR, ext()->status);
  // The socket is no longer watched; the handle stays ready.
  EXPECT_EQ(0, siMode(setA));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 3}}), walk(setA, 0));
  NIBUF* b = nullptr;
  EXPECT_EQ(NIECONN_REFUSED, NiBufReceive(h, &b, 0));
  EXPECT_EQ(nullptr, b);
}

TEST_F(BufSel, PendingConnectBecomesWritableOnceEstablished) {
  // Connected without waiting: the set finishes the connect.
  ASSERT_EQ(NIECONN_PENDING, NiBufHandleForAddr(&lo, port, 0, &h));
  ASSERT_EQ(NI_CONN_WAIT, NiIGetHdl(h)->mType);
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_WRITE, nullptr));
  std::map<NI_HDL, int> got;
  for (int i = 0; i < 50 && got.empty(); ++i) got = walk(setA, 100);
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 2}}), got);
  EXPECT_EQ(NI_CONNECTED, NiIGetHdl(h)->mType);
  EXPECT_EQ(SISEL::WRITE, siMode(setA));
  peer = accept(lis, nullptr, nullptr);
  ASSERT_GE(peer, 0);
}

TEST_F(BufSel, RemovalClearsTheReadyListWithMessageWaiting) {
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
  peerSend(frame("waiting"));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 2000));
  ASSERT_NE(nullptr, ext()->mpInMsg);
  EXPECT_EQ(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)"));
  TraceCapture trc(3);
  ASSERT_EQ(0, NiSelClear(setA, h, NI_READ));
  EXPECT_EQ(0, NiSelIsMember(setA, h));
  EXPECT_NE(std::string::npos, trc.Text().find("NiBufISelRemove: remove hdl " + std::to_string(h) + " from set"))
      << trc.Text();
  EXPECT_NE(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)")) << dumpOf(setA);
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(setA, 0));
  EXPECT_EQ(std::string::npos, trc.Text().find("internal status error")) << trc.Text();
  // The message is still there for the user.
  NIBUF* b = nullptr;
  ASSERT_EQ(0, NiBufReceive(h, &b, 0));
  EXPECT_EQ("waiting", std::string((char*)b->data, (size_t)b->len));
  NiBufFree(&b);
  // Joining again with the set emptied by NiSelClearSet works the same.
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
  peerSend(frame("again"));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 2000));
  ASSERT_EQ(0, NiSelClearSet(setA));
  EXPECT_EQ(0, NiSelIsMember(setA, h));
  EXPECT_NE(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)"));
}

TEST_F(BufSel, HandleLeavingBufferedModeOrItsSetKeepsTheListsWhole) {
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ | NI_CONNECT, nullptr));
  peerSend(frame("x"));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 2000));
  // Buffering switched off: the handle leaves the ready list and goes on
  // as a plain member with the user's read interest.
  NI_PARAM_DATA p;
  memset(&p, 0, sizeof p);
  p.param = NIHP_BUFSTAT;
  p.datatype = NI_DT_RAW;
  p.value.raw_val = NI_BUFSTAT_OFF;
  TraceCapture trc(1);
  ASSERT_EQ(0, NiSetHdlParamEx(h, &p));
  ASSERT_EQ(nullptr, NiIGetHdl(h)->mpBuf);
  EXPECT_NE(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)")) << dumpOf(setA);
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI, siMode(setA));
  EXPECT_EQ(1, NiSelIsMember(setA, h));
  peerSend("raw");
  ASSERT_TRUE(waitFd(fd(), POLLIN));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 0));
  EXPECT_EQ(std::string::npos, trc.Text().find("internal status error")) << trc.Text();
  NiCloseHandle(h);
  h = -1;

  // A set that cannot take the socket leaves the handle outside.
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet2(&setB, 2));
  NI_HDL dg[2];
  for (NI_HDL& d : dg) {
    uint16_t dport = 0;
    ASSERT_EQ(0, NiDgHdlCreate(&d));
    ASSERT_EQ(0, NiDgHdlBind3(d, &lo, &dport));
    ASSERT_EQ(0, NiSelSet(setB, d, NI_READ, nullptr));
  }
  EXPECT_NE(0, NiSelSet(setB, h, NI_READ, nullptr));
  EXPECT_EQ(0, NiSelIsMember(setB, h));
  EXPECT_EQ(nullptr, ext()->selSet);
  EXPECT_NE(std::string::npos, trc.Text().find("maxSockets reached (2)")) << trc.Text();
  ASSERT_EQ(0, NiSelDestroySet(&setB));
  for (NI_HDL d : dg) EXPECT_EQ(0, NiDgHdlClose(d));
  NiSelDestroySet(&setA);
  ASSERT_EQ(0, NiSelNewSet(&setA));
  EXPECT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
  EXPECT_EQ(1, NiSelIsMember(setA, h));
  // Closed while ready: the set forgets it without touching freed memory.
  peerSend(frame("y"));
  EXPECT_EQ((std::map<NI_HDL, int>{{h, 1}}), walk(setA, 2000));
  EXPECT_EQ(0, NiCloseHandle(h));
  h = -1;
  EXPECT_NE(std::string::npos, dumpOf(setA).find("ready list    : -1 (0)"));
  EXPECT_EQ((std::map<NI_HDL, int>{}), walk(setA, 0));
}

TEST_F(BufSel, DescriptorClosedUnderneathLeavesTheSet) {
  connectBuffered();
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, h, NI_READ, nullptr));
  TraceCapture trc(1);  // opens its file before the number is free
  int gone = fd();
  ASSERT_EQ(0, close(gone));
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(setA, 50));
  EXPECT_NE(std::string::npos, trc.Text().find("remove closed hdl " + std::to_string(h))) << trc.Text();
  EXPECT_EQ(0, NiSelIsMember(setA, h));
  EXPECT_EQ(nullptr, ext()->selSet);  // nothing points at the set once it is gone
  ASSERT_EQ(0, NiSelDestroySet(&setA));
  NiIGetHdl(h)->con.mSocket.descriptor = NI_INVALID_SOCK;
}

TEST_F(BufSel, PassedHandleShowsAsConnect) {
  uint16_t chanPort = 0;
  NI_HDL chanLis = -1;
  ASSERT_EQ(0, NiBufServerHandleForPort(&chanPort, &chanLis));
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Offers a listen handle of its own over a local buffered channel.
    NI_HDL ch = -1, P = -1;
    uint16_t pport = 0;
    if (NiBufHandle("localhost", std::to_string(chanPort).c_str(), 5000, &ch) != 0) _exit(10);
    if (NiServerHandleForPort(&pport, &P) != 0) _exit(11);
    _exit(NiBufSendHandle(ch, P, 10000, 1) == 0 ? 0 : 12);
  }
  NI_HDL chan = -1;
  ASSERT_EQ(0, NiAcceptEx(chanLis, 5000, &chan, nullptr, nullptr));
  ASSERT_EQ(0, NiSelNewSet(&setA));
  ASSERT_EQ(0, NiSelSet(setA, chan, NI_READ | NI_CONNECT, nullptr));
  std::map<NI_HDL, int> got;
  for (int i = 0; i < 200 && got.empty(); ++i) got = walk(setA, 50);
  EXPECT_EQ((std::map<NI_HDL, int>{{chan, 4}}), got);
  NI_HDL passed = -1;
  ASSERT_EQ(0, NiBufGetSentHdl(chan, 0, &passed));
  EXPECT_EQ(NI_LISTEN, NiIGetHdl(passed)->mType);
  SI_UINT8 stat = 9;
  EXPECT_EQ(0, setA->NiSelIGetStat(chan, &stat));
  EXPECT_EQ(0, stat);
  int st = 0;
  ASSERT_EQ(child, waitpid(child, &st, 0));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  NiSelClearSet(setA);
  NiCloseHandle(passed);
  NiCloseHandle(chan);
  NiCloseHandle(chanLis);
}

}  // namespace
