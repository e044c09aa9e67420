// NI select sets over real loopback sockets: a randomised schedule of mixed
// handles (plain and buffered connections, listen and datagram handles)
// checked step by step against a plain poll() model, the public calls and their refusals, walk
// order, the ready list, closed and stale members, the recall limit and
// the dump.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "errrec.h"
#include "nibuf.h"
#include "nidg.h"
#include "nisel.h"
#include "niwakeup.h"
#include "tracecapture.h"

namespace {

NI_NODEADDR addr(const char* text) {
  NI_NODEADDR a;
  EXPECT_EQ(0, NiStrToAddr(&a, text)) << text;
  return a;
}

int fdOf(NI_HDL h) {
  NITAB* r = NiIGetHdl(h);
  if (r == nullptr) return -1;
  return r->mType == NI_LISTEN ? r->lis.mIPSocket.descriptor : r->con.mSocket.descriptor;
}

bool waitFor(int fd, short events, int ms = 2000) {
  struct pollfd p = {fd, events, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & (events | POLLERR | POLLHUP));
}

void raiseFdLimit() {
  rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  rl.rlim_cur = rl.rlim_max;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
}

class Sel : public ::testing::Test {
 protected:
  void SetUp() override {
    raiseFdLimit();
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    ASSERT_EQ(0, NiInit2(8192));
    lo = addr("127.0.0.1");
    factoryPort = 0;
    ASSERT_EQ(0, NiServerHandleEx(&lo, &factoryPort, NI_PROTO_FAM_IPv4, 0, &factory));
    rawLis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(rawLis, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(rawLis, 64));
    ASSERT_EQ(0, getsockname(rawLis, (sockaddr*)&a, &len));
    rawPort = ntohs(a.sin_port);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override {
    if (set != nullptr) NiSelDestroySet(&set);
    while (niIsInitialized > 0) NiExit();
    niIsInitialized = 0;
    for (int fd : {rawLis, sender})
      if (fd >= 0) close(fd);
  }

  static int rawConnect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&to, sizeof to) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // A connection handle and the raw socket of its peer: accepted by the NI
  // listen handle, or (second form) connected by NI to a raw listener.
  NI_HDL pair(int* peer, bool accepted) {
    NI_HDL h = -1;
    *peer = -1;
    if (accepted) {
      *peer = rawConnect(factoryPort);
      EXPECT_GE(*peer, 0);
      EXPECT_EQ(0, NiAcceptEx(factory, 5000, &h, nullptr, nullptr));
    } else {
      NITAB* r = nullptr;
      EXPECT_EQ(0, NiIConnect(&lo, NiHtons(rawPort), NI_PROTO_FAM_IPv4, 5000, nullptr, &r));
      if (r != nullptr) h = r->mHdl;
      *peer = accept(rawLis, nullptr, nullptr);
      EXPECT_GE(*peer, 0);
    }
    int small = 4096;
    setsockopt(fdOf(h), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(*peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    return h;
  }

  NI_HDL listenHdl(uint16_t* port) {
    NI_HDL h = -1;
    *port = 0;
    EXPECT_EQ(0, NiServerHandleEx(&lo, port, NI_PROTO_FAM_IPv4, 0, &h));
    return h;
  }

  NI_HDL dgHdl(uint16_t* port) {
    NI_HDL h = -1;
    EXPECT_EQ(0, NiDgHdlCreate(&h));
    *port = 0;
    EXPECT_EQ(0, NiDgHdlBind3(h, &lo, port));
    EXPECT_EQ(0, NiHdlSetBlockmode(h, 0));
    return h;
  }

  void sendDg(uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(1, sendto(sender, "d", 1, 0, (sockaddr*)&to, sizeof to));
  }

  // One wait with time-out 0 and the whole walk: handle -> bits.
  std::map<NI_HDL, int> walk(int timeout = 0) {
    std::map<NI_HDL, int> got;
    NIERR rc = NiSelSelect(set, timeout);
    EXPECT_TRUE(rc == 0 || rc == NIETIMEOUT) << rc;
    SI_UINT8 r, w, c;
    NI_HDL h;
    while ((h = NiSelNext(set, &r, &w, &c, nullptr)) != -1) {
      EXPECT_EQ(0u, got.count(h)) << "delivered twice: " << h;
      got[h] = (r ? 1 : 0) | (w ? 2 : 0) | (c ? 4 : 0);
    }
    return got;
  }

  NI_NODEADDR lo;
  uint16_t factoryPort = 0, rawPort = 0;
  NI_HDL factory = -1;
  int rawLis = -1, sender = -1;
  NISEL* set = nullptr;
};

// ---------------------------------------------------------------------
// Randomised schedule against a poll() model.

enum Kind { PLAIN, LISTEN, DGRAM, BUF };

struct Member {
  Kind kind = PLAIN;
  NI_HDL h = -1;
  int peer = -1;           // raw peer of a connection
  uint16_t port = 0;       // listen or datagram port
  std::vector<int> clients;  // raw clients waiting on a listen handle
  bool member = false;
  int interest = 0;        // NI bits
  bool filled = false;     // send buffer full (buffered: output queued)
  bool broken = false;     // peer reset the connection
  bool inMem = false;      // buffered: a complete message taken into memory
};

std::string frame(const std::string& d) {
  uint32_t n = htonl((uint32_t)d.size());
  return std::string((const char*)&n, 4) + d;
}

class SelModel : public Sel {
 protected:
  void make(Member& m, Kind k, int i) {
    m = Member();
    m.kind = k;
    if (k == PLAIN) m.h = pair(&m.peer, i % 2 == 0);
    if (k == BUF) {
      // A buffered client; its raw peer writes length-framed messages.
      EXPECT_EQ(0, NiBufHandleForAddr(&lo, rawPort, 5000, &m.h));
      m.peer = accept(rawLis, nullptr, nullptr);
      EXPECT_GE(m.peer, 0);
      int size = 32768;
      setsockopt(fdOf(m.h), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      setsockopt(m.peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    if (k == LISTEN) m.h = listenHdl(&m.port);
    if (k == DGRAM) m.h = dgHdl(&m.port);
    ASSERT_GE(m.h, 0);
  }

  void destroy(Member& m) {
    if (m.kind == DGRAM)
      EXPECT_EQ(0, NiDgHdlClose(m.h));
    else
      EXPECT_EQ(0, NiCloseHandle(m.h));
    if (m.peer >= 0) close(m.peer);
    for (int c : m.clients) close(c);
    m.clients.clear();
    m.peer = -1;
  }

  // Handle -> bits the sets must deliver, from the kernel's own readiness
  // of every member's sockets and the select-set kind's rules.
  std::map<NI_HDL, int> model(const std::vector<Member>& ms, bool pollKind) {
    std::vector<pollfd> fds;
    std::vector<int> idx;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (!ms[i].member) continue;
      fds.push_back({fdOf(ms[i].h), POLLIN | POLLPRI | POLLOUT, 0});
      idx.push_back((int)i);
    }
    EXPECT_GE(poll(fds.data(), fds.size(), 0), 0);
    std::map<NI_HDL, int> out;
    for (size_t k = 0; k < fds.size(); ++k) {
      const Member& m = ms[idx[k]];
      short rev = fds[k].revents;
      int bits = 0;
      if (m.kind == LISTEN) {
        if ((m.interest & 4) && (rev & (POLLIN | POLLPRI))) bits = 4;
      } else if (m.kind == BUF) {
        // Whatever the kind of set: a kept error shows as read and write; a
        // message in memory or a whole one in the socket is readable; with
        // output queued it is not writable.
        if (m.broken)
          bits = 3;
        else
          bits = ((m.inMem || (rev & POLLIN)) ? 1 : 0) | ((!m.filled && (rev & POLLOUT)) ? 2 : 0);
      } else if (pollKind) {
        if (rev & (POLLERR | POLLHUP | POLLNVAL))
          bits = m.interest & 3;
        else
          bits = ((rev & (POLLIN | POLLPRI)) ? 1 : 0) | ((rev & POLLOUT) ? 2 : 0);
      } else {
        // select(): read set IN|HUP|ERR, write set OUT|ERR, except set PRI.
        if (rev & (POLLIN | POLLHUP | POLLERR | POLLPRI)) bits |= 1;
        if (rev & (POLLOUT | POLLERR)) bits |= 2;
      }
      bits &= m.interest;
      if (bits) out[m.h] = bits;
    }
    return out;
  }

  // Buffered member: whether the handle holds a complete message.
  static bool holdsMessage(const Member& m) {
    NITAB* r = NiIGetHdl(m.h);
    const NIBUF_HDL* b = r != nullptr ? static_cast<const NIBUF_HDL*>(r->mpBuf) : nullptr;
    return b != nullptr && b->mpInMsg != nullptr;
  }

  void runSchedule(SI_UINT8 kind, unsigned seed) {
    const int kPlain = 450, kBuf = 150, kListen = 100, kDgram = 300, kSteps = 2000;
    ASSERT_EQ(0, NiSelNewSet2(&set, 4096, &kind));
    std::vector<Member> ms(kPlain + kBuf + kListen + kDgram);
    for (int i = 0; i < (int)ms.size(); ++i)
      make(ms[i], i < kPlain ? PLAIN : i < kPlain + kBuf ? BUF : i < kPlain + kBuf + kListen ? LISTEN : DGRAM, i);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    auto allowed = [](const Member& m) { return m.kind == LISTEN ? 4 : m.kind == BUF ? 7 : 3; };
    auto clearAll = [&](Member& m) {
      if (m.member) {
        ASSERT_EQ(0, NiSelClear(set, m.h, 7));
      }
      m.member = false;
      m.interest = 0;
    };
    int checked = 0, unstable = 0, delivered = 0, removedInWalk = 0, staleClosed = 0, massLeaves = 0;
    int fromMemory = 0;  // buffered handles delivered with nothing in their socket
    int closedWaits = 0;
    for (int step = 0; step < kSteps; ++step) {
      Member& m = ms[pick((int)ms.size())];
      int fd = fdOf(m.h);
      int action = pick(100);
      bool closedMember = false;
      if (action < 30) {  // add interest; now and then a mode the kind refuses
        int mode = m.kind == LISTEN ? 4 : 1 + pick(3);
        if (pick(20) == 0) mode = m.kind == LISTEN ? 1 : m.kind == BUF ? 8 : 4;
        NIERR rc = NiSelSet(set, m.h, (SI_UINT8)mode, &m);
        if (mode & ~allowed(m)) {
          EXPECT_EQ(NIEINVAL, rc);
        } else {
          ASSERT_EQ(0, rc);
          m.member = true;
          m.interest |= mode;
        }
      } else if (action < 45) {  // clear bits (outside bits are dropped)
        int mode = pick(8);
        ASSERT_EQ(0, NiSelClear(set, m.h, (SI_UINT8)mode));
        if (m.member) {
          m.interest &= ~(mode & allowed(m));
          if (m.interest == 0) m.member = false;
        }
      } else if (action < 65) {  // the peer makes it ready
        if (m.kind == PLAIN && !m.broken) {
          ASSERT_EQ(1, send(m.peer, "x", 1, 0));
          waitFor(fd, POLLIN, 200);
        } else if (m.kind == BUF && !m.broken) {
          std::string f = frame("msg");
          ASSERT_EQ((ssize_t)f.size(), send(m.peer, f.data(), f.size(), 0));
          ASSERT_TRUE(waitFor(fd, POLLIN, 2000));
          if (pick(2) == 0) {  // the user peeks at once: the wait sees no socket event
            ASSERT_EQ(0, NiPeekEx(m.h, NI_READ, 0, 0));
            m.inMem = true;
          }
        } else if (m.kind == DGRAM) {
          sendDg(m.port);
          waitFor(fd, POLLIN, 200);
        } else if (m.kind == LISTEN && m.clients.size() < 3) {
          int c = rawConnect(m.port);
          ASSERT_GE(c, 0);
          m.clients.push_back(c);
          waitFor(fd, POLLIN, 200);
        }
      } else if (action < 80) {  // drain what is waiting
        char buf[8192];
        if (m.kind == PLAIN) {
          while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
          }
        } else if (m.kind == BUF && pick(2) == 0) {
          // The user peeks: one whole message moves from the socket into
          // memory, and the socket may be left with nothing to report.
          bool whole = m.inMem || waitFor(fd, POLLIN, 0);
          NIERR rc = NiPeekEx(m.h, NI_READ, 0, 0);
          if (!m.broken) {
            EXPECT_EQ(whole ? 0 : NIETIMEOUT, rc);
            m.inMem = whole;
          }
        } else if (m.kind == BUF) {
          NIBUF* b = nullptr;
          while (NiBufReceive(m.h, &b, 0) == 0) NiBufFree(&b);
          m.inMem = false;
        } else if (m.kind == DGRAM) {
          int got = 0;
          while (NiDgHdlRecvFrom(m.h, nullptr, nullptr, buf, sizeof buf, &got) == 0) {
          }
        } else {
          NI_HDL a = -1;
          while (NiAcceptEx(m.h, 0, &a, nullptr, nullptr) == 0) EXPECT_EQ(0, NiCloseHandle(a));
          for (int c : m.clients) close(c);
          m.clients.clear();
        }
      } else if (action < 88 && m.kind == BUF && !m.broken) {  // queue output or let it drain
        char buf[65536];
        if (!m.filled) {
          std::string big(1 << 20, 'q');
          NIBUF* b = nullptr;
          ASSERT_EQ(0, NiBufAlloc(&b, (int)big.size(), "model"));
          memcpy(b->data, big.data(), big.size());
          b->len = (int)big.size();
          ASSERT_EQ(0, NiBufSend(m.h, &b, 0));
          ASSERT_GT(NiWritePending(m.h), 0);
        } else {
          // The peer reads while the user pushes the queue on.
          for (int n = 0; n < 20000 && NiWritePending(m.h) > 0; ++n) {
            while (recv(m.peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
            NiPeekEx(m.h, NI_WRITE, 0, 10);
          }
          ASSERT_EQ(0, NiWritePending(m.h));
          for (int n = 0; n < 10 && !waitFor(fd, POLLOUT, 1); ++n)
            while (recv(m.peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
        m.filled = !m.filled;
      } else if (action < 88 && m.kind == PLAIN && !m.broken) {  // fill or free the send buffer
        char buf[4096] = {0};
        if (!m.filled) {
          for (int n = 0; n < 4096 && send(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++n) {
          }
        } else {
          // The peer reads until the queue has room again.
          for (int n = 0; n < 10 && !waitFor(fd, POLLOUT, 1); ++n)
            while (recv(m.peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
        m.filled = !m.filled;
      } else if (action < 91 && (m.kind == PLAIN || m.kind == BUF) && !m.broken) {  // the peer resets
        linger lg = {1, 0};
        setsockopt(m.peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(m.peer);
        m.peer = -1;
        m.broken = true;
        waitFor(fd, POLLERR);
      } else if (action < 97) {  // leave the set, close, open a new one
        clearAll(m);
        Kind k = m.kind;
        destroy(m);
        make(m, k, step);
      } else {  // closed while still a member: the set must forget it
        Kind k = m.kind;
        NI_HDL old = m.h;
        m.member = false;
        m.interest = 0;
        destroy(m);
        make(m, k, step);
        EXPECT_NE(old, m.h);
        ++staleClosed;
        closedMember = true;
      }

      // One wait and walk, compared with the model taken before and after.
      const std::vector<Member> seen = ms;
      std::map<NI_HDL, int> before = model(seen, kind != SISEL_IMPL::SELECT);
      std::vector<Member*> takes;  // buffered members whose wait reads a message
      for (Member& o : ms) {
        if (o.kind != BUF || !o.member || o.broken || o.inMem || !(o.interest & 1)) continue;
        if (waitFor(fdOf(o.h), POLLIN, 0)) takes.push_back(&o);
      }
      for (const Member& o : ms)
        if (o.kind == BUF && o.member && o.inMem && !o.broken && (o.interest & 1) && !waitFor(fdOf(o.h), POLLIN, 0))
          ++fromMemory;
      std::map<NI_HDL, int> got;
      std::set<NI_HDL> removed;
      NIERR src = NiSelSelect(set, 0);
      ASSERT_TRUE(src == 0 || src == NIETIMEOUT) << src;
      SI_UINT8 r, w, c;
      void* data = nullptr;
      NI_HDL h;
      std::vector<Member*> toClear;
      while ((h = NiSelNext(set, &r, &w, &c, &data)) != -1) {
        ASSERT_EQ(0u, got.count(h)) << "delivered twice: " << h;
        ASSERT_EQ(0u, removed.count(h)) << "delivered after removal: " << h;
        got[h] = (r ? 1 : 0) | (w ? 2 : 0) | (c ? 4 : 0);
        Member* owner = static_cast<Member*>(data);
        ASSERT_NE(nullptr, owner);
        ASSERT_EQ(owner->h, h) << "data pointer of another handle";
        if (step % 200 == 199 && got.size() == 1) {
          // Most members leave inside the walk: the poll set compacts and
          // moves the rest under the cursor.
          for (Member& o : ms) {
            if (!o.member || pick(4) == 0) continue;
            if (!got.count(o.h)) removed.insert(o.h);
            clearAll(o);
          }
          ++massLeaves;
        } else if (pick(10) == 0) {  // leave the set inside the walk: self or another
          Member& o = pick(2) ? *owner : ms[pick((int)ms.size())];
          if (o.member && !got.count(o.h)) removed.insert(o.h);
          clearAll(o);
          ++removedInWalk;
        }
      }
      for (Member* o : takes) o->inMem = true;
      std::map<NI_HDL, int> after = model(seen, kind != SISEL_IMPL::SELECT);
      // select() refuses a wait over a closed socket: that wait reports only
      // the closed one, and with buffered handles on the ready list the set
      // returns those rather than waiting again.
      bool closedWait = closedMember && kind == SISEL_IMPL::SELECT;
      if (before != after || closedWait) {
        if (closedWait)
          ++closedWaits;
        else
          ++unstable;
        for (Member& o : ms)
          if (o.kind == BUF && !o.broken) o.inMem = holdsMessage(o);
        continue;
      }
      for (const Member& o : ms)
        if (o.kind == BUF && !o.broken) {
          ASSERT_EQ(o.inMem, holdsMessage(o)) << "step " << step << " hdl " << o.h;
        }
      std::map<NI_HDL, int> expect = before;
      for (NI_HDL x : removed) expect.erase(x);
      ASSERT_EQ(expect, got) << "step " << step;
      ++checked;
      delivered += (int)got.size();
    }
    EXPECT_LT(unstable, kSteps / 20);
    EXPECT_EQ(kSteps - unstable - closedWaits, checked);
    EXPECT_GT(delivered, kSteps);  // the schedule did make handles ready
    EXPECT_GT(removedInWalk, 50);
    EXPECT_GT(staleClosed, 10);
    EXPECT_GE(massLeaves, 8);
    EXPECT_GT(fromMemory, 10);
    EXPECT_EQ(0, NiSelGetError(set));
    for (Member& m : ms) {
      clearAll(m);
      EXPECT_EQ(0, NiSelIsMember(set, m.h));
      destroy(m);
    }
    EXPECT_EQ(0, NiSelDestroySet(&set));
  }
};

TEST_F(SelModel, PollKindAgreesWithPollModel) { runSchedule(SISEL_IMPL::POLL, 20261212u); }

TEST_F(SelModel, SelectKindAgreesWithSelectModel) { runSchedule(SISEL_IMPL::SELECT, 7u); }

// ---------------------------------------------------------------------
// Public calls.

TEST_F(Sel, RefusedCallsLeaveEverythingUnchanged) {
  NISEL* keep = reinterpret_cast<NISEL*>(0x1);
  SI_UINT8 seven = 7;
  int peer = -1;
  NI_HDL c = pair(&peer, true);
  ASSERT_EQ(0, NiSelNewSet2(&set, 16));
  struct Case {
    const char* what;
    NIERR got;
    NIERR want;
  } cases[] = {
      {"kind 7", NiSelNewSet2(&keep, 10, &seven), NIEINVAL},
      {"maxSockets -1", NiSelNewSet2(&keep, -1), NIEINVAL},
      {"no set pointer", NiSelNewSet(nullptr), NIEINVAL},
      {"destroy without pointer", NiSelDestroySet(nullptr), NIEINVAL},
      {"set on NULL set", NiSelSet(nullptr, c, NI_READ, nullptr), NIEINVAL},
      {"select on NULL set", NiSelSelect(nullptr, 0), NIEINVAL},
      {"next on NULL set", NiSelNext(nullptr, nullptr, nullptr, nullptr, nullptr), NIEINVAL},
      {"clear set on NULL set", NiSelClearSet(nullptr), NIEINVAL},
      {"listen with read", NiSelSet(set, factory, NI_READ, nullptr), NIEINVAL},
      {"connection with connect", NiSelSet(set, c, NI_CONNECT, nullptr), NIEINVAL},
      {"invalid handle", NiSelSet(set, 12345, NI_READ, nullptr), NIEINVAL},
      {"is member of invalid", NiSelIsMember(set, -1), NIEINVAL},
      {"is member on NULL set", NiSelIsMember(nullptr, c), NIEINVAL},
      {"dump without file", NiSelDump(set, nullptr), NIEINVAL},
      {"error count of NULL set", NiSelGetError(nullptr), 0},
  };
  for (const Case& k : cases) EXPECT_EQ(k.want, k.got) << k.what;
  EXPECT_EQ(reinterpret_cast<NISEL*>(0x1), keep);
  EXPECT_EQ(0, NiSelIsMember(set, c));
  EXPECT_EQ(0, NiSelIsMember(set, factory));

  // A capacity the socket set refuses: no set, and the pointer cleared.
  TraceCapture trc(1);
  EXPECT_EQ(NIEINVAL, NiSelNewSet2(&keep, 40000));
  EXPECT_EQ(nullptr, keep);
  EXPECT_NE(std::string::npos, trc.Text().find("NiSelIInit: param maxSockets invalid (40000)")) << trc.Text();
  NISEL* none = nullptr;
  EXPECT_EQ(0, NiSelDestroySet(&none));
  for (SI_UINT8 k : {SISEL_IMPL::POLL, SISEL_IMPL::SELECT, SISEL_IMPL::F_CONN}) {
    NISEL* s = nullptr;
    EXPECT_EQ(0, NiSelNewSet2(&s, 10, &k));
    EXPECT_EQ(10u, s->NiSelIGetMaxSockets());
    EXPECT_EQ(0, NiSelDestroySet(&s));
    EXPECT_EQ(nullptr, s);
  }
  // Clearing connect on a connection drops the bit and keeps the member.
  ASSERT_EQ(0, NiSelSet(set, c, NI_READ, nullptr));
  EXPECT_EQ(0, NiSelClear(set, c, NI_CONNECT));
  EXPECT_EQ(1, NiSelIsMember(set, c));
  SI_UINT8 mode = 0;
  EXPECT_EQ(0, set->NiSelIGetMode(c, &mode));
  EXPECT_EQ(NI_READ, mode);
  close(peer);
}

// A capacity the socket set refuses: the refusal is what the error record
// and the trace keep, for every kind; the set that never got its storage
// is dropped without a complaint of its own.
TEST_F(Sel, RefusedCapacityKeepsItsRecord) {
  for (SI_UINT8 k : {SISEL_IMPL::POLL, SISEL_IMPL::SELECT, SISEL_IMPL::F_CONN}) {
    ErrClear();
    TraceCapture trc(3);
    NISEL* s = reinterpret_cast<NISEL*>(0x1);
    EXPECT_EQ(NIEINVAL, NiSelNewSet2(&s, 40000, &k)) << (int)k;
    EXPECT_EQ(nullptr, s);
    EXPECT_STREQ("-8", ErrGetFld(ERR_FLD_RC)) << (int)k;
    EXPECT_STREQ("NiSelIInit: param maxSockets invalid (40000)", ErrGetFld(ERR_FLD_DETAIL)) << (int)k;
    std::string t = trc.Text();
    EXPECT_NE(std::string::npos, t.find("parameter too big (40000>32768)")) << t;
    EXPECT_EQ(std::string::npos, t.find("removeAll failed")) << t;
  }
  ErrClear();
}

TEST_F(Sel, ModesAccumulateAndTheLastClearRemoves) {
  int peer = -1;
  NI_HDL c = pair(&peer, false);
  ASSERT_EQ(0, NiSelNewSet(&set));
  EXPECT_EQ(2048u, set->NiSelIGetMaxSockets());
  int tag = 0;
  ASSERT_EQ(0, NiSelSet(set, c, NI_READ, &tag));
  ASSERT_EQ(0, NiSelSet(set, c, NI_WRITE, nullptr));
  SI_UINT8 mode = 0;
  ASSERT_EQ(0, set->NiSelIGetMode(c, &mode));
  EXPECT_EQ(NI_READ | NI_WRITE, mode);
  // read interest covers priority data as well
  SI_UINT8 si = 0;
  NITAB* r = NiIGetHdl(c);
  ASSERT_EQ(0, static_cast<NISEL_IMPL*>(set)->SiSet()->GetMode(&r->con.mSocket.descriptor, &si));
  EXPECT_EQ(SISEL::READ | SISEL::READ_PRI | SISEL::WRITE, si);
  void* data = nullptr;
  ASSERT_EQ(0, set->NiSelIGetData(c, &data));
  EXPECT_EQ(&tag, data);  // an existing member keeps its data pointer
  ASSERT_EQ(0, set->NiSelISetData(c, nullptr));
  ASSERT_EQ(0, set->NiSelIGetData(c, &data));
  EXPECT_EQ(nullptr, data);

  EXPECT_EQ((std::map<NI_HDL, int>{{c, 2}}), walk());
  SI_UINT8 stat = 0;
  ASSERT_EQ(0, set->NiSelIGetStat(c, &stat));
  EXPECT_EQ(NI_WRITE, stat);
  ASSERT_EQ(1, send(peer, "x", 1, 0));
  ASSERT_TRUE(waitFor(fdOf(c), POLLIN));
  EXPECT_EQ((std::map<NI_HDL, int>{{c, 3}}), walk());

  ASSERT_EQ(0, NiSelClear(set, c, NI_WRITE));
  EXPECT_EQ(1, NiSelIsMember(set, c));
  EXPECT_EQ((std::map<NI_HDL, int>{{c, 1}}), walk());
  ASSERT_EQ(0, NiSelClear(set, c, NI_READ));
  EXPECT_EQ(0, NiSelIsMember(set, c));
  EXPECT_EQ(NIEINVAL, set->NiSelIGetMode(c, &mode));
  // Nothing left: the wait times out and the walk is empty.
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(set, 10));
  EXPECT_EQ(-1, NiSelNext(set, nullptr, nullptr, nullptr, nullptr));
  close(peer);
}

TEST_F(Sel, FullSetNamesItsCapacity) {
  ASSERT_EQ(0, NiSelNewSet2(&set, 2));
  int peers[3];
  NI_HDL h[3];
  for (int i = 0; i < 3; ++i) h[i] = pair(&peers[i], true);
  ASSERT_EQ(0, NiSelSet(set, h[0], NI_READ, nullptr));
  ASSERT_EQ(0, NiSelSet(set, h[1], NI_READ, nullptr));
  TraceCapture trc(1);
  EXPECT_EQ(NIEINVAL, NiSelSet(set, h[2], NI_READ, nullptr));
  EXPECT_NE(std::string::npos, trc.Text().find("maxSockets reached (2)")) << trc.Text();
  EXPECT_EQ(0, NiSelIsMember(set, h[2]));
  for (int p : peers) close(p);
}

TEST_F(Sel, ListenHandleWithBothSocketsReportsConnect) {
  uint16_t port = 0xFFFF;
  NI_HDL lis = -1;
  // An IPv4 and a Unix-domain listen socket on one handle.
  ASSERT_EQ(0, NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_LOCAL, 0, &lis));
  NITAB* r = NiIGetHdl(lis);
  ASSERT_NE(NI_INVALID_SOCK, r->lis.mIPSocket.descriptor);
  ASSERT_NE(NI_INVALID_SOCK, r->lis.mUDSocket.descriptor);
  ASSERT_EQ(0, NiSelNewSet(&set));
  int tag = 0;
  ASSERT_EQ(0, NiSelSet(set, lis, NI_CONNECT, &tag));
  SISEL_SPEC* si = static_cast<NISEL_IMPL*>(set)->SiSet();
  for (int* s : {&r->lis.mIPSocket.descriptor, &r->lis.mUDSocket.descriptor}) {
    SI_UINT8 m = 0;
    ASSERT_EQ(SI_OK, si->GetMode(s, &m));
    EXPECT_EQ(SISEL::READ | SISEL::READ_PRI, m);
  }
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(set, 0));

  // A connection over the Unix-domain socket only.
  NITAB* c = nullptr;
  ASSERT_EQ(0, NiIConnect(&lo, NiHtons(port), NI_PROTO_FAM_LOCAL, 5000, nullptr, &c));
  ASSERT_EQ(1, c->con.mSocket.family);
  ASSERT_TRUE(waitFor(r->lis.mUDSocket.descriptor, POLLIN));
  ASSERT_EQ(0, NiSelSelect(set, 1000));
  SI_UINT8 rd = 9, wr = 9, cn = 9;
  void* data = nullptr;
  EXPECT_EQ(lis, NiSelNext(set, &rd, &wr, &cn, &data));
  EXPECT_EQ(0, rd);
  EXPECT_EQ(0, wr);
  EXPECT_EQ(1, cn);
  EXPECT_EQ(&tag, data);
  SI_UINT8 stat = 0;
  EXPECT_EQ(0, set->NiSelIGetStat(lis, &stat));
  EXPECT_EQ(NI_CONNECT, stat);
  EXPECT_EQ(-1, NiSelNext(set, &rd, &wr, &cn, &data));
  // Removing it takes both sockets out.
  ASSERT_EQ(0, NiSelClear(set, lis, NI_CONNECT));
  EXPECT_FALSE(si->IsMember(&r->lis.mIPSocket.descriptor));
  EXPECT_FALSE(si->IsMember(&r->lis.mUDSocket.descriptor));
  EXPECT_EQ(0, NiCloseHandle(c->mHdl));
}

TEST_F(Sel, WalkOrderAndRemovalInsideTheWalk) {
  for (SI_UINT8 kind : {SISEL_IMPL::POLL, SISEL_IMPL::SELECT}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(0, NiSelNewSet2(&set, 64, &kind));
    int peers[4];
    NI_HDL h[4];
    for (int i = 0; i < 4; ++i) {
      h[i] = pair(&peers[i], true);
      ASSERT_EQ(0, NiSelSet(set, h[i], NI_READ, nullptr));
      ASSERT_EQ(1, send(peers[i], "x", 1, 0));
      ASSERT_TRUE(waitFor(fdOf(h[i]), POLLIN));
    }
    ASSERT_EQ(0, NiSelSelect(set, 0));
    std::vector<NI_HDL> order;
    NI_HDL x;
    SI_UINT8 rd;
    while ((x = NiSelNext(set, &rd, nullptr, nullptr, nullptr)) != -1) {
      order.push_back(x);
      // Take out the handle that would come next and the one delivered.
      if (order.size() == 1) {
        NI_HDL next = kind == SISEL_IMPL::POLL ? h[2] : h[1];
        ASSERT_EQ(0, NiSelClear(set, next, NI_READ));
        ASSERT_EQ(0, NiSelClear(set, x, NI_READ));
      }
    }
    // The poll set reports positions upwards, the select set newest first;
    // the walk gives the most recently listed handle first.
    if (kind == SISEL_IMPL::POLL)
      EXPECT_EQ((std::vector<NI_HDL>{h[3], h[1], h[0]}), order);
    else
      EXPECT_EQ((std::vector<NI_HDL>{h[0], h[2], h[3]}), order);
    EXPECT_EQ(0, NiSelDestroySet(&set));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(0, NiCloseHandle(h[i]));
      close(peers[i]);
    }
  }
}

TEST_F(Sel, ReadyListShortensTheWaitAndIsWalkedLast) {
  ASSERT_EQ(0, NiSelNewSet(&set));
  NISEL_IMPL* impl = static_cast<NISEL_IMPL*>(set);
  int pa = -1, pb = -1;
  NI_HDL a = pair(&pa, true), b = pair(&pb, true);
  ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
  ASSERT_EQ(0, NiSelSet(set, b, NI_READ | NI_WRITE, nullptr));
  // b stands in the ready list, as the buffered layer would put it there;
  // a second insert is refused (it would close the list into a ring).
  int pos = -1;
  ASSERT_EQ(SI_OK, impl->SiSet()->GetSocketPos(&NiIGetHdl(b)->con.mSocket.descriptor, &pos));
  TraceCapture trc(2);
  impl->NiSelIListInsert(NISEL_IMPL::READY_LIST, pos);
  impl->NiSelIListInsert(NISEL_IMPL::READY_LIST, pos);
  EXPECT_NE(std::string::npos, trc.Text().find("internal status error (" + std::to_string(pos) + ")"));
  ASSERT_EQ(1, send(pa, "x", 1, 0));
  ASSERT_TRUE(waitFor(fdOf(a), POLLIN));
  int count = 0;
  // With a handle in the ready list the wait does not block at all, and
  // its writable socket does not link it a second time.
  ASSERT_EQ(0, impl->NiSelISelect(60000, &count));
  EXPECT_EQ(2, count);
  std::string text = trc.Text();
  EXPECT_NE(std::string::npos, text.find("handles ready; reset timeout")) << text;
  EXPECT_NE(std::string::npos, text.find("2 handles selected (1 buffered)")) << text;
  SI_UINT8 rd, wr;
  EXPECT_EQ(a, NiSelNext(set, &rd, &wr, nullptr, nullptr));
  EXPECT_EQ(1, rd);
  EXPECT_EQ(b, NiSelNext(set, &rd, &wr, nullptr, nullptr));
  EXPECT_EQ(1, wr);
  EXPECT_EQ(-1, NiSelNext(set, &rd, &wr, nullptr, nullptr));
  // Leaving the set takes it out of the ready list as well.
  ASSERT_EQ(0, NiSelClear(set, b, NI_READ | NI_WRITE));
  EXPECT_NE(std::string::npos, trc.Text().find("internal status error (hdl " + std::to_string(b)))
      << trc.Text();
  char* raw = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&raw, &len);
  ASSERT_EQ(0, NiSelDump(set, f));
  fclose(f);
  std::string dump(raw, len);
  free(raw);
  EXPECT_NE(std::string::npos, dump.find("ready list    : -1 (0)")) << dump;
  close(pa);
  close(pb);
}

TEST_F(Sel, RemovingFromTheWrongListLeavesBothListsWhole) {
  ASSERT_EQ(0, NiSelNewSet(&set));
  NISEL_IMPL* impl = static_cast<NISEL_IMPL*>(set);
  int pa = -1, pb = -1, pc = -1;
  NI_HDL a = pair(&pa, true), b = pair(&pb, true), c = pair(&pc, true);
  int pos[3];
  NI_HDL hs[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, NiSelSet(set, hs[i], NI_WRITE, nullptr));
    ASSERT_EQ(SI_OK, impl->SiSet()->GetSocketPos(&NiIGetHdl(hs[i])->con.mSocket.descriptor, &pos[i]));
  }
  impl->NiSelIListInsert(NISEL_IMPL::READY_LIST, pos[0]);
  impl->NiSelIListInsert(NISEL_IMPL::READY_LIST, pos[1]);  // ready list: b, a
  int count = 0;
  ASSERT_EQ(0, impl->NiSelISelect(0, &count));  // select list: c
  EXPECT_EQ(3, count);
  TraceCapture trc(1);
  impl->NiSelIListRemove(NISEL_IMPL::SEL_LIST, pos[1]);  // b heads the other list
  EXPECT_NE(std::string::npos,
            trc.Text().find("internal status error (" + std::to_string(pos[1]) + ";" + std::to_string(pos[2]) + ")"))
      << trc.Text();
  std::vector<NI_HDL> order;
  SI_UINT8 w;
  NI_HDL h;
  while ((h = NiSelNext(set, nullptr, &w, nullptr, nullptr)) != -1) order.push_back(h);
  EXPECT_EQ((std::vector<NI_HDL>{c, b, a}), order);
  impl->NiSelIListRemove(NISEL_IMPL::READY_LIST, pos[1]);
  impl->NiSelIListRemove(NISEL_IMPL::READY_LIST, pos[0]);
  for (int p : {pa, pb, pc}) close(p);
}

TEST_F(Sel, ClosedSocketIsDroppedAndTheWaitRepeated) {
  ASSERT_EQ(0, NiSelNewSet(&set));
  int pa = -1, pb = -1;
  NI_HDL a = pair(&pa, true), b = pair(&pb, true);
  ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
  ASSERT_EQ(0, NiSelSet(set, b, NI_READ, nullptr));
  // a's descriptor goes away underneath its handle.
  TraceCapture trc(1);
  int fa = fdOf(a);
  ASSERT_EQ(0, close(fa));
  EXPECT_EQ(NIETIMEOUT, NiSelSelect(set, 50));
  EXPECT_NE(std::string::npos, trc.Text().find("remove closed hdl " + std::to_string(a) + "/sock " +
                                                std::to_string(fa)))
      << trc.Text();
  EXPECT_EQ(0, NiSelIsMember(set, a));
  EXPECT_EQ(1, NiSelIsMember(set, b));
  ASSERT_EQ(1, send(pb, "x", 1, 0));
  ASSERT_TRUE(waitFor(fdOf(b), POLLIN));
  EXPECT_EQ((std::map<NI_HDL, int>{{b, 1}}), walk());
  NiIGetHdl(a)->con.mSocket.descriptor = NI_INVALID_SOCK;
  EXPECT_EQ(0, NiCloseHandle(a));
  close(pa);
  close(pb);
}

TEST_F(Sel, HandleClosedWhileMemberIsNeverDelivered) {
  for (SI_UINT8 kind : {SISEL_IMPL::POLL, SISEL_IMPL::SELECT}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(0, NiSelNewSet2(&set, 64, &kind));
    int pa = -1;
    NI_HDL a = pair(&pa, false);  // its socket numbered below its peer's
    int fa = fdOf(a);
    ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
    EXPECT_EQ(0, NiCloseHandle(a));
    close(pa);
    // The next connection takes over the socket number.
    int pb = -1;
    NI_HDL b = pair(&pb, false);
    int fb = fdOf(b);
    ASSERT_EQ(fa, fb) << "socket number not reused";
    ASSERT_EQ(1, send(pb, "x", 1, 0));
    ASSERT_TRUE(waitFor(fb, POLLIN));
    // Not a member: its socket readable under the old handle's entry is
    // dropped, and nothing is delivered.
    EXPECT_EQ(0, NiSelIsMember(set, b));
    EXPECT_EQ((std::map<NI_HDL, int>{}), walk());
    EXPECT_EQ(0, NiSelIsMember(set, b));
    // Once added it is delivered under its own number.
    ASSERT_EQ(0, NiSelSet(set, b, NI_READ, nullptr));
    EXPECT_EQ((std::map<NI_HDL, int>{{b, 1}}), walk());
    // Closed again while a member and the number reused at once by a new
    // member: the new handle owns the entry.
    EXPECT_EQ(0, NiCloseHandle(b));
    close(pb);
    int pc = -1;
    NI_HDL c = pair(&pc, false);
    ASSERT_EQ(fa, fdOf(c));
    ASSERT_EQ(0, NiSelSet(set, c, NI_READ, &pc));
    ASSERT_EQ(1, send(pc, "y", 1, 0));
    ASSERT_TRUE(waitFor(fdOf(c), POLLIN));
    void* data = nullptr;
    SI_UINT8 rd = 0;
    ASSERT_EQ(0, NiSelSelect(set, 0));
    EXPECT_EQ(c, NiSelNext(set, &rd, nullptr, nullptr, &data));
    EXPECT_EQ(&pc, data);
    EXPECT_EQ(-1, NiSelNext(set, &rd, nullptr, nullptr, &data));
    EXPECT_EQ(0, NiSelDestroySet(&set));
    EXPECT_EQ(0, NiCloseHandle(c));
    close(pc);
  }
}

// A set that outlives NiExit: the new table's handle with the old member's
// number and socket number is not taken for that member.
TEST_F(Sel, MemberOfAReleasedTableIsNeverDelivered) {
  for (SI_UINT8 kind : {SISEL_IMPL::POLL, SISEL_IMPL::SELECT}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(0, NiSelNewSet2(&set, 64, &kind));
    while (niIsInitialized > 0) NiExit();
    ASSERT_EQ(0, NiInit2(8192));
    int pa = -1;
    NI_HDL a = pair(&pa, false);
    int fa = fdOf(a);
    ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
    ASSERT_EQ(0, NiExit());
    close(pa);
    ASSERT_EQ(0, NiInit2(8192));
    int pb = -1;
    NI_HDL b = pair(&pb, false);
    ASSERT_EQ(a, b) << "handle number not reused";
    ASSERT_EQ(fa, fdOf(b)) << "socket number not reused";
    ASSERT_EQ(1, send(pb, "x", 1, 0));
    ASSERT_TRUE(waitFor(fdOf(b), POLLIN));
    EXPECT_EQ(0, NiSelIsMember(set, b));
    EXPECT_EQ((std::map<NI_HDL, int>{}), walk());
    // Added now, it is delivered as its own.
    ASSERT_EQ(0, NiSelSet(set, b, NI_READ, nullptr));
    EXPECT_EQ((std::map<NI_HDL, int>{{b, 1}}), walk());
    EXPECT_EQ(0, NiSelDestroySet(&set));
    EXPECT_EQ(0, NiCloseHandle(b));
    close(pb);
  }
}

TEST_F(Sel, MismatchIsReportedOnceAndTheRecallsEnd) {
  ASSERT_EQ(0, NiSelNewSet(&set));
  int pa = -1;
  NI_HDL a = pair(&pa, true);
  ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
  ASSERT_EQ(1, send(pa, "x", 1, 0));
  ASSERT_TRUE(waitFor(fdOf(a), POLLIN));
  // The handle's record names another socket than the set holds.
  NITAB* r = NiIGetHdl(a);
  int held = r->con.mSocket.descriptor;
  int moved = dup(held);
  r->con.mSocket.descriptor = moved;
  TraceCapture trc(1);
  int count = -1;
  EXPECT_EQ(0, set->NiSelISelect(1000, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(1, NiSelGetError(set));
  std::string text = trc.Text();
  EXPECT_NE(std::string::npos, text.find("select recall after 20000 tries")) << text.substr(0, 2000);
  std::string once = "internal status error (hdl " + std::to_string(a) + "/sock " + std::to_string(held);
  size_t first = text.find(once);
  EXPECT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, text.find(once, first + 1));
  EXPECT_NE(std::string::npos, text.find("NISEL set"));  // the set was dumped into the trace
  EXPECT_EQ(-1, NiSelNext(set, nullptr, nullptr, nullptr, nullptr));
  r->con.mSocket.descriptor = held;
  close(moved);
  close(pa);
}

TEST_F(Sel, DumpShowsListsAndHandleKinds) {
  ASSERT_EQ(0, NiSelNewSet(&set));
  int pa = -1;
  NI_HDL a = pair(&pa, true);
  uint16_t dport = 0;
  NI_HDL d = dgHdl(&dport);
  NI_WAKEUP_SERVER* ws = nullptr;
  NI_WAKEUP_CLIENT* wc = nullptr;
  ASSERT_EQ(0, NiWakeupOpen(&ws));
  ASSERT_EQ(0, NiWakeupAttach(ws, &wc));
  NI_HDL w = NiWakeupGetNiHdl(ws);
  ASSERT_EQ(0, NiSelSet(set, a, NI_READ, nullptr));
  ASSERT_EQ(0, NiSelSet(set, factory, NI_CONNECT, nullptr));
  ASSERT_EQ(0, NiSelSet(set, d, NI_READ, nullptr));
  ASSERT_EQ(0, NiSelSet(set, w, NI_READ, nullptr));
  ASSERT_EQ(0, NiWakeupExec(wc));
  sendDg(dport);
  ASSERT_TRUE(waitFor(fdOf(w), POLLIN));
  ASSERT_TRUE(waitFor(fdOf(d), POLLIN));
  EXPECT_EQ((std::map<NI_HDL, int>{{w, 1}, {d, 1}}), walk());
  char* text = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&text, &len);
  ASSERT_EQ(0, NiSelDump(set, f));
  fclose(f);
  std::string dump(text, len);
  free(text);
  for (const char* want : {"NISEL set ", "select list   : ", " (2)\nready list    : -1 (0)", "SIPOLL set",
                           " | handle  prv nxt | t", " C\n", " L\n", " D\n", "max entries   : 2048"})
    EXPECT_NE(std::string::npos, dump.find(want)) << want << "\n" << dump;
  int collected = 0;
  EXPECT_EQ(0, NiWakeupCollect(ws, &collected));
  EXPECT_EQ(1, collected);
  EXPECT_EQ(0, NiSelClearSet(set));
  EXPECT_EQ(0, NiSelIsMember(set, w));
  EXPECT_EQ(0, NiWakeupDetach(&wc));
  EXPECT_EQ(0, NiWakeupClose(&ws));
  close(pa);
}

}  // namespace
