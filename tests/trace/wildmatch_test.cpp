// Trace output patterns: the wildcard matcher and the line search checked
// against a plain backtracking matcher, and kept fast on many-star patterns.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <random>
#include <string>

#include "dptrc.h"

namespace {

// Straightforward backtracking reference: '*' any run, '?' one character,
// '\' makes the next character literal (dangling '\' fails), fold compares
// through toupper, prefix accepts text left over at the end of the pattern.
bool refMatch(const char* t, const char* p, bool prefix, bool fold) {
    for (; *p != '\0'; p++, t++) {
        if (*p == '*') {
            while (*p == '*') p++;
            if (*p == '\0') return true;
            for (;; t++) {
                if (refMatch(t, p, prefix, fold)) return true;
                if (*t == '\0') return false;
            }
        }
        if (*t == '\0') return false;
        if (*p == '?') continue;
        char pc = *p;
        if (pc == '\\') {
            if (*++p == '\0') return false;
            pc = *p;
        }
        char tc = *t;
        if (fold) {
            pc = static_cast<char>(toupper(static_cast<unsigned char>(pc)));
            tc = static_cast<char>(toupper(static_cast<unsigned char>(tc)));
        }
        if (pc != tc) return false;
    }
    return prefix || *t == '\0';
}

// A pattern that begins with '*' or '?' is anchored at the line start; any
// other is tried at every position holding its first character, provided the
// line is at least as long as the pattern without its stars.
bool refFind(const char* line, const char* pat) {
    if (*pat == '\0') return false;
    if (*pat == '*' || *pat == '?') return refMatch(line, pat, true, false);
    size_t plain = 0;
    for (const char* q = pat; *q; q++) plain += *q != '*';
    if (strlen(line) < plain) return false;
    for (const char* s = line; *s; s++)
        if (*s == *pat && refMatch(s, pat, true, false)) return true;
    return false;
}

struct Case {
    const char* text;
    const char* pattern;
    int prefix;
    int fold;
    bool want;
};

}  // namespace

TEST(WildMatch, TableOfCases) {
    const Case cases[] = {
        {"", "", 0, 0, true},
        {"", "*", 0, 0, true},
        {"", "?", 0, 0, false},
        {"abc", "", 0, 0, false},
        {"abc", "", 1, 0, true},
        {"abc", "a*", 0, 0, true},
        {"abc", "*c", 0, 0, true},
        {"abc", "*b", 0, 0, false},
        {"abc", "*b", 1, 0, true},
        {"abcbc", "a*bc", 0, 0, true},     // the last "bc", not the first
        {"abcbd", "a*bc", 0, 0, false},
        {"abcbd", "a*bc", 1, 0, true},
        {"aaab", "*a?b", 0, 0, true},
        {"mississippi", "m*iss*ppi", 0, 0, true},
        {"mississippi", "m*iss*pi*x", 0, 0, false},
        {"ab", "a**?", 0, 0, true},
        {"a", "a**?", 0, 0, false},
        {"a*b", "a\\*b", 0, 0, true},
        {"axb", "a\\*b", 0, 0, false},
        {"a?b", "a\\?b", 0, 0, true},
        {"axb", "a\\?b", 0, 0, false},
        {"a\\b", "a\\\\b", 0, 0, true},
        {"a*b", "a*b\\", 0, 0, false},     // dangling escape
        {"a*b", "a*b\\", 1, 0, false},
        {"ab", "*\\", 1, 0, false},
        {"ABC", "a?c", 0, 1, true},
        {"ABC", "a?c", 0, 0, false},
        {"xYz", "*\\y*", 0, 1, true},
        {"xyz", "x*y*z*", 0, 0, true},
        {"xz", "x*y*z", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\" pattern \"" + c.pattern + "\"");
        EXPECT_EQ(DpTrcWildMatch(c.text, c.pattern, c.prefix, c.fold) != 0, c.want);
        EXPECT_EQ(refMatch(c.text, c.pattern, c.prefix, c.fold), c.want);
    }
}

TEST(WildMatch, FindPatternTable) {
    const struct {
        const char* line;
        const char* pattern;
        bool want;
    } cases[] = {
        {"third line", "?hird", true},     // anchored at the start
        {"xx third", "?hird", false},
        {"xx third", "thi", true},         // anywhere in the line
        {"xxthird yy", "?hirdz", false},
        {"a second line", "sec*nd", true},
        {"a second line", "sec*nx", false},
        {"ab", "a*bc", false},             // shorter than the pattern's plain characters
        {"x*y", "\\*", false},             // a leading escape is tried only at a backslash
        {"x\\y", "\\\\y", true},
        {"x\\y", "\\\\z", false},
        {"x\\y", "\\", false},
        {"abcabd", "ab?", true},
        {"abcabd", "abd", true},
        {"", "a", false},
        {"abc", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\" pattern \"" + c.pattern + "\"");
        EXPECT_EQ(DpTrcFindPattern(c.line, c.pattern) != 0, c.want);
        EXPECT_EQ(refFind(c.line, c.pattern), c.want);
    }
}

// Random short texts and patterns over a small alphabet, so that stars,
// escapes and repeats meet often; lengths are bounded to keep the reference
// matcher cheap.
TEST(WildMatch, RandomAgreesWithReference) {
    std::mt19937 rng(20261212);
    const char textAlpha[] = "abAB*?\\";
    const char patAlpha[] = "abAB*?\\**";
    int hits = 0;
    for (int round = 0; round < 200000; round++) {
        std::string text, pat;
        int tl = static_cast<int>(rng() % 13), pl = static_cast<int>(rng() % 9);
        for (int i = 0; i < tl; i++) text += textAlpha[rng() % (sizeof textAlpha - 1)];
        for (int i = 0; i < pl; i++) pat += patAlpha[rng() % (sizeof patAlpha - 1)];
        int prefix = rng() & 1, fold = (rng() >> 1) & 1;
        bool want = refMatch(text.c_str(), pat.c_str(), prefix, fold);
        hits += want;
        ASSERT_EQ(DpTrcWildMatch(text.c_str(), pat.c_str(), prefix, fold) != 0, want)
            << "text \"" << text << "\" pattern \"" << pat << "\" prefix " << prefix << " fold " << fold;
        ASSERT_EQ(DpTrcFindPattern(text.c_str(), pat.c_str()) != 0, refFind(text.c_str(), pat.c_str()))
            << "line \"" << text << "\" pattern \"" << pat << "\"";
    }
    EXPECT_GT(hits, 10000);   // both outcomes were exercised
}

// Many stars against a long line that never matches used to explore every
// way of splitting the line; this finishes only if the work stays small.
TEST(WildMatch, ManyStarsOnALongLineTerminate) {
    std::string line(20000, 'a');
    EXPECT_FALSE(DpTrcWildMatch(line.c_str(), "*a*a*a*a*a*b", 0, 0));
    EXPECT_FALSE(DpTrcFindPattern(line.c_str(), "a*a*a*a*a*b"));
    EXPECT_TRUE(DpTrcWildMatch((line + "b").c_str(), "*a*a*a*a*a*b", 0, 0));
    EXPECT_TRUE(DpTrcFindPattern((line + "b").c_str(), "a*a*a*a*a*b"));
}
