// Socket select sets over loopback TCP: a randomised schedule of adds,
// mode changes, removals (also inside a walk), data and urgent data,
// checked after every wait against a naive poll of each member, with the
// owner's position mirror kept through the callbacks; descriptor limits of
// the select forms, closed members, walk order, facade and front-end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sitrace.h"
#include "tracecapture.h"
#include "sixxsel.h"

namespace {

// Connected loopback TCP pairs; both ends are candidates for membership.
struct Pairs {
  // Pair i occupies fds[2*i] (connecting end) and fds[2*i+1] (accepted end); tests that send on
  // fds[0] and wait on fds[1] depend on this order.
  std::vector<int> fds;
  // Filled in both directions, so a test can make either end readable by sending from its peer.
  std::map<int, int> peer;
  // Connects n pairs through one temporary listener. The kernel finishes the handshake against the
  // listen backlog, so a blocking connect returns before accept is called and a single thread can
  // do both in turn.
  explicit Pairs(int n) {
    int lis = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(0, bind(lis, (sockaddr*)&a, sizeof a));
    EXPECT_EQ(0, listen(lis, n));
    // The bind asked for port 0; the port the kernel chose is read back into a, which the connects
    // below use as their target.
    EXPECT_EQ(0, getsockname(lis, (sockaddr*)&a, &len));
    for (int i = 0; i < n; ++i) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      EXPECT_EQ(0, connect(c, (sockaddr*)&a, sizeof a));
      int s = accept(lis, nullptr, nullptr);
      EXPECT_GE(s, 0);
      for (int fd : {c, s}) {
        // Set only after connect and accept are done, since a non-blocking connect could return
        // before the connection stands.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      fds.push_back(c);
      fds.push_back(s);
      peer[c] = s;
      peer[s] = c;
    }
    close(lis);
  }
  ~Pairs() {
    for (int fd : fds) close(fd);
  }
};

// Waits (bounded) until poll on fd shows ev; the state is then settled.
void Settle(int fd, short ev) {
  pollfd p{fd, ev, 0};
  // At most 100 waits of 20 ms. Loopback delivery is asynchronous, so without this a member could
  // become ready between the naive poll and the wait it is compared with.
  for (int i = 0; i < 100 && (p.revents & ev) == 0; ++i) poll(&p, 1, 20);
}

// The owner's copy of positions, kept only from the callbacks.
struct Mirror : SISEL_SPEC::CB_FUNCS {
  // Indexed by position; holds the descriptor kept there, or -1 for a free position.
  std::vector<int> at;
  int lastAdd = -1, lastSelect = -1, moves = 0;
  // Sizes the mirror from the set's own capacity, which is why the callbacks have to be installed
  // before Init.
  void CreateMsg(unsigned n) override { at.assign(n, -1); }
  // The callback tells the position but not the socket, so the test that called Set writes the
  // descriptor into at[lastAdd] afterwards.
  void AddMsg(unsigned p) override { lastAdd = (int)p; }
  // A move must go to a free position. If the set moved a member before telling of the removal
  // that made room, the assertion would catch it here instead of losing an entry.
  void MoveMsg(unsigned from, unsigned to) override {
    ASSERT_EQ(-1, at[to]);
    at[to] = at[from];
    at[from] = -1;
    ++moves;
  }
  void RemoveMsg(unsigned p) override { at[p] = -1; }
  // Frees every position but keeps the size, because the set stays usable with the same capacity.
  void ResetMsg() override { at.assign(at.size(), -1); }
  // Remembers the position told during a walk, so that the walk can check it against the socket
  // that Next hands out.
  void SelectMsg(unsigned p) override { lastSelect = (int)p; }
  void PrintMsg(FILE* f, int pos) override { fprintf(f, pos < 0 ? " owner" : " %d", pos); }
};

enum Kind { kPoll, kSelect, kSelNt };
const char* KindName(Kind k) { return k == kPoll ? "poll" : k == kSelect ? "select" : "select-nt"; }

std::unique_ptr<SISEL_SPEC> Make(Kind k) {
  if (k == kPoll) return std::make_unique<SISEL_POLL>();
  if (k == kSelect) return std::make_unique<SISEL_SELECT>();
  return std::make_unique<SISEL_SEL_NT>();
}

// Translates a member's mode bits into poll events, so that the naive poll asks for exactly what
// the set was asked to watch. Mode 0 gives no events.
short EventsOf(SI_UINT8 mode) {
  short ev = 0;
  if (mode & SISEL::READ) ev |= POLLIN;
  if (mode & SISEL::WRITE) ev |= POLLOUT;
  if (mode & SISEL::READ_PRI) ev |= POLLPRI;
  return ev;
}

struct Member {
  int fd;
  SI_UINT8 mode;
};

// Empties the socket so that it can become unready again. The loop ends on end of stream, on an
// error such as nothing waiting, or after 64 reads; the urgent byte needs its own MSG_OOB read,
// since ordinary reads do not return it.
void Drain(int fd) {
  char buf[4096];
  for (int i = 0; i < 64 && recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
  }
  recv(fd, buf, 1, MSG_OOB | MSG_DONTWAIT);
}

// Runs 500 random steps on one kind of set and keeps a plain model of members and modes beside it.
// Each step changes the set, compares positions and modes with the model, waits once with a zero
// timeout, and walks the result, which must match what a separate poll of each member reported
// just before.
void RunSchedule(Kind kind, unsigned seed) {
  SCOPED_TRACE(KindName(kind));
  Pairs pairs(40);
  auto set = Make(kind);
  Mirror mirror;
  set->setCbFuncs(&mirror);
  // Room for 64 of the 80 candidate descriptors. The callbacks are already installed, so the
  // mirror gets its size from this call.
  ASSERT_EQ(SI_OK, set->Init(64));
  // Socket numbers live here, one slot per candidate, while members.
  std::map<int, std::unique_ptr<int>> slots;
  // The separate allocations give each descriptor number an address that stays put. The set is
  // handed this pointer and the walk below expects the very same one back.
  for (int fd : pairs.fds) slots[fd] = std::make_unique<int>(fd);
  std::map<int, Member> model;
  std::mt19937 rng(seed);
  auto pick = [&]() { return pairs.fds[rng() % pairs.fds.size()]; };
  auto randMode = [&]() {
    // The final 0 lets a socket be a member without any event asked for; it must then never be
    // reported ready.
    static const SI_UINT8 modes[] = {1, 2, 8, 1 | 8, 1 | 2, 2 | 8, 1 | 2 | 8, 0};
    return modes[rng() % 8];
  };
  // Compares three views of every member: the position the set gives, the mirror's entry there,
  // and the socket the set names at that position. The count of occupied entries then catches
  // stale ones left behind by removed members.
  auto checkMirror = [&]() {
    for (auto& [fd, m] : model) {
      int pos = -1;
      ASSERT_EQ(SI_OK, set->GetSocketPos(slots[fd].get(), &pos));
      ASSERT_EQ(fd, mirror.at[pos]) << "pos " << pos;
      ASSERT_EQ(fd, set->GetSocketAt((unsigned)pos));
    }
    int held = 0;
    for (int v : mirror.at) held += v >= 0;
    ASSERT_EQ((int)model.size(), held);
  };
  for (int step = 0; step < 500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    int ops = 1 + (int)(rng() % 4);
    for (int o = 0; o < ops; ++o) {
      int fd = pick();
      int* p = slots[fd].get();
      switch (rng() % 8) {
        case 0:
        case 1: {  // add or change, accumulate or replace
          SI_UINT8 mode = randMode();
          SI_UINT8 replace = (SI_UINT8)(rng() % 2);
          bool was = model.count(fd) != 0;
          // A full set gets no further add here; the refusal has its own test in
          // CapacityAndInitBounds.
          if (!was && model.size() >= 64) break;
          // Cleared first, so that an AddMsg sent during this Set can be told from an older one: a
          // new member must cause it, a mode change must not.
          mirror.lastAdd = -1;
          // The socket pointer doubles as the user data, which lets the walk check both outputs of
          // Next against one value.
          ASSERT_EQ(SI_OK, set->Set(p, mode, p, replace));
          if (!was) {
            ASSERT_GE(mirror.lastAdd, 0);
            mirror.at[mirror.lastAdd] = fd;
            model[fd] = Member{fd, mode};
          } else {
            ASSERT_EQ(-1, mirror.lastAdd);
            // With mode 1 held, setting 2 gives 3 when accumulating and 2 when replacing.
            model[fd].mode = replace ? mode : (SI_UINT8)(model[fd].mode | mode);
          }
          break;
        }
        case 2:
          if (model.count(fd)) {
            SI_UINT8 mode = randMode();
            ASSERT_EQ(SI_OK, set->Clear(p, mode));
            // Only the named bits go. The socket stays a member even if its mode drops to 0.
            model[fd].mode &= (SI_UINT8)~mode;
          } else {
            ASSERT_EQ(SI_EINVAL, set->Clear(p, 1));
          }
          break;
        case 3:
          if (model.count(fd)) {
            // Both values of the last argument have to work between walks; checkMirror later
            // follows any moves the removal caused.
            ASSERT_EQ(SI_OK, set->Remove(p, (SI_UINT8)(rng() % 2)));
            model.erase(fd);
          } else {
            ASSERT_EQ(SI_EINVAL, set->Remove(p, 1));
          }
          break;
        case 4:
        case 5:
          ASSERT_EQ(1, send(pairs.peer[fd], "x", 1, 0));
          Settle(fd, POLLIN);
          break;
        case 6:
          ASSERT_EQ(1, send(pairs.peer[fd], "u", 1, MSG_OOB));
          Settle(fd, POLLPRI);
          break;
        default:
          Drain(fd);
      }
      // Checked after every operation, so a wrong membership is reported at the operation that
      // caused it.
      ASSERT_EQ(model.count(fd) != 0, set->IsMember(p) != 0);
    }
    if (rng() % 50 == 0) {  // occasionally empty the set
      ASSERT_EQ(SI_OK, set->RemoveAll());
      model.clear();
    }
    checkMirror();
    // Ground truth: each member polled on its own.
    std::map<int, short> expect;
    int expectReady = 0;
    for (auto& [fd, m] : model) {
      SI_UINT8 mode = 0;
      ASSERT_EQ(SI_OK, set->GetMode(slots[fd].get(), &mode));
      ASSERT_EQ(m.mode, mode);
      pollfd pf{fd, EventsOf(m.mode), 0};
      ASSERT_GE(poll(&pf, 1, 0), 0);
      // Error and hang-up bits arrive from poll unasked; they are masked off because the model
      // covers only the three requested events.
      short rev = pf.revents & (POLLIN | POLLOUT | POLLPRI);
      if (rev != 0) expect[fd] = rev;
      // The poll form counts members, the select forms count set bits: a socket both readable and
      // writable adds 1 to the first and 2 to the second.
      if (kind == kPoll)
        expectReady += rev != 0;
      else
        expectReady += !!(rev & POLLIN) + !!(rev & POLLOUT) + !!(rev & POLLPRI);
    }
    int ready = -1;
    // The timeout of 0 makes this a snapshot like the polls above, taken with no traffic in
    // between.
    ASSERT_EQ(SI_OK, set->Select(0, &ready));
    ASSERT_EQ(expectReady, ready);
    for (auto& [fd, rev] : expect) {
      SI_UINT8 st = 0;
      ASSERT_EQ(SI_OK, set->GetStat(slots[fd].get(), &st));
      ASSERT_EQ((rev & POLLIN) != 0, (st & SISEL::READ) != 0) << fd;
      ASSERT_EQ((rev & POLLOUT) != 0, (st & SISEL::WRITE) != 0) << fd;
      ASSERT_EQ((rev & POLLPRI) != 0, (st & SISEL::READ_PRI) != 0) << fd;
    }
    // Walk; now and then remove the delivered member inside the walk.
    std::set<int> seen;
    // 200 is well above the 64 possible members, so an orderly walk leaves by the null socket
    // pointer and not by this bound.
    for (int guard = 0; guard < 200; ++guard) {
      SI_UINT8 r = 9, pr = 9, w = 9;
      int* ps = nullptr;
      void* data = nullptr;
      ASSERT_EQ(SI_OK, set->Next(&r, &pr, &w, &ps, &data));
      if (ps == nullptr) break;
      int fd = *ps;
      ASSERT_EQ(ps, data);
      ASSERT_EQ(slots[fd].get(), ps);
      ASSERT_TRUE(expect.count(fd)) << "unexpected " << fd;
      // A second delivery of the same socket fails here, which also keeps a walk that circles from
      // passing.
      ASSERT_TRUE(seen.insert(fd).second) << "twice " << fd;
      ASSERT_EQ(fd, mirror.at[mirror.lastSelect]);
      short rev = expect[fd];
      ASSERT_EQ((rev & POLLIN) != 0, r == 1);
      ASSERT_EQ((rev & POLLOUT) != 0, w == 1);
      ASSERT_EQ((rev & POLLPRI) != 0, pr == 1);
      if (rng() % 5 == 0) {
        // The 0 marks a removal inside a walk, so members are not moved to other positions while
        // Next is still stepping through them. The entry in expect stays, as this socket is
        // already in seen.
        ASSERT_EQ(SI_OK, set->Remove(ps, 0));
        model.erase(fd);
      }
      if (rng() % 4 == 0 && !model.empty()) {
        // Another member leaves during the walk (often the very next one
        // the walk would examine): it must not be delivered any more.
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        int other = it->first;
        ASSERT_EQ(SI_OK, set->Remove(slots[other].get(), 0));
        model.erase(it);
        // A member not yet delivered must now be skipped, so it is no longer expected. One already
        // delivered stays in expect, because it is also counted in seen.
        if (!seen.count(other)) expect.erase(other);
      }
    }
    // Each delivered socket was expected and came once, so equal sizes mean that none was left
    // out.
    ASSERT_EQ(expect.size(), seen.size());
  }
  checkMirror();
  // The mirror was declared after the set and is destroyed first; detaching it keeps the set from
  // calling into a dead object.
  set->setCbFuncs(nullptr);
}

// Each kind runs with a fixed seed, so a failing step comes up again on the next run.
TEST(SiSelModel, PollAgreesWithNaivePoll) { RunSchedule(kPoll, 1101); }
TEST(SiSelModel, SelectAgreesWithNaivePoll) { RunSchedule(kSelect, 2202); }
TEST(SiSelModel, SelNtAgreesWithNaivePoll) { RunSchedule(kSelNt, 3303); }

// A descriptor at or beyond the bitmap size is refused by the select forms
// (and leaves the set as it was); the poll form takes it and reports it.
TEST(SiSelLimits, DescriptorsBeyondBitmaps) {
  // A real descriptor above the bitmaps when the limits allow one; the
  // refusal itself needs only the number.
  const int kHigh = 33000;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rlimit raised = rl;
  // The limit is one more than the highest descriptor number allowed, hence 33001 for descriptor
  // 33000.
  raised.rlim_cur = kHigh + 1;
  if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
  // Raising the hard limit needs privilege. Where it fails, high stays -1 and just the case that
  // needs a real high descriptor is skipped.
  bool haveHigh = setrlimit(RLIMIT_NOFILE, &raised) == 0;
  Pairs pairs(1);
  int high = haveHigh ? dup2(pairs.fds[1], kHigh) : -1;
  ASSERT_EQ(1, send(pairs.fds[0], "x", 1, 0));
  Settle(pairs.fds[1], POLLIN);
  struct Case {
    Kind kind;
    int fd;
    int rc;
  } cases[] = {{kSelect, 32768, SI_EINVAL}, {kSelNt, 32768, SI_EINVAL}, {kSelect, kHigh, SI_EINVAL},
               {kSelNt, kHigh, SI_EINVAL},  {kSelect, -1, SI_EINVAL},   {kSelNt, -1, SI_EINVAL},
               {kPoll, kHigh, SI_OK}};
  for (const Case& c : cases) {
    if (c.rc == SI_OK && high != kHigh) continue;  // needs the real descriptor
    SCOPED_TRACE(std::string(KindName(c.kind)) + " fd " + std::to_string(c.fd));
    auto set = Make(c.kind);
    ASSERT_EQ(SI_OK, set->Init(16));
    int low = pairs.fds[1];
    // A valid member goes in first, so that the wait after a refusal can show that the set still
    // works.
    ASSERT_EQ(SI_OK, set->Set(&low, SISEL::READ, nullptr, 1));
    int fd = c.fd;
    TraceCapture trace(1);
    EXPECT_EQ(c.rc, set->Set(&fd, SISEL::READ, nullptr, 1));
    EXPECT_EQ(c.rc == SI_OK, set->IsMember(&fd) != 0);
    if (c.rc != SI_OK) {
      std::string t = trace.Text();
      EXPECT_TRUE(t.find("out of range") != std::string::npos ||
                  t.find("negative") != std::string::npos) << t;
      // A refused descriptor must not be known to the set in any way, so asking for its mode fails
      // as well.
      SI_UINT8 mode = 0;
      EXPECT_EQ(SI_EINVAL, set->GetMode(&fd, &mode));
    }
    int ready = 0;
    ASSERT_EQ(SI_OK, set->Select(0, &ready));
    // The high descriptor is a duplicate of the low one, so the same waiting byte makes both
    // readable and the count is 2.
    EXPECT_EQ(c.rc == SI_OK ? 2 : 1, ready);
    std::set<int> got;
    int* ps = nullptr;
    SI_UINT8 r = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(SI_OK, set->Next(&r, nullptr, nullptr, &ps, nullptr));
      if (ps == nullptr) break;
      got.insert(*ps);
    }
    std::set<int> want{low};
    if (c.rc == SI_OK) want.insert(kHigh);
    EXPECT_EQ(want, got);
  }
  if (high == kHigh) close(high);
  // Limits belong to the whole process; the old values go back for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(SiSelLimits, CapacityAndInitBounds) {
  SISEL_POLL p;
  {
    // Error lines end with the stamp of the source file that wrote them.
    TraceCapture trace(1);
    // One above the largest size; the Init with 32768 further down is accepted.
    EXPECT_EQ(SI_EINVAL, p.Init(32769));
    EXPECT_TRUE(SiHasLine(trace.Text(), SiErrorLine("SiSelPInit: parameter too big (32769>32768)", "sixxselp",
                                                    "parameter too big")))
        << trace.Text();
  }
  ASSERT_EQ(SI_OK, p.Init(1));
  // Asking for 1 yields room for 2, so it is the third socket below that is refused.
  EXPECT_EQ(2u, p.GetMaxEntries());
  // No wait follows, so these numbers need not be open descriptors.
  int a = 3, b = 4, c = 5, neg = -5;
  EXPECT_EQ(SI_EINVAL, p.Set(&neg, 1, nullptr, 0));
  EXPECT_EQ(SI_OK, p.Set(&a, 1, nullptr, 0));
  EXPECT_EQ(SI_OK, p.Set(&b, 1, nullptr, 0));
  {
    TraceCapture trace(1);
    EXPECT_EQ(SI_EINVAL, p.Set(&c, 1, nullptr, 0));
    EXPECT_NE(std::string::npos, trace.Text().find("maximum of sockets reached (2) [sixxselp")) << trace.Text();
  }
  // A set already in use can be initialised again with another size.
  EXPECT_EQ(SI_OK, p.Init(32768));
  SISEL_SELECT s;
  // Size 0 is accepted at Init and leaves no room at all: the first Set already meets the limit.
  ASSERT_EQ(SI_OK, s.Init(0));
  TraceCapture trace(1);
  EXPECT_EQ(SI_EINVAL, s.Set(&a, 1, nullptr, 0));
  EXPECT_NE(std::string::npos, trace.Text().find("maximum of sockets reached (0)"));
}

// SISEL_SELECT::MAX_SOCKETS is writable: the element array keeps the size
// it was made with at Init, whatever the value says afterwards.
TEST(SiSelLimits, SelectKeepsTheSizeItAllocated) {
  // Puts the shared static value back on every way out, including a failed ASSERT, which returns
  // from the test at once.
  struct Restore {
    uint32_t was = SISEL_SELECT::MAX_SOCKETS;
    ~Restore() { SISEL_SELECT::MAX_SOCKETS = was; }
  } restore;
  SISEL_SELECT::MAX_SOCKETS = 16;
  SISEL_SELECT s;
  ASSERT_EQ(SI_OK, s.Init(16));
  // 100 lies beyond the 16 elements allocated but below the value written next, so its refusal
  // shows which of the two sizes counts.
  int low = 5, high = 100;
  ASSERT_EQ(SI_OK, s.Set(&low, 1, nullptr, 0));
  SISEL_SELECT::MAX_SOCKETS = 32768;
  {
    TraceCapture trace(1);
    EXPECT_EQ(SI_EINVAL, s.Set(&high, 1, nullptr, 0));
    EXPECT_NE(std::string::npos, trace.Text().find("sock 100 out of range (0<=x<16)")) << trace.Text();
  }
  EXPECT_FALSE(s.IsMember(&high));
  EXPECT_EQ(-1, s.GetSocketAt(100));
  // In this form the position is the descriptor number itself, so 15, the last element, answers 15
  // although it was never added.
  EXPECT_EQ(15, s.GetSocketAt(15));
  // RemoveAll, and Dump below, go over the set as a whole. With the static value far above the
  // allocation they have to stay within the 16 elements.
  EXPECT_EQ(SI_OK, s.RemoveAll());
  EXPECT_FALSE(s.IsMember(&low));
  EXPECT_EQ(SI_OK, s.Set(&low, 1, nullptr, 0));
  FILE* sink = fopen("/dev/null", "w");
  ASSERT_NE(nullptr, sink);
  EXPECT_EQ(SI_OK, s.Dump(sink));
  fclose(sink);
  // Lowered after Init: sockets the array holds stay usable.
  SISEL_SELECT::MAX_SOCKETS = 4;
  EXPECT_TRUE(s.IsMember(&low));
  EXPECT_EQ(SI_OK, s.Remove(&low, 1));
}

// Positions: a removed last position lowers highest only by one; a sparse
// set is compacted when removal happens outside a walk, each move told.
TEST(SiSelPoll, FreeListAndCompaction) {
  SISEL_POLL p;
  Mirror m;
  p.setCbFuncs(&m);
  ASSERT_EQ(SI_OK, p.Init(16));
  int socks[10];
  for (int i = 0; i < 10; ++i) {
    socks[i] = 100 + i;
    ASSERT_EQ(SI_OK, p.Set(&socks[i], 1, nullptr, 0));
    // AddMsg told only the position; the socket is entered here so that later moves carry it along
    // in the mirror.
    m.at[m.lastAdd] = socks[i];
    EXPECT_EQ(i, m.lastAdd);
  }
  ASSERT_EQ(SI_OK, p.Remove(&socks[8], 0));  // stays free (inside a walk)
  ASSERT_EQ(SI_OK, p.Remove(&socks[9], 1));  // last: highest 10 -> 9
  EXPECT_EQ(-1, p.GetSocketAt(9));
  EXPECT_EQ(-1, p.GetSocketAt(8));
  int again = 200;
  ASSERT_EQ(SI_OK, p.Set(&again, 1, nullptr, 0));
  EXPECT_EQ(8, m.lastAdd);  // free position reused before growing
  m.at[8] = again;
  // Leaves four members (100, 106, 107 and 200) on nine positions, sparse enough to be compacted.
  for (int i : {1, 2, 3, 4, 5}) ASSERT_EQ(SI_OK, p.Remove(&socks[i], 1));
  EXPECT_GT(m.moves, 0);
  for (int i : {0, 6, 7}) {
    int pos = -1;
    ASSERT_EQ(SI_OK, p.GetSocketPos(&socks[i], &pos));
    EXPECT_EQ(socks[i], m.at[pos]);
    // Four members packed without gaps take positions 0 to 3.
    EXPECT_LT(pos, 4);
  }
  p.setCbFuncs(nullptr);
}

// Closed members: poll reports each once with SI_EINVAL_SOCK; the select
// forms survive the failed wait and report only the closed ones.
TEST(SiSelClosed, ClosedMembersReported) {
  for (Kind k : {kPoll, kSelect, kSelNt}) {
    SCOPED_TRACE(KindName(k));
    Pairs pairs(2);
    auto set = Make(k);
    ASSERT_EQ(SI_OK, set->Init(8));
    // A duplicate is closed, not the pair's own descriptor, because the destructor of Pairs closes
    // everything in fds.
    int open = pairs.fds[0], closed = dup(pairs.fds[2]);
    // Watched for writing too, which an idle connected socket allows at once, so the poll form has
    // a healthy member to report beside the closed one.
    ASSERT_EQ(SI_OK, set->Set(&open, SISEL::READ | SISEL::WRITE, nullptr, 1));
    ASSERT_EQ(SI_OK, set->Set(&closed, SISEL::READ, nullptr, 1));
    close(closed);
    int ready = 0;
    ASSERT_EQ(SI_OK, set->Select(0, &ready));
    EXPECT_GE(ready, 1);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 4; ++i) {
      SI_UINT8 r, w;
      int* ps = nullptr;
      // The result of Next belongs to the member it delivers: an error here comes together with a
      // socket and does not end the walk, only a null pointer does.
      int rc = set->Next(&r, nullptr, &w, &ps, nullptr);
      if (ps == nullptr) break;
      got.push_back({*ps, rc});
    }
    SI_UINT8 st = 0;
    ASSERT_EQ(SI_OK, set->GetStat(&closed, &st));
    if (k == kPoll) {
      EXPECT_EQ((std::vector<std::pair<int, int>>{{open, SI_OK}, {closed, SI_EINVAL_SOCK}}), got);
    } else {
      // One bad descriptor makes the whole select call fail, so nothing is known about the open
      // member and its status stays 0.
      EXPECT_EQ((std::vector<std::pair<int, int>>{{closed, SI_EINVAL_SOCK}}), got);
      EXPECT_EQ(SISEL_INVAL_SOCK, st);
      ASSERT_EQ(SI_OK, set->GetStat(&open, &st));
      EXPECT_EQ(0, st);
    }
  }
}

// The select forms walk newest first.
TEST(SiSelSelect, WalkNewestFirst) {
  for (Kind k : {kSelect, kSelNt}) {
    SCOPED_TRACE(KindName(k));
    Pairs pairs(1);
    ASSERT_EQ(1, send(pairs.fds[0], "x", 1, 0));
    Settle(pairs.fds[1], POLLIN);
    // Added as 1005, 1009, 1007, an order that follows neither rising nor falling numbers. The
    // expected 1007, 1009, 1005 can therefore only come from reversing the order of adding.
    int fds[3] = {dup2(pairs.fds[1], 1005), dup2(pairs.fds[1], 1009), dup2(pairs.fds[1], 1007)};
    auto set = Make(k);
    ASSERT_EQ(SI_OK, set->Init(8));
    for (int& fd : fds) ASSERT_EQ(SI_OK, set->Set(&fd, SISEL::READ, nullptr, 0));
    // The count of ready sockets is optional; null is accepted.
    ASSERT_EQ(SI_OK, set->Select(0, nullptr));
    std::vector<int> order;
    int* ps = nullptr;
    SI_UINT8 r;
    for (int i = 0; i < 5 && set->Next(&r, nullptr, nullptr, &ps, nullptr) == SI_OK && ps; ++i)
      order.push_back(*ps);
    EXPECT_EQ((std::vector<int>{1007, 1009, 1005}), order);
    for (int fd : fds) close(fd);
  }
}

TEST(SiSelFacade, KindsFrontEndAndModes) {
  struct Case {
    const SI_UINT8* kind;
    const char* dumpHead;
  } cases[] = {{nullptr, "SIPOLL set"},
               {&SISEL_IMPL::POLL, "SIPOLL set"},
               {&SISEL_IMPL::F_CONN, "SIPOLL set"},
               {&SISEL_IMPL::SELECT, "SISELECT set"}};
  for (const Case& c : cases) {
    SISEL_IMPL* s = SiSelCreateSet(c.kind);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(SI_OK, s->Init(4));
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    SiSelDump(s, f);
    // The stream has to be closed before buf is read, as its contents are only settled by a flush
    // or close.
    fclose(f);
    // rfind with start position 0 can match only at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(0, std::string(buf).rfind(c.dumpHead, 0)) << buf;
    free(buf);
    SiSelDestroySet(&s);
    EXPECT_EQ(nullptr, s);
  }
  const SI_UINT8 bad = 3;
  SISEL_IMPL facade;
  EXPECT_EQ(SI_EINVAL, facade.SiSelAddSpecImpl(&bad));
  EXPECT_EQ(nullptr, SiSelCreateSet(&bad));
  SISEL_IMPL* none = nullptr;
  EXPECT_EQ(SI_OK, SiSelDestroySet(&none));

  SISEL_IMPL* s = nullptr;
  ASSERT_EQ(SI_OK, SiSelNewSet(&s, 8));
  EXPECT_EQ(8u, SiSelGetMaxEntries(s));
  int sock = 7;
  int tag = 0;
  SI_UINT8 mode = 0;
  ASSERT_EQ(SI_OK, SiSelSet(s, &sock, SISEL::READ, &tag));
  // SiSelSet adds to the mode already held. Its null data does not replace the tag given when the
  // member was added.
  ASSERT_EQ(SI_OK, SiSelSet(s, &sock, SISEL::WRITE, nullptr));
  ASSERT_EQ(SI_OK, SiSelGetMode(s, &sock, &mode));
  EXPECT_EQ(SISEL::READ | SISEL::WRITE, mode);
  void* data = nullptr;
  ASSERT_EQ(SI_OK, SiSelGetData(s, &sock, &data));
  EXPECT_EQ(&tag, data);  // an existing member keeps its data
  // SiSelSetMode replaces the mode, so READ and WRITE are gone afterwards.
  ASSERT_EQ(SI_OK, SiSelSetMode(s, &sock, SISEL::READ_PRI, nullptr));
  ASSERT_EQ(SI_OK, SiSelGetMode(s, &sock, &mode));
  EXPECT_EQ(SISEL::READ_PRI, mode);
  // Clears the modes of all members but keeps them as members, unlike SiSelRemove below.
  ASSERT_EQ(SI_OK, SiSelClearSet(s));
  ASSERT_EQ(SI_OK, SiSelGetMode(s, &sock, &mode));
  EXPECT_EQ(0, mode);
  EXPECT_EQ(1, SiSelIsMember(s, &sock));
  ASSERT_EQ(SI_OK, SiSelRemove(s, &sock));
  EXPECT_EQ(0, SiSelIsMember(s, &sock));
  // The old set is still alive at this point, so this second pointer is what allows it to be
  // destroyed at the end.
  SISEL_IMPL* kept = s;  // a failed new set clears the caller's pointer
  EXPECT_EQ(SI_EINVAL, SiSelNewSet(&s, 40000));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(SI_OK, SiSelDestroySet(&kept));
}

// Every procedural call on a null set answers by its result, as
// SiSelNewSet(NULL) does; each runs in a child, so that a crash is a
// failure of its own case.
TEST(SiSelFacade, NullSetAnsweredByResult) {
  struct Case {
    const char* what;
    // Results are widened to long, so that return codes and the unsigned entry count fit one
    // table.
    std::function<long()> call;
    long expect;
  };
  int sock = 3;
  int* got = nullptr;
  void* data = nullptr;
  SI_UINT8 r = 0, rp = 0, w = 0, m = 0;
  int selected = 0;
  const Case cases[] = {
      {"SiSelNewSet", [] { return (long)SiSelNewSet(nullptr, 8); }, SI_EINVAL},
      {"SiSelSet", [&] { return (long)SiSelSet(nullptr, &sock, SISEL::READ, nullptr); }, SI_EINVAL},
      {"SiSelSetMode", [&] { return (long)SiSelSetMode(nullptr, &sock, SISEL::READ, nullptr); }, SI_EINVAL},
      {"SiSelClear", [&] { return (long)SiSelClear(nullptr, &sock, SISEL::READ); }, SI_EINVAL},
      {"SiSelClearSet", [] { return (long)SiSelClearSet(nullptr); }, SI_EINVAL},
      {"SiSelRemove", [&] { return (long)SiSelRemove(nullptr, &sock); }, SI_EINVAL},
      {"SiSelRemoveAll", [] { return (long)SiSelRemoveAll(nullptr); }, SI_EINVAL},
      {"SiSelSelect", [&] { return (long)SiSelSelect(nullptr, 0, &selected); }, SI_EINVAL},
      {"SiSelStartLoop", [] { return (long)SiSelStartLoop(nullptr); }, SI_EINVAL},
      {"SiSelNext", [&] { return (long)SiSelNext(nullptr, &r, &rp, &w, &got, &data); }, SI_EINVAL},
      {"SiSelGetMode", [&] { return (long)SiSelGetMode(nullptr, &sock, &m); }, SI_EINVAL},
      {"SiSelGetStat", [&] { return (long)SiSelGetStat(nullptr, &sock, &m); }, SI_EINVAL},
      {"SiSelGetMaxEntries", [] { return (long)SiSelGetMaxEntries(nullptr); }, 0},
      {"SiSelIsMember", [&] { return (long)SiSelIsMember(nullptr, &sock); }, 0},
      {"SiSelGetData", [&] { return (long)SiSelGetData(nullptr, &sock, &data); }, SI_EINVAL},
      {"SiSelSetData", [&] { return (long)SiSelSetData(nullptr, &sock, nullptr); }, SI_EINVAL},
      {"SiSelDump", [] { return (long)SiSelDump(nullptr, stderr); }, SI_EINVAL},
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A call that hangs is ended by SIGALRM after 10 seconds and then reported like a crash, by
      // its signal.
      alarm(10);
      // _exit leaves at once, so the child does not run the parent's exit handlers or flush its
      // copied output buffers.
      _exit(c.call() == c.expect ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.what << (WIFSIGNALED(status) ? ": signal " + std::to_string(WTERMSIG(status)) : ": wrong result");
  }
}

}  // namespace
