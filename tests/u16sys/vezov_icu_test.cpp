// In-process parts of the ICU loader: path joining, the additional
// directory and the information record. The loading itself runs in child
// processes (test_icu_loader.py), since each loader works once per process.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "vezovicu.h"
#include "vezovtrc.h"

TEST(VezovIcu, JoinPath) {
  struct Case {
    std::string dir, file, expect;
  } cases[] = {
      {"/opt/icu/", "libicuuc.so.34", "/opt/icu/libicuuc.so.34"},
      {"/opt/icu", "libicuuc.so.34", "/opt/icu/libicuuc.so.34"},
      {"", "libicuuc.so.34", "libicuuc.so.34"},
      {"/", "f", "/f"},
      {std::string(4094, 'd'), "f", std::string(4094, 'd') + "/f"},  // 4,096 bytes and the zero
      {std::string(4095, 'd'), "f", ""},
  };
  for (const Case& c : cases) {
    char out[VEZOV_JOIN_PATH_SIZE];
    memset(out, 'x', sizeof out);
    vezovJoinPath(c.dir.c_str(), c.file.c_str(), out);
    EXPECT_EQ(c.expect, out) << c.dir.size();
  }
  // The directory may be the output buffer itself.
  char buf[VEZOV_JOIN_PATH_SIZE] = "/usr/lib";
  vezovJoinPath(buf, "x.so", buf);
  EXPECT_STREQ("/usr/lib/x.so", buf);
}

TEST(VezovIcu, InfoAndLibraryPath) {
  const VEZOV_ICU_INFO* info = vezovGetIcuInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_STREQ("3.4", info->compiledVersion);
  EXPECT_STREQ("3.4", info->requiredVersion);
  EXPECT_STREQ("libicuuc.so.34", info->commonLib);
  EXPECT_STREQ("libicudata.so.34", info->dataLib);
  EXPECT_STREQ("libicui18n.so.34", info->i18nLib);
  EXPECT_EQ(0, vezovSetIcuLibPath(std::string(4097, 'p').c_str()));
  EXPECT_EQ(34, vezovSetIcuLibPath(std::string(4098, 'p').c_str()));
  EXPECT_EQ(0, vezovSetIcuLibPath("/opt/icu"));
}
