// Socket I/O of the SSL layer on a real socket pair: reads and writes with
// time-outs, would-block, end of stream, status checks, receive buffer;
// sessions bound to a network-interface handle talking to a Python peer.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <signal.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ssslnet.h"

// fcntl as the C library has it, except that F_SETFL on the one descriptor
// g_refuseSetfl names fails with EIO: a block-mode switch that the socket
// layer does not map.
static int g_refuseSetfl = -1;
extern "C" int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    long arg = va_arg(ap, long);
    va_end(ap);
    if (cmd == F_SETFL && fd >= 0 && fd == g_refuseSetfl) {
        errno = EIO;
        return -1;
    }
    using Fcntl = int (*)(int, int, ...);
    static Fcntl real = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, "fcntl"));
    return real(fd, cmd, arg);
}

// poll as the C library has it, except that while g_pollFailures is above
// zero each call fails with ENOMEM (which the socket layer reports as
// SI_ETIMEOUT: try again) and counts down; g_pollCalls counts every call.
static int g_pollFailures = 0;
static int g_pollCalls = 0;
extern "C" int poll(struct pollfd* fds, nfds_t n, int timeout) {
    ++g_pollCalls;
    if (g_pollFailures > 0) {
        --g_pollFailures;
        errno = ENOMEM;
        return -1;
    }
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    return real(fds, n, timeout);
}

namespace {

std::string g_out;
void capture(const char* buf, size_t len, void*) { g_out.append(buf, len); }

class Net : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // the socket layer's send raises it on a closed peer
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        sock_ = SI_SOCK{fds_[0], AF_UNIX, SOCK_STREAM, 0};
        s_.magic = SSSL_SESSION_MAGIC;
        s_.niHandle = -1;
        s_.sockPtr = &sock_;
        g_out.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        ct_level = 2;
    }
    void TearDown() override {
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = 0;
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
    SI_SOCK sock_{};
    SSSL_SESSION s_{};
};

TEST_F(Net, ReadsWithTimeouts) {
    char buf[64];
    int got = -1;
    ASSERT_EQ(ZorISSLSiSetBlockMode(&sock_, 0), 0);
    int timeout = 0;  // no waiting: one receive, then would-block
    EXPECT_EQ(ZorISSLNetRead(&s_, buf, sizeof buf, 1, &timeout, &got), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(got, 0);
    timeout = 200;  // waits, nothing comes: the time is used up
    EXPECT_EQ(ZorISSLNetRead(&s_, buf, sizeof buf, 1, &timeout, &got), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(timeout, 0);
    ASSERT_EQ(write(fds_[1], "abcdef", 6), 6);
    timeout = 5000;
    ASSERT_EQ(ZorISSLNetRead(&s_, buf, sizeof buf, 6, &timeout, &got), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "abcdef");
    EXPECT_EQ(timeout, 5000);  // nothing waited
    // At least the minimum wanted: the rest arrives while waiting.
    ASSERT_EQ(write(fds_[1], "12", 2), 2);
    timeout = 300;
    EXPECT_EQ(ZorISSLNetRead(&s_, buf, sizeof buf, 4, &timeout, &got), SSSLERR_EWOULDBLOCK);
    EXPECT_EQ(got, 2);
    close(fds_[1]);
    fds_[1] = -1;
    timeout = 1000;
    EXPECT_EQ(ZorISSLNetRead(&s_, buf, sizeof buf, 1, &timeout, &got), SSSLERR_CONN_CLOSED);
    EXPECT_NE(g_out.find(" EOF!"), std::string::npos) << g_out;
    EXPECT_EQ(ZorISSLNetRead(&s_, buf, 0, 1, &timeout, &got), SSSLERR_INTERNAL_BUG);
    SSSL_SESSION none{};
    EXPECT_EQ(ZorISSLNetRead(&none, buf, sizeof buf, 1, &timeout, &got), SSSLERR_INTERNAL_BUG);
    EXPECT_EQ(ZorISSLNetWrite(&none, buf, 1, &timeout, &got), SSSLERR_NEED_SI_SOCK);
}

TEST_F(Net, WritesUntilDoneOrBlocked) {
    ASSERT_EQ(ZorISSLSiSetBlockMode(&sock_, 0), 0);
    std::string big(4 << 20, 'x');  // more than the socket buffers hold
    int sent = 0, timeout = 0;
    EXPECT_EQ(ZorISSLNetWrite(&s_, big.data(), static_cast<int>(big.size()), &timeout, &sent), SSSLERR_EWOULDBLOCK);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
    close(fds_[1]);
    fds_[1] = -1;
    timeout = 1000;
    EXPECT_EQ(ZorISSLNetWrite(&s_, big.data(), 100, &timeout, &sent), SSSLERR_CONN_CLOSED);
}

TEST_F(Net, StatusAndWaiting) {
    EXPECT_EQ(ZorISSLSiSockStatus(&sock_, 1), 0);  // nothing pending yet
    s_.blockType = 2;  // a blocking socket: the status check peeks non-blocking
    EXPECT_EQ(ZorISSLSiPoll(nullptr, SI_POLLIN, nullptr, nullptr), SI_EINVAL);
    int timeout = 100;
    EXPECT_EQ(ZorISSLWaitReadable(&s_, &timeout), SSSLERR_EWOULDBLOCK);
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    timeout = 1000;
    EXPECT_EQ(ZorISSLWaitReadable(&s_, &timeout), 0);
    int16_t ev = 0;
    timeout = 1000;
    EXPECT_EQ(ZorISSLSiPoll(&sock_, SI_POLLIN, &ev, &timeout), SI_OK);
    EXPECT_TRUE(ev & SI_POLLIN);
    EXPECT_EQ(ZorISSLSiSetBlockMode(nullptr, 1), SSSLERR_NEED_SI_SOCK);
    // A code the layer does not expect: still a failure, and the error line
    // names the call with its arguments and result.
    g_out.clear();
    g_refuseSetfl = sock_.descriptor;
    EXPECT_EQ(ZorISSLSiSetBlockMode(&sock_, 1), SSSLERR_BAD_SI_SOCK);
    g_refuseSetfl = -1;
    char want[160];
    snprintf(want, sizeof want, "*** ERROR => (Unexpected rval) SSL:SiSetBlockMode(sock=%d, block=TRUE)==%d (%s) [ssslnet.cpp  ",
             sock_.descriptor, SI_ESYSCALL, SiErrName(SI_ESYSCALL));
    EXPECT_NE(g_out.find(want), std::string::npos) << g_out;
    EXPECT_EQ(ZorISSLSiSetBlockMode(&sock_, 1), 0);
    SI_SOCK bad{-1, AF_UNIX, SOCK_STREAM, 0};
    EXPECT_EQ(ZorISSLSiSockStatus(&bad, 0), SSSLERR_BAD_SI_SOCK);
}

// Waiting for data peeks at the socket: only a blocking session's socket
// (blocking type 2) is made non-blocking for the peek and blocking again;
// a non-blocking (0) or time-out session's (1) socket keeps its mode.
TEST_F(Net, WaitReadableKeepsTheSessionsBlockMode) {
    const struct {
        int blockType;
        bool nonBlocking;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("blocking type " + std::to_string(c.blockType));
        s_.blockType = c.blockType;
        ASSERT_EQ(ZorISSLSiSetBlockMode(&sock_, c.nonBlocking ? 0 : 1), 0);
        int timeout = 0;  // nothing pending: the status alone
        EXPECT_EQ(ZorISSLWaitReadable(&s_, &timeout), 0);
        EXPECT_EQ((fcntl(fds_[0], F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking);
        ASSERT_EQ(write(fds_[1], "y", 1), 1);
        timeout = 1000;  // data pending: the wait and a second status check
        EXPECT_EQ(ZorISSLWaitReadable(&s_, &timeout), 0);
        EXPECT_EQ((fcntl(fds_[0], F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking);
        char b;
        ASSERT_EQ(read(fds_[0], &b, 1), 1);
    }
}

// A wait without limit whose poll keeps answering "try again" is repeated
// 5000 times in all, then ends as not ready with one error line; a poll
// that recovers within the 5000 calls ends the wait as usual, and a wait
// with a time-out is not repeated at all.
TEST_F(Net, PollTryAgainLoopIsBounded) {
    char looped[160];
    snprintf(looped, sizeof looped, "*** ERROR => SSL:SiPoll(sock=%d): poll EAGAIN looped 5000 times (max=5000)",
             sock_.descriptor);
    int16_t ev = 0;
    int timeout = -1;
    g_out.clear();
    g_pollCalls = 0;
    g_pollFailures = 1 << 30;
    EXPECT_EQ(ZorISSLSiPoll(&sock_, SI_POLLIN, &ev, &timeout), SI_ETIMEOUT);
    g_pollFailures = 0;
    EXPECT_EQ(g_pollCalls, 5000);
    EXPECT_EQ(timeout, -1);
    EXPECT_NE(g_out.find(looped), std::string::npos) << g_out.substr(0, 2000);
    EXPECT_NE(g_out.find("Timeout!"), std::string::npos) << g_out.substr(0, 2000);
    // Data pending: the 5000th call is the first that gets through.
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
    g_out.clear();
    g_pollCalls = 0;
    g_pollFailures = 4999;
    ev = 0;
    EXPECT_EQ(ZorISSLSiPoll(&sock_, SI_POLLIN, &ev, &timeout), SI_OK);
    EXPECT_EQ(g_pollCalls, 5000);
    EXPECT_TRUE(ev & SI_POLLIN);
    EXPECT_EQ(g_out.find("looped"), std::string::npos) << g_out;
    // One more failure than that: the wait ends before the poll would succeed.
    g_pollCalls = 0;
    g_pollFailures = 5000;
    EXPECT_EQ(ZorISSLSiPoll(&sock_, SI_POLLIN, &ev, &timeout), SI_ETIMEOUT);
    EXPECT_EQ(g_pollCalls, 5000);
    g_pollFailures = 0;
    // A wait with a time-out is one poll: its time is the caller's budget.
    g_pollCalls = 0;
    g_pollFailures = 1 << 30;
    timeout = 200;
    EXPECT_EQ(ZorISSLSiPoll(&sock_, SI_POLLIN, &ev, &timeout), SI_ETIMEOUT);
    g_pollFailures = 0;
    EXPECT_EQ(g_pollCalls, 1);
    EXPECT_EQ(timeout, 0);
}

// Elapsed times from a start in the past: never negative, also where the
// milliseconds of the largest seconds difference pass what an int holds.
TEST(Elapsed, NeverNegative) {
    // (measured again when the second changed during the call: at most twice)
    auto elapsed = [](long back, long usec, long* nowUsec) {
        int ms = -2;
        for (int tries = 0; tries < 3; ++tries) {
            struct timeval a {}, b {};
            gettimeofday(&a, nullptr);
            ms = ZorISSLElapsedMs(a.tv_sec - back, usec < 0 ? a.tv_usec : usec);
            gettimeofday(&b, nullptr);
            *nowUsec = a.tv_usec;
            if (a.tv_sec == b.tv_sec) break;
        }
        return ms;
    };
    const struct {
        long back, usec;  // (usec -1: the current microseconds)
        long least, most;
    } cases[] = {
        {0, -1, 0, 1000},
        {10, -1, 10000, 11000},
        {2147483, 0, 2147483000, 2147483647},
        {2147484, 0, 2147483647, 2147483647},  // about 24.86 days
        {2147484, 999999, 2147483000, 2147483647},
        {2147485, -1, 0, 0},  // too far back: no time measured
        {-100, -1, 0, 0},     // a clock that went backwards
    };
    for (const auto& c : cases) {
        long usec = 0;
        int ms = elapsed(c.back, c.usec, &usec);
        EXPECT_GE(ms, c.least) << c.back << " s back";
        EXPECT_LE(ms, c.most) << c.back << " s back";
    }
}

TEST(RecordBuffer, SizeClassesAndLimit) {
    const struct {
        int needed, capacity;
    } cases[] = {{4000, 8128}, {100, 4064}, {12000, 16320}, {11776, 12224}, {18464, 20400}, {18465, 18497}, {31776, 31808}};
    for (const auto& c : cases) {
        SSSL_TLS_RECORD_BUFFER b{};
        ASSERT_EQ(secussl_GrowRecordBuffer(c.needed, &b), 0);
        EXPECT_EQ(b.capacity, c.capacity) << c.needed;
        free(b.data);
    }
    SSSL_TLS_RECORD_BUFFER b{};
    EXPECT_EQ(secussl_GrowRecordBuffer(31777, &b), SSSLERR_TLS_RECORD_TOO_LARGE);
    // Unconsumed bytes move to the front.
    ASSERT_EQ(secussl_GrowRecordBuffer(10, &b), 0);
    memcpy(b.data, "0123456789", 10);
    b.filled = 10;
    b.consumed = 6;
    ASSERT_EQ(secussl_GrowRecordBuffer(5000, &b), 0);
    EXPECT_EQ(b.capacity, 8128);
    EXPECT_EQ(b.filled, 4);
    EXPECT_EQ(b.consumed, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), 4), "6789");
    EXPECT_EQ(secussl_GrowRecordBuffer(100, &b), 0);  // big enough already
    EXPECT_EQ(b.capacity, 8128);
    free(b.data);
}

}  // namespace

namespace {

// A Python peer on loopback: connects to the port, sends "hello", reads
// "world!" and closes. Every socket call of the peer has a time-out.
pid_t startPeer(uint16_t port) {
    static const char* script =
        "import socket,sys\n"
        "c=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10)\n"
        "c.sendall(b'hello')\n"
        "got=b''\n"
        "for _ in range(16):\n"
        "    d=c.recv(16)\n"
        "    if not d: break\n"
        "    got+=d\n"
        "    if len(got)>=6: break\n"
        "c.close()\n"
        "sys.exit(0 if got==b'world!' else 3)\n";
    std::string p = std::to_string(port);
    pid_t pid = fork();
    if (pid == 0) {
        execlp("python3", "python3", "-c", script, p.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Ends and reaps a peer that a failed test leaves behind.
struct PeerReaper {
    explicit PeerReaper(pid_t p) : pid(p) {}
    ~PeerReaper() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

class NiNet : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        while (niIsInitialized > 0) NiExit();
        niIsInitialized = 0;
        ASSERT_EQ(NiInit(), 0);
        g_out.clear();
        DpTrcSetOutputFunc(capture, nullptr);
        ct_level = 3;
    }
    void TearDown() override {
        DpTrcSetOutputFunc(nullptr, nullptr);
        ct_level = 0;
        while (niIsInitialized > 0) NiExit();
        niIsInitialized = 0;
    }
};

TEST_F(NiNet, SessionOnHandleTalksToPeer) {
    NI_NODEADDR lo;
    ASSERT_EQ(NiStrToAddr(&lo, "127.0.0.1"), 0);
    uint16_t port = 0;
    NI_HDL lis = -1, h = -1;
    ASSERT_EQ(NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis), 0);
    pid_t peer = startPeer(port);
    ASSERT_GT(peer, 0);
    PeerReaper reaper(peer);
    // The peer is another interpreter, started through whatever "python3"
    // the PATH holds (a version manager's shim runs a few dozen programs
    // first): its start-up is not ours to time. A fixed wait that ran out
    // closed the listener before a slow peer came, which then saw its
    // connection refused. So the wait lasts as long as the peer lives, in
    // short slices (two minutes at most), and ends at once when the peer
    // ends without connecting.
    NIERR arc = NIETIMEOUT;
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 600 && arc == NIETIMEOUT && !ended; ++i) {
        arc = NiAcceptEx(lis, 200, &h, nullptr, nullptr);
        if (arc == NIETIMEOUT && waitpid(peer, &status, WNOHANG) == peer) {
            ended = true;
            reaper.pid = -1;
        }
    }
    ASSERT_EQ(arc, 0) << (ended ? "the peer ended without connecting, status " + std::to_string(status)
                                : std::string("the peer did not connect within two minutes"));
    NiCloseHandle(lis);

    // The socket taken from the handle is the handle's own socket.
    SI_SOCK sock{};
    ASSERT_EQ(ZorISSLGetSiSockFromNiHdl(h, &sock), 0);
    int fd = -1;
    ASSERT_EQ(NiHdlToSock(h, &fd), 0);
    EXPECT_EQ(sock.descriptor, fd);
    EXPECT_EQ(ZorISSLNiPeerClosed(h), 0);

    // Blocking mode through the handle reaches the socket.
    ASSERT_EQ(ZorISSLNiSetBlockmode(h, 0), 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(ZorISSLNiSetBlockmode(h, 1), 0);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(ZorISSLNiSetBlockmode(h, 0), 0);

    SSSL_SESSION s{};
    s.magic = SSSL_SESSION_MAGIC;
    s.niHandle = h;
    s.sockPtr = &sock;
    char buf[32];
    int got = 0, timeout = 10000;
    ASSERT_EQ(ZorISSLNetRead(&s, buf, sizeof buf, 5, &timeout, &got), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "hello");
    int sent = 0;
    timeout = 10000;
    ASSERT_EQ(ZorISSLNetWrite(&s, "world!", 6, &timeout, &sent), 0);
    EXPECT_EQ(sent, 6);
    // The peer closes once it has the reply.
    timeout = 10000;
    EXPECT_EQ(ZorISSLNetRead(&s, buf, sizeof buf, 1, &timeout, &got), SSSLERR_CONN_CLOSED);
    ASSERT_EQ(waitpid(peer, &status, 0), peer);
    reaper.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    g_out.clear();
    EXPECT_EQ(ZorISSLNiPeerClosed(h), SSSLERR_CONN_CLOSED);
    EXPECT_NE(g_out.find("peer has already closed the connection"), std::string::npos) << g_out;
    NiCloseHandle(h);

    // A closed handle and the missing handle are refused with their codes.
    g_out.clear();
    EXPECT_EQ(ZorISSLGetSiSockFromNiHdl(h, &sock), SSSLERR_BAD_NI_HDL);
    EXPECT_NE(g_out.find("ZorISSLGetSiSockFromNiHdl(): NiGetSiSock(ni_hdl="), std::string::npos) << g_out;
    EXPECT_EQ(ZorISSLNiSetBlockmode(-1, 1), SSSLERR_NEED_NI_HDL);
    g_out.clear();
    EXPECT_EQ(ZorISSLNiSetBlockmode(h, 1), SSSLERR_BAD_NI_HDL);
    EXPECT_NE(g_out.find("NiHdlSetBlockmode(ni_hdl="), std::string::npos) << g_out;
    EXPECT_EQ(ZorISSLNiPeerClosed(h), 0);  // not a broken connection: nothing to report
}

}  // namespace
