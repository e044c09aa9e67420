// Socket I/O of the SSL layer on a real socket pair: reads and writes with
// time-outs, would-block, end of stream, status checks, receive buffer.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ssslnet.h"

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
    SI_SOCK bad{-1, AF_UNIX, SOCK_STREAM, 0};
    EXPECT_EQ(ZorISSLSiSockStatus(&bad, 0), SSSLERR_BAD_SI_SOCK);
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
