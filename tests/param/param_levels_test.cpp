// Level records of the parameter store: pushdown along the level links,
// levels set on their own, iteration kinds, booleans and paths.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "zorparam.h"

namespace {

class Levels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        zorparamQuiet();
        zorparamInit();
    }
};

TEST_F(Levels, PushdownFollowsTheLinksAndStopsAtLevelsSetOnTheirOwn) {
    ZorParamRec r = {};
    char def[] = "default";
    r.name = const_cast<char*>("test/rec");
    r.lev11 = r.lev12 = r.lev13 = r.lev21 = r.lev23 = r.lev24 = def;
    r.lev31 = r.lev32 = r.lev33 = r.lev34 = r.value = def;
    char pfl[] = "from DEFAULT.PFL";
    zorparamSetLevel(&r, pfl, 21);
    // 21 -> 31 -> 32 -> 33 -> 34 -> value and 21 -> 23 -> 24; 11, 12, 13 stay.
    EXPECT_EQ(r.lev11, def);
    EXPECT_EQ(r.lev12, def);
    EXPECT_EQ(r.lev13, def);
    for (char* p : {r.lev21, r.lev23, r.lev24, r.lev31, r.lev32, r.lev33, r.lev34, r.value}) EXPECT_EQ(p, pfl);
    char cmd[] = "from the command line";
    zorparamSetLevel(&r, cmd, 32);
    char pf[] = "from the instance profile";
    zorparamSetLevel(&r, pf, 31);   // 32 was set on its own and keeps its text
    EXPECT_EQ(r.lev31, pf);
    EXPECT_EQ(r.lev32, cmd);
    EXPECT_EQ(r.value, cmd);
    char def2[] = "new default";
    zorparamSetLevel(&r, def2, 11);   // 21 no longer shares 11's text
    EXPECT_EQ(r.lev11, def2);
    EXPECT_EQ(r.lev13, def2);
    EXPECT_EQ(r.lev21, pfl);
    EXPECT_EQ(r.value, cmd);
}

TEST_F(Levels, AnUnknownLevelIsAProgrammingError) {
    ZorParamRec r = {};
    r.name = const_cast<char*>("x");
    EXPECT_DEATH(zorparamSetLevel(&r, const_cast<char*>("v"), 22), "");
}

TEST_F(Levels, IterationKindsAndOrder) {
    zorparamIterStart("DIR_S");
    char *name, *nv, *def;
    ASSERT_EQ(zorparamIterNextRaw(&name, &nv, &def), 2);
    EXPECT_STREQ(name, "DIR_SEP");
    EXPECT_EQ(nv, nullptr);
    EXPECT_STREQ(def, "/");
    EXPECT_EQ(zorparamIterNextRaw(&name, &nv, &def), 0);   // past the prefix
    // The computed path: the raw form keeps the marker, the expanded form names its parts.
    zorparamIterStart("DIR_PROFILE");
    ASSERT_EQ(zorparamIterNextExp(&name, &nv, &def), 2);
    EXPECT_STREQ(def, "$(__1_DIR_PROFILE)/$(__2_DIR_PROFILE)");
    zorparamIterStart("DIR_PROFILE");
    ASSERT_EQ(zorparamIterNextRaw(&name, &nv, &def), 2);
    EXPECT_STREQ(def, "(Default)");
    // The effective form compares level 24 with level 34 too.
    zorparamIterStart("DIR_PROFILE");
    ASSERT_EQ(zorparamIterNextEff(&name, &nv, &def), 2);
    EXPECT_STREQ(def, "/usr/zor//SYS/profile");
    // Names in order over the whole array.
    zorparamIterStartAll();
    std::string last;
    int n = 0;
    while (zorparamIterNextRaw(&name, &nv, &def) != 0) {
        EXPECT_LT(last, std::string(name));
        last = name;
        n++;
    }
    EXPECT_EQ(n, zorparamGetCount());
    EXPECT_EQ(zorparamGetRecByIndex(n), nullptr);
    EXPECT_EQ(zorparamGetRecByIndex(-1), nullptr);
}

TEST_F(Levels, BooleansAndTextsOfThem) {
    const struct {
        const char* text;
        int want;
    } cases[] = {{"ON", 1}, {"yes", 1}, {"True", 1}, {"1", 1}, {"off", 0}, {"NO", 0}, {"false", 0},
                 {"0", 0},  {"", 2},    {"2", 2},    {"yess", 2}, {nullptr, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(zorparamParseBool(c.text), c.want) << (c.text ? c.text : "(null)");
        EXPECT_EQ(zorparamIsBool(c.text), c.want != 2 ? 1 : 0);
    }
    std::string longYes = "YES" + std::string(200, ' ');
    EXPECT_EQ(zorparamParseBool(longYes.c_str()), 2);
    EXPECT_EQ(zorparamGetBool("ccl/fips/enable"), 0);
    EXPECT_EQ(zorparamGetBool("no/such/parameter"), 2);
}

TEST_F(Levels, PairsAreRefusedOnceTheStoreIsBuilt) {
    ZorParamPair pairs[] = {{"a", "1"}, {nullptr, nullptr}};
    EXPECT_EQ(zorparamSetPairs(pairs, 0), -1);
}

}  // namespace
