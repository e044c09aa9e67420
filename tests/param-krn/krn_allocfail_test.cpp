// Storage blocks when the C library's allocator fails at each allocation of
// a call: the call answers no memory (or succeeds), no exception leaves it,
// and the blocks the caller holds stay as they were.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "abstor.h"
#include "mallocfail.h"

namespace {

struct Stat {
    long blocks = 0, bytes = 0;
    bool operator==(const Stat& o) const { return blocks == o.blocks && bytes == o.bytes; }
};
Stat stat() {
    Stat s;
    rstg_stat(&s.blocks, &s.bytes, nullptr, nullptr);
    return s;
}

// Runs call once counting, then once failing at each allocation it made.
// call answers true when it succeeded; check looks at the state afterwards.
template <typename Call, typename Check>
void everyAllocationFails(const char* what, Call call, Check check) {
    if (!mallocfail::active) GTEST_SKIP() << "the sanitizer's allocator cannot be failed here";
    mallocfail::arm(0);
    bool ok = call();
    long count = mallocfail::seen();
    mallocfail::disarm();
    ASSERT_TRUE(ok) << what;
    ASSERT_GT(count, 0) << what;
    check(true);
    for (long n = 1; n <= count; ++n) {
        mallocfail::arm(n);
        bool answered = false;
        bool escaped = false;
        try {
            answered = call();
        } catch (...) {
            escaped = true;
        }
        bool hit = mallocfail::disarm();
        EXPECT_FALSE(escaped) << what << ": allocation " << n;
        if (hit) check(answered);
    }
}

TEST(StorageAllocFail, GetAndReallocAnswerNoMemory) {
    // Other blocks around the ones of the rounds: the list must stay whole.
    void* before = rstg_get(1, 3, "before", 16, 'b');
    ASSERT_NE(before, nullptr);
    const Stat base = stat();
    void* got = nullptr;
    everyAllocationFails(
        "rstg_get",
        [&] {
            got = rstg_get(1, 3, "r", 40, 'g');
            return got != nullptr;
        },
        [&](bool ok) {
            EXPECT_EQ(rstg_check(), 0);
            if (ok) {
                EXPECT_EQ(static_cast<unsigned char*>(got)[39], 'g');
                rstg_free(0, got, RSTG_FREE_ONE);
            }
            EXPECT_TRUE(stat() == base);
        });

    // A held block grown and shrunk: on failure it is still the caller's,
    // at its address with its bytes.
    for (unsigned long length : {100000ul, 8ul}) {
        void* held = rstg_get(1, 3, "held", 24, 'h');
        ASSERT_NE(held, nullptr);
        const Stat was = stat();
        void* moved = nullptr;
        everyAllocationFails(
            "rstg_realloc",
            [&] {
                moved = rstg_realloc(held, length, 'n');
                return moved != nullptr;
            },
            [&](bool ok) {
                EXPECT_EQ(rstg_check(), 0);
                if (ok) {
                    EXPECT_EQ(static_cast<unsigned char*>(moved)[0], 'h');
                    held = rstg_realloc(moved, 24, 'h');   // back to the held size
                    ASSERT_NE(held, nullptr);
                } else {
                    EXPECT_EQ(static_cast<unsigned char*>(held)[23], 'h');
                }
                EXPECT_TRUE(stat() == was);
            });
        rstg_free(0, held, RSTG_FREE_ONE);
    }
    rstg_free(0, before, RSTG_FREE_ONE);
    EXPECT_EQ(rstg_check(), 0);
}

}  // namespace
