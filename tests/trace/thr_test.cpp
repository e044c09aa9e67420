// Single-threaded thread library.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zorthr.h"

namespace {

// Calls the thread library from a single thread and compares return codes, pointers and texts with
// fixed values or with the matching C library call. The tag stubs below note the tag they receive
// in g_tags and then forward to the C allocator, so the hook test can compare the whole sequence
// of allocations and frees with one literal list. Installed hooks stay in force until replaced, so
// that test has to end by passing null for each of them.
std::vector<std::string> g_tags;
void* g_freed = nullptr;

void* tagMalloc(size_t n, const char* tag, void*, void*, void*, void*) {
    g_tags.push_back(tag);
    return malloc(n);
}
void* tagCalloc(size_t c, size_t n, const char* tag) {
    g_tags.push_back(tag);
    return calloc(c, n);
}
void* tagRealloc(void* p, size_t n, const char* tag, void*, void*, void*) {
    g_tags.push_back(tag);
    return realloc(p, n);
}
void tagFree(void* p, const char* tag) {
    g_tags.push_back(tag);
    g_freed = p;
    free(p);
}
void* failCalloc(size_t, size_t, const char*) { return nullptr; }

TEST(Thr, KeysLifecycle) {
    ThrKey key = THR_KEY_INIT;
    EXPECT_EQ(ThrKeyDelete(&key), 0);   // fresh key: nothing to do
    EXPECT_EQ(key, THR_KEY_INIT);
    EXPECT_EQ(ThrKeyGet(&key), nullptr);   // creates it
    EXPECT_NE(key, THR_KEY_INIT);
    int v = 5;
    EXPECT_EQ(ThrKeySet(&key, &v), 0);
    // Creating a key that exists answers 3, the code whose text is checked further down, and must
    // not disturb the stored value.
    EXPECT_EQ(ThrKeyCreate(&key, nullptr), 3);
    EXPECT_EQ(ThrKeyGet(&key), &v);   // kept
    EXPECT_EQ(ThrKeyDelete(&key), 0);
    EXPECT_EQ(key, THR_KEY_INIT);
    ThrKey other = THR_KEY_INIT;
    EXPECT_EQ(ThrKeySet(&other, &v), 0);   // set creates too
    EXPECT_EQ(ThrKeyGet(&other), &v);
    ThrKeyDelete(&other);
}

TEST(Thr, MemoryHooksGetTheFixedTags) {
    g_tags.clear();
    ThrSetMemHooks(tagMalloc, tagCalloc, tagRealloc, tagFree);
    ThrKey key = THR_KEY_INIT;
    ASSERT_EQ(ThrKeyCreate(&key, nullptr), 0);
    // The key's value is the address of its own cell. It is copied first because the delete sets
    // the key back to THR_KEY_INIT.
    void* cell = key;
    ThrKeyDelete(&key);
    EXPECT_EQ(g_freed, cell);
    void* p = ThrMalloc(10, "mine", nullptr, nullptr, nullptr, nullptr);
    p = ThrRealloc(p, 20, "mine", nullptr, nullptr, nullptr);
    ThrFree(p, "mine");
    char* s = ThrStrdup("text", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(s, "text");
    ThrMemFree(s, "own");
    void* q = ThrMemMalloc(4, "own", nullptr, nullptr, nullptr, nullptr);
    ThrMemFree(q, "own2");
    // In call order: key create 02, key delete 03, malloc 01, realloc 04, free 03, strdup 05.
    // These ignore the caller's "mine", while ThrMemMalloc and ThrMemFree pass the caller's tag
    // on.
    EXPECT_EQ(g_tags, (std::vector<std::string>{"thrm02", "thrm03", "thrm01", "thrm04", "thrm03", "thrm05", "own",
                                                 "own", "own2"}));
    // Key creation allocates through the calloc hook, so failing that one is enough for 7; get
    // then has no cell and answers null.
    ThrSetMemHooks(nullptr, failCalloc, nullptr, nullptr);
    ThrKey k2 = THR_KEY_INIT;
    EXPECT_EQ(ThrKeyCreate(&k2, nullptr), 7);
    EXPECT_EQ(ThrKeyGet(&k2), nullptr);
    EXPECT_EQ(ThrKeySet(&k2, &k2), 7);
    ThrSetMemHooks(nullptr, nullptr, nullptr, nullptr);
}

TEST(Thr, ReentrantWrappersAndTexts) {
    time_t t = 86400 * 365;
    struct tm a, b;
    ASSERT_EQ(ThrGmtime(&t, &a), &a);
    gmtime_r(&t, &b);
    EXPECT_EQ(a.tm_year, b.tm_year);
    EXPECT_EQ(a.tm_yday, b.tm_yday);
    ASSERT_EQ(ThrLocaltime(&t, &a), &a);
    char buf[64], ref[64];
    EXPECT_STREQ(ThrAsctime(&b, buf), asctime_r(&b, ref));
    EXPECT_STREQ(ThrCtime(&t, buf), ctime_r(&t, ref));

    char e[64];
    EXPECT_STREQ(ThrStrError(ENOENT, e, sizeof e), strerror(ENOENT));
    EXPECT_STREQ(ThrStrError(ENOENT, e, 1), "");
    // Ten bytes hold the nine characters of "(2) - err" and the terminator; the system text does
    // not fit, so the numbered form is cut instead.
    EXPECT_STREQ(ThrStrError(ENOENT, e, 10), "(2) - err");
    EXPECT_EQ(ThrStrError(ENOENT, e, 0), nullptr);
    EXPECT_STREQ(ThrStrError(4000, e, sizeof e), "(4000) - illegal errno");   // no system text
    EXPECT_STREQ(ThrStrError(0, e, sizeof e), strerror(0));   // 0 is not special here

    char text[] = "a,b;c";
    EXPECT_STREQ(ThrStrtok(text, ",;", nullptr), "a");
    EXPECT_STREQ(ThrStrtok(nullptr, ",;", nullptr), "b");
    EXPECT_STREQ(ThrStrtok(nullptr, ",;", nullptr), "c");
    EXPECT_EQ(ThrStrtok(nullptr, ",;", nullptr), nullptr);

    // Seeding twice with 7 restarts the same sequence, so ThrRand must draw from rand() itself.
    srand(7);
    int r1 = rand();
    srand(7);
    EXPECT_EQ(ThrRand(), r1);

    EXPECT_STREQ(ThrErrText(0), "Operation completed successfully.");
    EXPECT_STREQ(ThrErrText(3), "Attempt was made to initialize an item which already exists.");
    EXPECT_STREQ(ThrErrText(15), "Operation timed out.");
    EXPECT_STREQ(ThrErrText(16), "Error code not defined by the thread library.");
    EXPECT_STREQ(ThrErrText(-1), "Error code not defined by the thread library.");
}

}  // namespace
