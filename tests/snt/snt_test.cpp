/* Manifest module: the written text format, per-file digests in writing and
 * reading mode, the parser and its check pass, comparison, external
 * manifest files, accessors, version records and the utilities. Expected
 * digests come from an independent implementation (Python hashlib) where
 * the text matters; the module's own hash module is tested elsewhere. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"
#include "zorverinfo.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

/* The allocator tests ask for more memory than exists; under the address
 * sanitizer such a request must fail like plain malloc does. */
extern "C" const char* __asan_default_options()
{
  return "allocator_may_return_null=1";
}

namespace {

struct CtxDeleter {
  void operator()(SMF_CTX* c) const
  {
    ManifestFreeContext(c);
    free(c);
  }
};
using Ctx = std::unique_ptr<SMF_CTX, CtxDeleter>;

/* A context prepared as ManifestInit prepares it once the crypto library
 * passed its checks. */
Ctx writeContext(const char* fileHash = nullptr, const char* format = nullptr, const char* sigHash = nullptr)
{
  Ctx c((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
  c->content = c->builtin;
  EXPECT_EQ(smfISetup(c.get(), fileHash, format, sigHash), SMF_OK);
  return c;
}

/* A context holding a manifest text, as the verification loads one. */
Ctx readContext(const std::string& text, char* storage)
{
  Ctx c((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
  memcpy(storage, text.data(), text.size());
  storage[text.size()] = '\0';
  c->content = storage;
  c->used_len = text.size();
  return c;
}

SMF addFile(SMF_CTX* c, const std::string& name, const std::string& data, size_t piece = 7)
{
  SMF_FILE f;
  SMF rc = ManifestOpenFile(c, &f, name.data(), name.size(), 0);
  if (rc != SMF_OK)
    return rc;
  for (size_t pos = 0; pos < data.size(); pos += piece) {
    rc = ManifestUpdateFile(&f, data.data() + pos, std::min(piece, data.size() - pos));
    if (rc != SMF_OK)
      return rc;
  }
  if (data.empty() && (rc = ManifestUpdateFile(&f, nullptr, 0)) != SMF_OK)
    return rc;
  return ManifestCloseFile(&f);
}

std::string text(SMF_CTX* c)
{
  return std::string(c->content, c->used_len);
}

const char kHeader[] =
    "ZOR-MANIFEST\nVersion: 1.0\nHash: SHA256\nSignature: PKCS7-TSTAMP\nBody: Digest | Name-Length | Name\n\n";
/* sha256 of "hello\n", of "" and of "world" (Python hashlib). */
const char kHelloLf[] = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
const char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kWorld[] = "486ea46224d1bb4fb680f34f7c9ad96a8f24ec88be73ea8e5a6c65260e9cb8a7";

std::string line(const char* hex, const std::string& name)
{
  char len[8];
  snprintf(len, sizeof len, "%04x", (unsigned)name.size());
  return std::string(hex) + " " + len + " " + name + "\n";
}

/* Temporary working directory for the check pass and external files. */
class TempDir : public ::testing::Test {
protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/snt_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override
  {
    ASSERT_EQ(chdir(old_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void write(const std::string& name, const std::string& data)
  {
    std::ofstream(name, std::ios::binary) << data;
  }
  std::string dir_, old_;
};

/* ------------------------------------------------------------------ */

TEST(ManifestWriter, HeaderAndBodyLines)
{
  Ctx c = writeContext();
  ASSERT_EQ(addFile(c.get(), "dir\\sub\\a.txt", "hello\n"), SMF_OK);
  ASSERT_EQ(addFile(c.get(), "empty", ""), SMF_OK);
  /* A Latin-1 name is listed in UTF-8 (two bytes for the e-acute). */
  ASSERT_EQ(addFile(c.get(), "caf\xe9", "world", 1), SMF_OK);
  std::string body = line(kHelloLf, "dir/sub/a.txt") + line(kEmpty, "empty") + line(kWorld, "caf\xc3\xa9");
  EXPECT_EQ(text(c.get()), std::string(kHeader) + body);
  EXPECT_EQ(c->mode, SMF_WRITE_MODE);
  EXPECT_EQ(c->header_len, strlen(kHeader));
  EXPECT_EQ(c->body_len, body.size()) << "kept while writing";
  EXPECT_EQ(c->entry_count, 3);
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_OK);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "");
}

TEST(ManifestWriter, HeaderVariants)
{
  struct Case {
    const char* fileHash;
    const char* format;
    const char* sigHash;
    const char* hashLine;
    const char* sigLine;
  };
  const Case cases[] = {
    {"SHA512", "PKCS7-TSTAMP", "SHA256", "Hash: SHA512\n", "Signature: PKCS7-TSTAMP,SHA256\n"},
    {"sha-512", "PKCS7", "SHA512", "Hash: SHA512\n", "Signature: PKCS7\n"},
    {"md5", nullptr, "sha-1", "Hash: MD5\n", "Signature: PKCS7-TSTAMP,SHA1\n"},
    {"CRC32", "PKCS7-TSTAMP and more", nullptr, "Hash: CRC32\n", "Signature: PKCS7-TSTAMP,SHA256\n"},
  };
  for (const Case& k : cases) {
    Ctx c = writeContext(k.fileHash, k.format, k.sigHash);
    ASSERT_EQ(addFile(c.get(), "x", "abc"), SMF_OK);
    std::string t = text(c.get());
    EXPECT_NE(t.find(k.hashLine), std::string::npos) << t;
    EXPECT_NE(t.find(k.sigLine), std::string::npos) << t;
  }
  /* CRC-32 of "abc" as 8 hex digits. */
  Ctx c = writeContext("CRC32");
  ASSERT_EQ(addFile(c.get(), "x", "abc"), SMF_OK);
  EXPECT_NE(text(c.get()).find("\n352441c2 0001 x\n"), std::string::npos);
}

TEST(ManifestWriter, SetUpChecks)
{
  struct Case {
    const char* fileHash;
    const char* format;
    const char* sigHash;
    SMF rc;
    const char* message;
    const char* storedFormat;
    const char* storedSigHash;
  };
  const Case cases[] = {
    {nullptr, "PKCS7", nullptr, SMF_OK, "", "PKCS7", "SHA256"},
    {nullptr, "PKCS7-TSTAMPX", "sha-384", SMF_OK, "", "PKCS7-TSTAMP", "SHA384"},
    {nullptr, "CMS", nullptr, SMF_EINVARG, "Invalid SSF format supplied (must be PKCS7-TSTAMP)", nullptr, "SHA256"},
    {nullptr, nullptr, "SHA3", SMF_EDIGESTLIB, "Invalid signature hash algorithm supplied", nullptr, nullptr},
    {"SHA-2", nullptr, nullptr, SMF_EDIGESTLIB, "Invalid file hash algorithm supplied", nullptr, nullptr},
  };
  for (const Case& k : cases) {
    Ctx c((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
    c->content = c->builtin;
    EXPECT_EQ(smfISetup(c.get(), k.fileHash, k.format, k.sigHash), k.rc) << k.message;
    EXPECT_STREQ(ManifestGetErrorText(c.get()), k.message);
    EXPECT_EQ(ManifestGetSmfRc(c.get()), k.rc);
    if (k.storedFormat != nullptr) {
      EXPECT_STREQ(ManifestGetSignatureFormat(c.get()), k.storedFormat);
    }
    if (k.storedSigHash != nullptr) {
      EXPECT_STREQ(ManifestGetSignatureHash(c.get()), k.storedSigHash);
    }
  }
  EXPECT_STREQ(ManifestSignFormat("PKCS7-TSTAMP"), "PKCS7");
  EXPECT_STREQ(ManifestSignFormat("PKCS7"), "PKCS7");
  EXPECT_EQ(ManifestSignFormat(nullptr), nullptr);
}

TEST(ManifestWriter, TextOutgrowsTheBuiltInBuffer)
{
  Ctx c = writeContext();
  std::string expected = kHeader;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "directory/with/a/long/name/file" + std::to_string(i) + ".dat";
    ASSERT_EQ(addFile(c.get(), name, "hello\n"), SMF_OK);
    expected += line(kHelloLf, name);
  }
  ASSERT_GT(c->used_len, (uint64_t)SMF_BUILTIN_BUFFER_SIZE);
  EXPECT_EQ(c->content, c->heap_buffer);
  EXPECT_EQ(text(c.get()), expected);
  /* The body position is still right after the move: a parsed copy of the
   * text compares equal. */
  std::vector<char> copy(expected.size() + 2);
  Ctx r = readContext(expected + "\n", copy.data());
  int32_t st = 0;
  ASSERT_EQ(ManifestParse(r.get(), &st, 0), SMF_OK);
  EXPECT_EQ(st, 4);
  EXPECT_EQ(ManifestCompare(c.get(), r.get()), SMF_OK) << ManifestGetErrorText(c.get());
}

/* Room for more bytes than 64 bits count is refused, never "found" by a sum
 * that wrapped, on the built-in buffer and on a heap buffer alike. */
TEST(ManifestWriter, ReserveBeyondSixtyFourBitsIsRefused)
{
  for (bool heap : {false, true}) {
    Ctx c = writeContext();
    ASSERT_EQ(addFile(c.get(), "a.dat", "hello\n"), SMF_OK);
    if (heap) {
      ASSERT_EQ(ManifestReserve(c.get(), 2 * (uint64_t)SMF_BUILTIN_BUFFER_SIZE), 1);
    }
    const std::string before = text(c.get());
    char* content = c->content;
    const uint64_t size = c->heap_size;
    for (uint64_t extra : {UINT64_MAX - 10, UINT64_MAX, UINT64_MAX - c->used_len + 1, UINT64_MAX - 2 * size}) {
      EXPECT_EQ(ManifestReserve(c.get(), extra), 0) << heap << " " << extra;
      EXPECT_EQ(c->content, content);
      EXPECT_EQ(c->heap_size, size);
      EXPECT_EQ(text(c.get()), before);
    }
    EXPECT_NE(std::string(ManifestGetErrorText(c.get())).find("No memory allocated for manifest buffer"),
              std::string::npos);
    EXPECT_EQ(ManifestReserve(c.get(), 10), 1);
  }
}

TEST(ManifestWriter, FailuresAndRecordedMessages)
{
  Ctx c = writeContext();
  SMF_FILE f;
  /* A 65,536-byte name does not fit the four-digit length field. */
  std::string huge(65536, 'n');
  EXPECT_EQ(ManifestOpenFile(c.get(), &f, huge.data(), huge.size(), 0), SMF_EINVARG);
  EXPECT_EQ(f.name, nullptr);
  EXPECT_EQ(c->used_len, 0u) << "nothing written for a refused name";
  /* An update of the failed record: 17, no second message. */
  EXPECT_EQ(ManifestUpdateFile(&f, "x", 1), SMF_EFILENOTFOUND);
  std::string errors = ManifestGetErrorText(c.get());
  EXPECT_EQ(errors.find('\n'), std::string::npos) << errors;
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_EINVARG) << "first code stays";
  /* 65,535 bytes still fit. */
  std::string longest(65535, 'm');
  EXPECT_EQ(addFile(c.get(), longest, "abc"), SMF_OK);
  EXPECT_NE(text(c.get()).find(" ffff mmm"), std::string::npos);
}

TEST(ManifestReader, DigestsAgainstALoadedManifest)
{
  std::string body = line(kHelloLf, "dir/a.txt") + line(kWorld, "b") + line(kEmpty, "b");
  std::string t = std::string(kHeader) + body + "\n-----BEGIN SIGNATURE-----\nAA==\n-----END SIGNATURE-----";
  std::vector<char> store(t.size() + 1);
  Ctx c;
  auto load = [&] {
    c = readContext(t, store.data());
    int32_t st = 0;
    ASSERT_EQ(ManifestParse(c.get(), &st, 0), SMF_OK);
    ASSERT_EQ(st, 4);
  };
  load();
  EXPECT_STREQ(t.c_str() + c->signature_offset, "-----BEGIN SIGNATURE-----\nAA==\n-----END SIGNATURE-----");

  /* The lookups of a name by its whole name hand out its lines in body
   * order, as the digest walk over an archive meets its entries: the nth
   * entry of a name is checked against the nth line of that name. */
  struct Case {
    const char* name;
    const char* data;
    int partial;
    SMF rc;
    bool fresh;   /* on a newly loaded manifest */
  };
  const Case cases[] = {
    {"dir\\a.txt", "hello\n", 0, SMF_OK, false},      /* backslashes become slashes */
    {"b", "world", 0, SMF_OK, false},                  /* the first of two lines named b */
    {"b", "", 0, SMF_OK, false},                       /* then the second */
    {"b", "", 0, SMF_EFILENOTFOUND, false},            /* and no third */
    {"x/dir/a.txt", "hello\n", 1, SMF_OK, false},      /* suffix search, either direction */
    {"a.txt", "hello\n", 1, SMF_OK, false},
    {"a.txt", "hello\n", 0, SMF_EFILENOTFOUND, false},
    {"b", "", 0, SMF_EDIGEST, true},                   /* the first line of b is "world" */
    {"dir/a.txt", "changed", 0, SMF_EDIGEST, true},
  };
  for (const Case& k : cases) {
    if (k.fresh)
      load();
    ManifestFreeContext(nullptr);
    free(c->error_text);
    c->error_text = nullptr;
    c->smf_rc = 0;
    c->severity = SMF_SEVERITY_WARNING;
    SMF_FILE f;
    SMF rc = ManifestOpenFile(c.get(), &f, k.name, strlen(k.name), k.partial);
    if (rc == SMF_OK) {
      ASSERT_EQ(ManifestUpdateFile(&f, k.data, strlen(k.data)), SMF_OK);
      rc = ManifestCloseFile(&f);
    }
    EXPECT_EQ(rc, k.rc) << k.name;
    if (rc == SMF_EDIGEST) {
      EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_EDIGEST) << "overwrites";
      EXPECT_EQ(ManifestGetSeverity(c.get()), SMF_SEVERITY_ERROR);
      EXPECT_EQ(std::string(ManifestGetErrorText(c.get())), std::string("Digest of file >") + k.name + "< is not correct");
    }
    if (rc == SMF_EFILENOTFOUND) {
      EXPECT_EQ(std::string(ManifestGetErrorText(c.get())), std::string("File >") + k.name + "< was not found in manifest");
    }
  }
  EXPECT_EQ(c->used_len, t.size()) << "reading mode writes nothing";
}

/* ------------------------------------------------------------------ */

struct ParseCase {
  const char* what;
  std::string text;
  SMF rc;
  int32_t state;
  int32_t entries;
  const char* error;
};

TEST(ManifestParser, Table)
{
  const std::string body2 = line(kHelloLf, "a") + line(kWorld, "b c");
  const std::string hdr = kHeader;
  const ParseCase cases[] = {
    // First: an empty value is copied while the scratch buffers are still
    // unused; the copy of nothing is not a failure to parse.
    {"empty hash value", "ZOR-MANIFEST\nHash: \nBody: x\n\n" + body2 + "\n", SMF_EINTERNAL, 0, 0,
     "Invalid file hash algorithm supplied"},
    {"header, two lines, empty line", hdr + body2 + "\n", SMF_OK, 4, 2, ""},
    {"magic with carriage return", "ZOR-MANIFEST\r\n" + hdr.substr(13), SMF_EINTERNAL, 6, 0, ""},
    {"longer magic", "ZOR-MANIFESTS\n", SMF_EINTERNAL, 6, 0, ""},
    {"hash with carriage return",
     "ZOR-MANIFEST\nHash: SHA256\r\nBody: x\n\n" + body2 + "\n", SMF_EINTERNAL, 0, 0,
     "Invalid file hash algorithm supplied"},
    {"unknown keys ignored", "ZOR-MANIFEST\nVersion: 2.0\nComment: hi\nHash: SHA256\nBody: x\n\n" + body2 + "\n",
     SMF_OK, 4, 2, ""},
    {"no blank behind digest", hdr + std::string(kHelloLf) + "_0001 a\n\n", SMF_EINTERNAL, 0, 0, ""},
    {"length field not hex", hdr + std::string(kHelloLf) + " 00g1 a\n\n", SMF_EINTERNAL, 0, 0, ""},
    {"length field with sign", hdr + std::string(kHelloLf) + " -001 a\n\n", SMF_EINTERNAL, 0, 0, ""},
    {"name beyond the text", hdr + std::string(kHelloLf) + " 7fff abc", SMF_EINTERNAL, 0, 0, ""},
    {"digest cut by the end", hdr + std::string(kHelloLf).substr(0, 30), SMF_EINTERNAL, 0, 0, ""},
    {"text ends in the header", "ZOR-MANIFEST\nHash: SHA2", SMF_OK, 1, 0, ""},
    {"text ends in a key", "ZOR-MANIFEST\nHas", SMF_OK, 3, 0, ""},
    {"empty body", "ZOR-MANIFEST\n\n\n", SMF_OK, 4, 0, ""},
  };
  for (const ParseCase& k : cases) {
    std::vector<char> store(k.text.size() + 1);
    Ctx c = readContext(k.text, store.data());
    int32_t st = 0;
    EXPECT_EQ(ManifestParse(c.get(), &st, 0), k.rc) << k.what;
    if (k.rc == SMF_OK || k.state == 6) {
      EXPECT_EQ(st, k.state) << k.what;
    }
    EXPECT_EQ(c->entry_count, k.entries) << k.what;
    EXPECT_STREQ(ManifestGetErrorText(c.get()), k.error) << k.what;
  }
}

TEST(ManifestParser, FieldsOfAParsedManifest)
{
  std::string body = line(kHelloLf, "a") + line(kWorld, "b c");
  std::string t = std::string(kHeader) + body + "\n\n-----BEGIN SIGNATURE-----\n";
  std::vector<char> store(t.size() + 1);
  Ctx c = readContext(t, store.data());
  int32_t st = 0;
  ASSERT_EQ(ManifestParse(c.get(), &st, 0), SMF_OK);
  EXPECT_EQ(c->header_len, strlen(kHeader));
  EXPECT_EQ(c->body_offset, strlen(kHeader));
  EXPECT_EQ(c->body_len, body.size() + 2) << "closing empty line and a second one";
  EXPECT_EQ(c->signature_offset, strlen(kHeader) + body.size() + 2);
  EXPECT_EQ(c->file_hash_alg, (int32_t)HA_ALG_SHA256);
  EXPECT_EQ(c->digest_len, 32);
  EXPECT_STREQ(c->signature_format, "PKCS7-TSTAMP");
  EXPECT_STREQ(c->signature_hash, "SHA256");
  SMF_ENTRY* e = ManifestGetFileList(c.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->name, e->name_len), "a");
  EXPECT_EQ(std::string(e->hex_digest, e->hex_digest_len), kHelloLf);
  ASSERT_NE(e->next, nullptr);
  EXPECT_EQ(std::string(e->next->name, e->next->name_len), "b c");
  EXPECT_EQ(e->next->next, nullptr);
  EXPECT_EQ(ManifestGetFileCount(c.get()), 2);

  /* "Signature" after "Hash": explicit and implied signature hash. */
  struct Case {
    const char* header;
    const char* format;
    const char* sigHash;
  };
  const Case cases[] = {
    {"Hash: SHA512\nSignature: PKCS7-TSTAMP,SHA256\n", "PKCS7-TSTAMP", "SHA256"},
    {"Hash: SHA512\nSignature: PKCS7\n", "PKCS7", "SHA512"},
    {"Hash: sha-384\nSignature: PKCS7,sha-1\n", "PKCS7", "sha-1"},
  };
  for (const Case& k : cases) {
    std::string h = std::string("ZOR-MANIFEST\n") + k.header + "Body: x\n\n\n";
    std::vector<char> s2(h.size() + 1);
    Ctx d = readContext(h, s2.data());
    ASSERT_EQ(ManifestParse(d.get(), nullptr, 0), SMF_OK);
    EXPECT_STREQ(d->signature_format, k.format) << k.header;
    EXPECT_STREQ(d->signature_hash, k.sigHash) << k.header;
  }
}

class ManifestCheckPass : public TempDir {
 protected:
  // Parses each case's manifest, then runs the check pass: its code, and its
  // text where the case gives one.
  template <class Cases>
  void checkCases(const Cases& cases) {
    for (const auto& k : cases) {
      std::string t = std::string(kHeader) + k.body + "\n";
      std::vector<char> store(t.size() + 1);
      Ctx c = readContext(t, store.data());
      int32_t st = 0;
      ASSERT_EQ(ManifestParse(c.get(), &st, 0), SMF_OK) << k.what;
      ASSERT_EQ(st, 4);
      EXPECT_EQ(ManifestParse(c.get(), &st, 1), k.rc) << k.what;
      if (k.error != nullptr) {
        EXPECT_STREQ(ManifestGetErrorText(c.get()), k.error) << k.what;
      }
    }
  }
};

TEST_F(ManifestCheckPass, LocalFilesAgainstTheManifest)
{
  write("a", "hello\n");
  write("b c", "world");
  mkdir("d", 0755);
  ASSERT_EQ(mkfifo("p", 0644), 0);
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;
  };
  const Case cases[] = {
    {"all equal", line(kHelloLf, "a") + line(kWorld, "b c"), SMF_OK, ""},
    {"missing file", line(kHelloLf, "a") + line(kWorld, "gone") + line(kWorld, "b c"), SMF_EFILENOTFOUND,
     "Local File >gone< was not found. System error code 2. No such file or directory"},
    {"changed file", line(kWorld, "a") + line(kWorld, "b c"), SMF_EDIGEST, "Local File >a< digest is different to manifest"},
    {"directory listed", line(kEmpty, "d"), SMF_EFILENOTFOUND,
     "Local File >d< was not found. System error code 21. Is a directory"},
    {"fifo listed", line(kEmpty, "p"), SMF_EFILENOTFOUND,
     "Local File >p< was not found. System error code 29. Illegal seek"},
    /* An absolute name is read where the extraction puts it. */
    {"device listed", line(kEmpty, "/dev/null"), SMF_EFILENOTFOUND,
     "Local File >/dev/null< was not found. System error code 2. No such file or directory"},
  };
  for (const Case& k : cases) {
    std::string t = std::string(kHeader) + k.body + "\n";
    std::vector<char> store(t.size() + 1);
    Ctx c = readContext(t, store.data());
    c->severity = SMF_SEVERITY_WARNING;
    int32_t st = 0;
    ASSERT_EQ(ManifestParse(c.get(), &st, 0), SMF_OK) << k.what;
    ASSERT_EQ(st, 4);
    int32_t count = c->entry_count;
    EXPECT_EQ(ManifestParse(c.get(), &st, 1), k.rc) << k.what;
    EXPECT_STREQ(ManifestGetErrorText(c.get()), k.error) << k.what;
    EXPECT_EQ(c->entry_count, count) << "check pass counts nothing";
    if (k.rc == SMF_OK) {
      EXPECT_EQ(st, 5);
    }
    if (k.rc == SMF_EDIGEST) {
      EXPECT_EQ(c->smf_rc, SMF_EDIGEST);
      EXPECT_EQ(c->severity, SMF_SEVERITY_ERROR);
    }
  }
}

/* The manifest lists a backslash of an archive name as a slash; the local
 * file an extraction wrote keeps it. The check pass finds that file where
 * the name as written is not there. The lines of a name listed more than
 * once are versions of one file or files of several spellings: each file
 * answers for the last line of its digest, and lines left over are earlier
 * versions when the name's last line is answered and every file has a
 * line. */
TEST_F(ManifestCheckPass, NamesWithABackslash)
{
  mkdir("d", 0755);
  write("d/x\\y", "hello\n");
  mkdir("h\\i", 0755);
  write("h\\i/j", "hello\n");
  mkdir("e", 0755);
  mkdir("e/f", 0755);
  write("e/f/g", "world");
  write("e/f\\g", "hello\n");
  mkdir("k", 0755);
  write("k/l\\m", "hello\n");
  mkdir("k\\l", 0755);
  write("k\\l/m", "world");
  std::string deep;
  for (int i = 0; i < 2000; ++i)
    deep += "e/";
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;   /* null: not compared */
  };
  const Case cases[] = {
    {"in the file name", line(kHelloLf, "d/x/y"), SMF_OK, ""},
    {"in a directory name", line(kHelloLf, "h/i/j"), SMF_OK, ""},
    {"the file found is compared", line(kWorld, "d/x/y"), SMF_EDIGEST,
     "Local File >d/x\\y< digest is different to manifest"},
    {"not there either way", line(kHelloLf, "d/x/z"), SMF_EFILENOTFOUND,
     "Local File >d/x/z< was not found. System error code 2. No such file or directory"},
    {"two local files", line(kWorld, "e/f/g") + line(kHelloLf, "e/f/g"), SMF_OK, ""},
    {"two local files, other order", line(kHelloLf, "e/f/g") + line(kWorld, "e/f/g"), SMF_OK, ""},
    {"listed once: as written", line(kWorld, "e/f/g"), SMF_OK, ""},
    {"listed once: the spelling is not looked at", line(kHelloLf, "e/f/g"), SMF_EDIGEST,
     "Local File >e/f/g< digest is different to manifest"},
    {"two lines of one digest", line(kWorld, "e/f/g") + line(kWorld, "e/f/g"), SMF_EDIGEST,
     "Local File >e/f\\g< digest is different to manifest"},
    /* The name's last line has no file: the file as written, which is
     * there, holds another version. */
    {"three lines for two files", line(kWorld, "e/f/g") + line(kHelloLf, "e/f/g") + line(kEmpty, "e/f/g"),
     SMF_EDIGEST, "Local File >e/f/g< digest is different to manifest"},
    {"an earlier version of the file as written",
     line(kEmpty, "e/f/g") + line(kHelloLf, "e/f/g") + line(kWorld, "e/f/g"), SMF_OK, ""},
    {"a line behind the file as written's", line(kHelloLf, "e/f/g") + line(kWorld, "e/f/g") + line(kEmpty, "e/f/g"),
     SMF_EDIGEST, "Local File >e/f/g< digest is different to manifest"},
    {"an earlier version of the spelling", line(kEmpty, "e/f/g") + line(kWorld, "e/f/g") + line(kHelloLf, "e/f/g"),
     SMF_OK, ""},
    {"earlier versions of both", line(kEmpty, "e/f/g") + line(kHelloLf, "e/f/g") + line(kWorld, "e/f/g") +
     line(kHelloLf, "e/f/g"), SMF_OK, ""},
    {"a spelling appended: its earlier version", line(kWorld, "d/x/y") + line(kHelloLf, "d/x/y"), SMF_OK, ""},
    {"a spelling appended: an earlier version on disk", line(kHelloLf, "d/x/y") + line(kWorld, "d/x/y"),
     SMF_EFILENOTFOUND, "Local File >d/x/y< was not found. System error code 2. No such file or directory"},
    {"the spelling without a line, the last line answered", line(kEmpty, "e/f/g") + line(kWorld, "e/f/g"),
     SMF_EDIGEST, "Local File >e/f\\g< digest is different to manifest"},
    {"two spellings, one right", line(kWorld, "k/l/m"), SMF_OK, ""},
    {"two spellings, the other right", line(kHelloLf, "k/l/m"), SMF_OK, ""},
    {"two spellings, neither right", line(kEmpty, "k/l/m"), SMF_EDIGEST,
     "Local File >k/l\\m< digest is different to manifest"},
    {"two spellings, two lines", line(kHelloLf, "k/l/m") + line(kWorld, "k/l/m"), SMF_OK, ""},
    /* The extraction of k/l\m, then k\l/m twice. */
    {"two spellings, three lines", line(kHelloLf, "k/l/m") + line(kWorld, "k/l/m") + line(kWorld, "k/l/m"), SMF_OK,
     ""},
    {"two spellings, three lines, the last one's file gone",
     line(kHelloLf, "k/l/m") + line(kWorld, "k/l/m") + line(kEmpty, "k/l/m"), SMF_EFILENOTFOUND,
     "Local File >k/l/m< was not found. System error code 2. No such file or directory"},
    {"2000 levels", line(kEmpty, deep + "x"), SMF_EFILENOTFOUND, nullptr},
    {"longer than a path", line(kEmpty, std::string(0xFFFF, '/')), SMF_EFILENOTFOUND, nullptr},
    {"as long as an entry name", line(kEmpty, std::string(4351, '/')), SMF_EFILENOTFOUND, nullptr},
  };
  checkCases(cases);
}

/* A name from the manifest may have as many parts as the longest name an
 * archive entry holds. The check pass must look at every spelling of such
 * a name within the stack of whatever thread its caller runs it on: here
 * one of 256 KiB,
 * in folders that hold names with a backslash (so every part may still
 * join the following ones) and in and out of a folder that is there. */
TEST_F(ManifestCheckPass, NamesOfEveryPartCountOnASmallStack)
{
  mkdir("e", 0755);
  mkdir("e\\f", 0755);
  write("e/f\\g", "hello\n");
  write("a\\b", "world");
  auto repeat = [](const std::string& s, size_t n) {
    std::string r;
    while (r.size() + s.size() <= n)
      r += s;
    return r;
  };
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;
  };
  const size_t n = 4351;   /* the longest name an archive entry holds */
  const std::vector<Case> cases = {
    {"slashes", line(kEmpty, std::string(n, '/')), SMF_EFILENOTFOUND, nullptr},
    {"dots", line(kEmpty, repeat("./", n - 1) + "a"), SMF_EFILENOTFOUND, nullptr},
    {"in and out", line(kHelloLf, repeat("e/../", n - 5) + "e/f/g"), SMF_OK, nullptr},
    {"joined at the end", line(kWorld, repeat("e/../", n - 3) + "a/b"), SMF_OK, nullptr},
  };
  struct Run {
    decltype(this) self;
    const std::vector<Case>* cases;
  } run{this, &cases};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
    Run* r = static_cast<Run*>(p);
    r->self->checkCases(*r->cases);
    return nullptr;
  }, &run), 0);
  ASSERT_EQ(pthread_join(t, nullptr), 0);
  pthread_attr_destroy(&attr);
}

/* Each name is read where the extraction, with its path check, puts it:
 * below the working directory, without a drive, leading "/", "." and empty
 * components, each ".." taking the component before it away. A copy
 * outside the working directory is never read, and a name with nothing
 * left is not found. */
TEST_F(ManifestCheckPass, NamesWhereTheExtractionPutsThem)
{
  write("top.txt", "hello\n");   /* outside the working directory w */
  mkdir("abs", 0755);
  write("abs/f", "hello\n");
  mkdir("w", 0755);
  write("w/top.txt", "world");   /* the extracted copy, changed */
  mkdir("w/abs", 0755);
  write("w/abs/f", "hello\n");
  write("w/u\\v", "hello\n");
  std::string outside = dir_ + "/top.txt";
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;
  };
  const Case cases[] = {
    {"absolute", line(kHelloLf, "/abs/f"), SMF_OK, ""},
    {"absolute, changed copy", line(kWorld, "/abs/f"), SMF_EDIGEST, "Local File >/abs/f< digest is different to manifest"},
    {"absolute, the copy outside", line(kHelloLf, outside), SMF_EFILENOTFOUND, nullptr},
    {"parent, the copy outside is right", line(kHelloLf, "../top.txt"), SMF_EDIGEST,
     "Local File >../top.txt< digest is different to manifest"},
    {"parent, the extracted copy", line(kWorld, "../../top.txt"), SMF_OK, ""},
    {"parent inside the name", line(kHelloLf, "abs/../abs/f"), SMF_OK, ""},
    {"parent of folders that are not there", line(kWorld, "no/such/../../top.txt"), SMF_OK, ""},
    {"dot and empty components", line(kHelloLf, "./abs//./f/"), SMF_OK, ""},
    {"a drive", line(kHelloLf, "C:/abs/f"), SMF_OK, ""},
    {"nothing left", line(kEmpty, "abs/.."), SMF_EFILENOTFOUND,
     "Local File >abs/..< was not found. System error code 2. No such file or directory"},
    {"nothing left, listed twice", line(kEmpty, "..") + line(kEmpty, ".."), SMF_EFILENOTFOUND,
     "Local File >..< was not found. System error code 2. No such file or directory"},
    /* The spellings of a name are read where the extraction puts them. */
    {"absolute, a spelling", line(kHelloLf, "/u/v"), SMF_OK, ""},
    {"parent, a spelling", line(kHelloLf, "../u/v"), SMF_OK, ""},
    {"parent, a spelling, changed", line(kWorld, "../u/v"), SMF_EDIGEST,
     "Local File >u\\v< digest is different to manifest"},
    {"parent, listed twice (appended)", line(kHelloLf, "../abs/f") + line(kHelloLf, "../abs/f"),
     SMF_OK, ""},
  };
  ASSERT_EQ(chdir("w"), 0);
  checkCases(cases);
  ASSERT_EQ(chdir(".."), 0);
}

/* Nothing is read through a link that leads out of the working directory
 * w (absolute, or climbing above w with ".."), neither the file as
 * written, nor a spelling of a name, nor a folder that spells one: the name
 * fails naming it, whatever the lines, although the bytes outside are
 * right. Links that stay below w are followed, absolute ones too. */
TEST_F(ManifestCheckPass, NoLinkOutOfTheWorkingFolder)
{
  write("top.txt", "hello\n");
  mkdir("outdir", 0755);
  write("outdir/f", "hello\n");
  write("outdir/m", "hello\n");
  mkdir("w", 0755);
  mkdir("w/in", 0755);
  write("w/in/f", "hello\n");
  mkdir("w/k", 0755);
  mkdir("w/k/l", 0755);
  write("w/k/l/m", "world");
  mkdir("w/q", 0755);
  write("w/q/r", "world");
  char real[PATH_MAX];
  ASSERT_NE(realpath(".", real), nullptr);
  const std::string top = real;
  const struct {
    const char* link;
    std::string to;
  } links[] = {
    {"w/abs", dir_ + "/outdir"}, {"w/rel", "../outdir"}, {"w/inlink", "in"}, {"w/fl", dir_ + "/top.txt"},
    {"w/fin", "in/f"}, {"w/back", "../w/in"}, {"w/deep", "in/../../outdir"}, {"w/k\\l", dir_ + "/outdir"},
    {"w/q\\r", "../top.txt"}, {"w/absin", top + "/w/in"}, {"w/absback", top + "/w/../outdir"},
    {"w/absw", top + "/w"},
  };
  for (const auto& l : links)
    ASSERT_EQ(symlink(l.to.c_str(), l.link), 0) << l.link;
  /* 1,100 folders deep, links at the bottom climbing back to w/in and out
   * of w. */
  std::string deep;
  for (int i = 0; i < 1100; ++i) {
    deep += "z/";
    ASSERT_EQ(mkdir(("w/" + deep).c_str(), 0755), 0);
  }
  write("w/" + deep + "f", "hello\n");
  std::string climb;
  for (int i = 0; i < 1100; ++i)
    climb += "../";
  ASSERT_EQ(symlink((climb + "in").c_str(), ("w/" + deep + "up").c_str()), 0);
  ASSERT_EQ(symlink((climb + "../outdir").c_str(), ("w/" + deep + "out").c_str()), 0);
  const std::string deepOut =
      "Local File >" + deep + "out/f< is reached through a link that leads outside the working folder";
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;
  };
  const Case cases[] = {
    {"absolute link", line(kHelloLf, "abs/f"), SMF_EFILENOTFOUND,
     "Local File >abs/f< is reached through a link that leads outside the working folder"},
    {"relative link climbing out", line(kHelloLf, "rel/f"), SMF_EFILENOTFOUND,
     "Local File >rel/f< is reached through a link that leads outside the working folder"},
    {"out and back in", line(kHelloLf, "back/f"), SMF_EFILENOTFOUND,
     "Local File >back/f< is reached through a link that leads outside the working folder"},
    {"out from a folder below", line(kHelloLf, "deep/f"), SMF_EFILENOTFOUND,
     "Local File >deep/f< is reached through a link that leads outside the working folder"},
    {"the file a link out", line(kHelloLf, "fl"), SMF_EFILENOTFOUND,
     "Local File >fl< is reached through a link that leads outside the working folder"},
    {"listed twice, every line answered outside", line(kHelloLf, "abs/f") + line(kHelloLf, "abs/f"),
     SMF_EFILENOTFOUND, "Local File >abs/f< is reached through a link that leads outside the working folder"},
    {"absolute link out and back in", line(kHelloLf, "absback/f"), SMF_EFILENOTFOUND,
     "Local File >absback/f< is reached through a link that leads outside the working folder"},
    {"a link that stays below", line(kHelloLf, "inlink/f"), SMF_OK, ""},
    /* The system refuses every absolute link below a folder; one that names
     * a place below the working folder stays there. */
    {"an absolute link to a folder below", line(kHelloLf, "absin/f"), SMF_OK, ""},
    {"an absolute link to the working folder", line(kHelloLf, "absw/absin/f"), SMF_OK, ""},
    {"a link to a file below", line(kHelloLf, "fin"), SMF_OK, ""},
    {"deep below", line(kHelloLf, deep + "f"), SMF_OK, ""},
    {"deep below, a link climbing back", line(kHelloLf, deep + "up/f"), SMF_OK, ""},
    {"deep below, a link climbing out", line(kHelloLf, deep + "out/f"), SMF_EFILENOTFOUND, deepOut.c_str()},
    {"a link that stays below, changed", line(kWorld, "inlink/f"), SMF_EDIGEST,
     "Local File >inlink/f< digest is different to manifest"},
    /* Appended: a spelling would answer the first line. */
    {"a spelling's folder linked out", line(kHelloLf, "k/l/m") + line(kWorld, "k/l/m"), SMF_EFILENOTFOUND,
     "Local Folder >k\\l< is reached through a link that leads outside the working folder"},
    {"a spelling linked out", line(kHelloLf, "q/r") + line(kWorld, "q/r"), SMF_EFILENOTFOUND,
     "Local File >q\\r< is reached through a link that leads outside the working folder"},
    /* Listed once with its file as written there: the spellings are not
     * looked at. */
    {"listed once beside a spelling linked out", line(kWorld, "q/r"), SMF_OK, ""},
  };
  ASSERT_EQ(chdir("w"), 0);
  checkCases(cases);
  ASSERT_EQ(chdir(".."), 0);
}

/* Every spelling on disk is looked at, however many folders spell a name
 * and however many ways of spelling lead to the same folder: a stray
 * spelling beside 4,096 folders that spell a name of 14 parts, and behind
 * 40 pieces "x/../y/.." that each reach the same folder in two ways
 * (through the folder "x\..\y"), is found and compared. */
TEST_F(ManifestCheckPass, EverySpellingOnDisk)
{
  const std::string name = "a/b/c/d/e/f/g/h/i/j/k/l/m/n";
  std::string bs = name;
  for (char& ch : bs)
    if (ch == '/')
      ch = '\\';
  /* Every folder below "a" that a spelling of the name can have. */
  std::vector<std::string> folders = {"a"};
  for (size_t at = 0; at < folders.size(); ++at) {
    std::string last = folders[at].substr(folders[at].find_last_of('/') + 1);
    size_t part = (size_t)(last.back() - 'a');   /* the last part it holds */
    std::string joined;
    for (size_t q = part + 1; q + 1 < 14; ++q) {
      joined += joined.empty() ? "" : "\\";
      joined += (char)('a' + q);
      folders.push_back(folders[at] + "/" + joined);
    }
  }
  ASSERT_EQ(folders.size(), 4096u);
  for (const std::string& f : folders)
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  write(name, "world");
  write(bs, "");
  mkdir("x\\..\\y", 0755);
  std::string pieces;
  for (int i = 0; i < 40; ++i)
    pieces += "x/../y/../";
  mkdir("s", 0755);
  write("s/t", "world");
  write("s\\t", "");
  struct Case {
    const char* what;
    std::string body;
    SMF rc;
    const char* error;
  };
  const Case cases[] = {
    {"4096 folders", line(kHelloLf, name) + line(kWorld, name), SMF_EDIGEST,
     "Local File >a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n< digest is different to manifest"},
    {"4096 folders, the stray the first version", line(kEmpty, name) + line(kWorld, name), SMF_OK, ""},
    {"2^40 ways to one folder", line(kHelloLf, pieces + "s/t") + line(kWorld, pieces + "s/t"), SMF_EDIGEST,
     "Local File >s\\t< digest is different to manifest"},
  };
  checkCases(cases);
}

/* ------------------------------------------------------------------ */

/* Parses a manifest text into a reading context (the text lives in store). */
Ctx parsed(const std::string& t, std::vector<char>& store)
{
  store.assign(t.size() + 1, 0);
  Ctx c = readContext(t, store.data());
  int32_t st = 0;
  EXPECT_EQ(ManifestParse(c.get(), &st, 0), SMF_OK);
  EXPECT_EQ(st, 4);
  return c;
}

std::string upper(std::string s)
{
  for (char& ch : s)
    ch = (char)toupper((unsigned char)ch);
  return s;
}

TEST(ManifestCompare, Table)
{
  Ctx written = writeContext();
  ASSERT_EQ(addFile(written.get(), "a", "hello\n"), SMF_OK);
  ASSERT_EQ(addFile(written.get(), "b", "world"), SMF_OK);
  const std::string la = line(kHelloLf, "a"), lb = line(kWorld, "b");
  const std::string hdr = kHeader;
  const std::string hdr512 = "ZOR-MANIFEST\nHash: SHA512\nBody: x\n\n";
  struct Case {
    const char* what;
    std::string other;
    SMF rc;
    const char* error;
    int32_t otherCount;
  };
  const Case cases[] = {
    {"same body, signed form", hdr + la + lb + "\n-----BEGIN SIGNATURE-----\n", SMF_OK, "", 2},
    {"same body, two empty lines", hdr + la + lb + "\n\n", SMF_OK, "", 2},
    {"other order", hdr + lb + la + "\n", SMF_OK, "", 2},
    {"upper-case digest", hdr + upper(la.substr(0, 64)) + la.substr(64) + lb + "\n", SMF_OK, "", 2},
    {"changed digest", hdr + la + line(kEmpty, "b") + "\n", SMF_EDIGEST,
     "External manifest file >b< digest is different to internal manifest", 2},
    {"one more file", hdr + la + lb + line(kEmpty, "c") + "\n", SMF_EBODY_NOT_EQUAL,
     "Incompatible content length of the internal(144) and external(217) manifest", 3},
    {"other hash", hdr512 + "\n", SMF_EBODY_NOT_EQUAL, "The file hash algorithms are not equal", 0},
    {"renamed file", hdr + la + line(kWorld, "c") + "\n", SMF_EFILENOTFOUND,
     "External file >c< was not found in the internal manifest", 2},
    /* A duplicate of a listed file cannot stand in for a missing one,
     * which the message names. */
    {"duplicate hides nothing", hdr + la + la + "\n", SMF_EFILENOTFOUND,
     "Internal file >b< was not found in the external manifest", 2},
    {"duplicate first", hdr + lb + lb + "\n", SMF_EFILENOTFOUND,
     "Internal file >a< was not found in the external manifest", 2},
  };
  for (const Case& k : cases) {
    std::vector<char> store;
    Ctx other = parsed(k.other, store);
    free(written->error_text);
    written->error_text = nullptr;
    written->smf_rc = 0;
    written->severity = 0;
    EXPECT_EQ(ManifestCompare(written.get(), other.get()), k.rc) << k.what;
    EXPECT_STREQ(ManifestGetErrorText(written.get()), k.error) << k.what;
    EXPECT_STREQ(ManifestGetErrorText(other.get()), "") << "nothing recorded in the other context";
    EXPECT_EQ(written->entry_count, 2);
    EXPECT_EQ(other->entry_count, k.otherCount) << k.what;
    if (k.rc != SMF_OK) {
      EXPECT_EQ(ManifestGetSmfRc(written.get()), k.rc);
      EXPECT_EQ(written->severity, SMF_SEVERITY_ERROR);
    }
  }
  EXPECT_EQ(ManifestCompare(written.get(), nullptr), SMF_EINVARG);
}

class ManifestExternal : public TempDir {};

TEST_F(ManifestExternal, FilesAndTheirEnds)
{
  Ctx written = writeContext();
  ASSERT_EQ(addFile(written.get(), "a", "hello\n"), SMF_OK);
  ASSERT_EQ(addFile(written.get(), "b", "world"), SMF_OK);
  const std::string full = text(written.get());
  write("fifo-target", "x");
  mkfifo("pipe", 0644);
  mkdir("dir", 0755);
  struct Case {
    const char* what;
    const char* path;
    std::string content;   /* written to path first unless empty and path exists */
    SMF rc;
    const char* error;
  };
  const Case cases[] = {
    {"with last line feed", "m1", full, SMF_OK, ""},
    {"without last line feed", "m2", full.substr(0, full.size() - 1), SMF_OK, ""},
    {"one extra empty line", "m3", full + "\n", SMF_OK, ""},
    {"not a manifest", "m4", "hello\n", SMF_EPARSE, "Error while parsing the external manifest"},
    {"header only", "m5", "ZOR-MANIFEST\nHash: SHA256", SMF_EPARSE, "Error while parsing the external manifest"},
    {"missing", "nothere", "", SMF_EFILENOTFOUND,
     "External manifest file >nothere< could not be opened. System error code >2< >No such file or directory<"},
    {"directory", "dir", "", SMF_EFILENOTFOUND,
     "External manifest file >dir< could not be opened. System error code >21< >Is a directory<"},
    {"pipe", "pipe", "", SMF_EFILENOTFOUND,
     "External manifest file >pipe< could not be opened. System error code >29< >Illegal seek<"},
  };
  for (const Case& k : cases) {
    if (!k.content.empty())
      write(k.path, k.content);
    free(written->error_text);
    written->error_text = nullptr;
    written->smf_rc = 0;
    written->severity = 0;
    EXPECT_EQ(ManifestLoadExternal(written.get(), k.path), k.rc) << k.what;
    EXPECT_STREQ(ManifestGetErrorText(written.get()), k.error) << k.what;
    if (k.rc != SMF_OK) {
      EXPECT_EQ(written->severity, SMF_SEVERITY_ERROR) << k.what;
    }
  }
  EXPECT_EQ(ManifestLoadExternal(written.get(), nullptr), SMF_EINVARG);
  EXPECT_EQ(text(written.get()), full) << "the given context's text is untouched";
}

/* Three files, one of them listed twice in the external manifest: the
 * message names the file no line lists, wherever the duplicate stands and
 * whether the lines after it are in order or not. */
TEST_F(ManifestExternal, DuplicateNamesTheMissingFile)
{
  Ctx written = writeContext();
  ASSERT_EQ(addFile(written.get(), "f1", "one"), SMF_OK);
  ASSERT_EQ(addFile(written.get(), "f2", "two"), SMF_OK);
  ASSERT_EQ(addFile(written.get(), "f3", "three"), SMF_OK);
  const std::string full = text(written.get());
  const size_t body = full.find("\n\n") + 2;
  std::vector<std::string> lines;
  for (size_t at = body; at < full.size() && full[at] != '\n';) {
    size_t end = full.find('\n', at) + 1;
    lines.push_back(full.substr(at, end - at));
    at = end;
  }
  ASSERT_EQ(lines.size(), 3u);
  const std::string hdr = full.substr(0, body);
  struct Case {
    std::vector<int> order;
    const char* missing;
  };
  const Case cases[] = {
    {{0, 0, 2}, "f2"}, {{0, 2, 0}, "f2"}, {{2, 1, 2}, "f1"}, {{1, 0, 0}, "f3"}, {{2, 2, 2}, "f1"},
  };
  for (const Case& k : cases) {
    std::string t = hdr;
    for (int i : k.order)
      t += lines[(size_t)i];
    write("ext", t + "\n");
    free(written->error_text);
    written->error_text = nullptr;
    written->smf_rc = 0;
    written->severity = 0;
    EXPECT_EQ(ManifestLoadExternal(written.get(), "ext"), SMF_EFILENOTFOUND) << k.missing;
    EXPECT_STREQ(ManifestGetErrorText(written.get()),
                 (std::string("Internal file >") + k.missing + "< was not found in the external manifest").c_str());
  }
}

/* Reads of the file with this inode: the first gives half of what was
 * asked, the second fails with g_readErrno, and so does every later one
 * unless that is EINTR (the test's own stand-in for a disk that fails under
 * the file). Everything else reads as usual. */
ino_t g_failReadIno = 0;
int g_readErrno = 0;
int g_failedReads = 0;

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n)
{
  using ReadFn = ssize_t (*)(int, void*, size_t);
  static ReadFn real = (ReadFn)dlsym(RTLD_NEXT, "read");
  struct stat st;
  if (g_failReadIno != 0 && fstat(fd, &st) == 0 && st.st_ino == g_failReadIno) {
    int seen = g_failedReads++;
    if (seen == 0)
      n = n / 2 > 0 ? n / 2 : 1;
    else if (seen == 1 || g_readErrno != EINTR) {
      errno = g_readErrno;
      return -1;
    }
  }
  return real(fd, buf, n);
}

namespace {

/* A read that fails part-way is reported with its errno, not compared as
 * a shorter manifest; an interrupted read is read again. */
TEST_F(ManifestExternal, FailedReadIsReported)
{
  Ctx written = writeContext();
  ASSERT_EQ(addFile(written.get(), "a", "hello\n"), SMF_OK);
  ASSERT_EQ(addFile(written.get(), "b", "world"), SMF_OK);
  write("ext", text(written.get()));
  struct stat st;
  ASSERT_EQ(stat("ext", &st), 0);
  for (int err : {EIO, ENOMEM, EINTR}) {
    free(written->error_text);
    written->error_text = nullptr;
    written->smf_rc = 0;
    written->severity = 0;
    g_failedReads = 0;
    g_readErrno = err;
    g_failReadIno = st.st_ino;
    SMF rc = ManifestLoadExternal(written.get(), "ext");
    g_failReadIno = 0;
    EXPECT_GE(g_failedReads, 2) << err;
    if (err == EINTR) {
      EXPECT_EQ(rc, SMF_OK);
      continue;
    }
    EXPECT_EQ(rc, SMF_EFILENOTFOUND) << err;
    EXPECT_EQ(std::string(ManifestGetErrorText(written.get())),
              "External manifest file >ext< could not be read. System error code >" + std::to_string(err) + "< >" +
                  strerror(err) + "<");
    EXPECT_EQ(ManifestGetSmfRc(written.get()), SMF_EFILENOTFOUND);
    EXPECT_EQ(written->severity, SMF_SEVERITY_ERROR);
  }
}

/* ------------------------------------------------------------------ */

TEST(ManifestAccessors, StaleErrorsAndEmptyContent)
{
  Ctx c((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
  EXPECT_EQ(ManifestGetContent(c.get()), nullptr);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "Empty manifest content");
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_EINTERNAL);
  EXPECT_EQ(ManifestGetContentLength(c.get()), 0u) << "the stale message went first";
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "Empty manifest content");
  EXPECT_EQ(ManifestGetFileHash(c.get()), nullptr);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "No file hash available");
  /* A code above 5 is not stale. */
  c->smf_rc = SMF_EDIGEST;
  EXPECT_EQ(ManifestGetFileCount(c.get()), 0);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "No file hash available\nEmpty manifest content");

  Ctx w = writeContext("SHA384");
  ASSERT_EQ(addFile(w.get(), "x", "y"), SMF_OK);
  EXPECT_STREQ(ManifestGetFileHash(w.get()), "SHA384");
  EXPECT_EQ(ManifestGetContentLength(w.get()), w->used_len);
  EXPECT_EQ(ManifestGetFileCount(w.get()), 1);
  EXPECT_EQ(ManifestGetContent(w.get()), w->content);
  EXPECT_EQ(ManifestGetFileList(w.get()), nullptr) << "a written manifest has no parsed list";

  char* s = ManifestStrerrorDup(2);
  EXPECT_STREQ(s, "No such file or directory");
  free(s);
  errno = 13;
  EXPECT_EQ(ManifestLastErrno(), 13);
}

TEST(ManifestFormat, HexHelpers)
{
  char out[8];
  const unsigned char bytes[] = {0x00, 0xa5, 0xff};
  EXPECT_EQ(ManifestBytesToHex(bytes, 3, out, 6), 0);
  EXPECT_EQ(std::string(out, 6), "00a5ff");
  EXPECT_EQ(ManifestBytesToHex(bytes, 3, out, 5), 1);
  unsigned char back[4];
  EXPECT_EQ(ManifestHexToBytes("00A5fF", 6, back, 3), 0);
  EXPECT_EQ(memcmp(back, bytes, 3), 0);
  EXPECT_EQ(ManifestHexToBytes("00A5fF", 6, back, 4), 1);
  EXPECT_EQ(ManifestHexToBytes("@1`2", 4, back, 2), 0);
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[1], 0x02);
}

/* ------------------------------------------------------------------ */

class VersionRecords : public TempDir {};

TEST_F(VersionRecords, FoundAnywhereInAFile)
{
  /* The marker is joined at run time so that this program's own file does
   * not carry these records. */
  const std::string m = std::string("#[%]") + "ZOR";
  const std::string rec[4] = {m + "FileVersion: 1, 2" + '\0', m + "ProductVersion: 9 patch 3" + '\0',
                              m + "Platform: testplat" + '\0', m + "SpecialBuild: dbg" + '\0'};
  std::string pad(8190, 'z');
  struct Case {
    const char* what;
    std::string content;
    int rc;
    const char* platform;
  };
  std::string longValue = m + "Platform: " + std::string(200, 'p') + '\0';
  const Case cases[] = {
    {"in order", rec[0] + rec[1] + rec[2] + rec[3], 1, "testplat"},
    {"reversed and across the chunk boundary", pad + rec[3] + rec[2] + rec[1] + rec[0], 1, "testplat"},
    {"three of four", rec[0] + rec[1] + rec[3], 0, nullptr},
    {"empty value does not count", rec[0] + rec[1] + m + "Platform: " + '\0' + rec[3], 0, nullptr},
    {"extra # before the marker", rec[0] + rec[1] + "#" + rec[2] + rec[3], 1, "testplat"},
    {"later record replaces", rec[0] + rec[2] + rec[1] + m + "Platform: other" + '\0' + rec[3], 1, "other"},
    {"long value cut", rec[0] + rec[1] + longValue + rec[3], 1, nullptr},
    /* The file ends inside the last record: what is there is its value. */
    {"last record without its zero byte", rec[0] + rec[1] + rec[3] + m + "Platform: testplat", 1, "testplat"},
    {"last record cut to its key", rec[0] + rec[1] + rec[3] + m + "Platform: ", 0, nullptr},
  };
  for (const Case& k : cases) {
    write("f", k.content);
    char *fv = nullptr, *pv = nullptr, *pl = nullptr, *sb = nullptr;
    EXPECT_EQ(VerInfoGetFileVersion("f", &fv, &pv, &pl, &sb), k.rc) << k.what;
    if (k.rc == 1) {
      EXPECT_STREQ(fv, "1, 2");
      EXPECT_STREQ(pv, "9 patch 3");
      EXPECT_STREQ(sb, "dbg");
      if (k.platform != nullptr) {
        EXPECT_STREQ(pl, k.platform) << k.what;
      } else {
        EXPECT_EQ(strlen(pl), 126u - strlen("Platform: "));
      }
    } else {
      EXPECT_EQ(fv, nullptr);
      EXPECT_EQ(pv, nullptr);
      EXPECT_EQ(pl, nullptr);
      EXPECT_EQ(sb, nullptr);
    }
    free(fv);
    free(pv);
    free(pl);
    free(sb);
  }
  char *fv, *pv, *pl, *sb;
  EXPECT_EQ(VerInfoGetFileVersion("no-such-file", &fv, &pv, &pl, &sb), 0);
  {
    /* A FIFO without a writer holds no version: answered at once (the
     * child's alarm bounds a wait). */
    char dir[] = "/tmp/verinfo.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      char *a, *b, *c, *d;
      _exit(VerInfoGetFileVersion(fifo.c_str(), &a, &b, &c, &d) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    unlink(fifo.c_str());
    rmdir(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  /* This program's own records, from memory and from its own file. */
  ASSERT_EQ(VerInfoGetFileVersion(nullptr, &fv, &pv, &pl, &sb), 1);
  EXPECT_STREQ(fv, "7210, 1014, 27, 56211");
  EXPECT_STREQ(pv, "721, patch 1014, changelist 1825683");
  EXPECT_STREQ(pl, "linuxx86_64");
  EXPECT_STREQ(sb, "opt (Feb 26 2018, 21:08:40)");
  free(fv), free(pv), free(pl), free(sb);
  ASSERT_EQ(VerInfoGetFileVersion("/proc/self/exe", &fv, &pv, &pl, &sb), 1);
  EXPECT_STREQ(pl, "linuxx86_64");
  free(fv), free(pv), free(pl), free(sb);
}

/* A pipe or a FIFO is read like a file (`cat v1 | drv /dev/stdin`); only a
 * device, which may never end, is refused. Each case runs in a child whose
 * alarm bounds a wait. */
TEST_F(VersionRecords, PipesAndFifosAreReadDevicesRefused)
{
  const std::string m = std::string("#[%]") + "ZOR";
  const std::string recs = m + "FileVersion: 1, 2" + '\0' + m + "ProductVersion: 9 patch 3" + '\0' +
                           m + "Platform: testplat" + '\0' + m + "SpecialBuild: dbg" + '\0';
  auto inChild = [](const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      _exit(body());
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  /* 1: all four values as written; 0: the call answered 0. */
  auto read4 = [](const std::string& path) {
    char *fv = nullptr, *pv = nullptr, *pl = nullptr, *sb = nullptr;
    int rc = VerInfoGetFileVersion(path.c_str(), &fv, &pv, &pl, &sb);
    bool same = rc == 1 && strcmp(fv, "1, 2") == 0 && strcmp(pv, "9 patch 3") == 0 &&
                strcmp(pl, "testplat") == 0 && strcmp(sb, "dbg") == 0;
    return rc == 0 ? 0 : same ? 1 : 2;
  };
  struct Case {
    const char* what;
    std::string content;
    int expect;
  };
  /* More than a pipe holds, so the reader waits for the writer; the last
   * case ends without the fourth record, so it is read to its end. */
  const std::string pad(200000, 'z');
  const Case pipes[] = {
    {"pipe, records first", recs + pad, 1},
    {"pipe, records after more than a pipe holds", pad + recs, 1},
    {"pipe, three records", pad + recs.substr(0, recs.rfind(m)), 0},
  };
  for (const Case& k : pipes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t writer = fork();
    if (writer == 0) {
      alarm(10);
      close(fds[0]);
      size_t off = 0;
      while (off < k.content.size()) {
        ssize_t n = ::write(fds[1], k.content.data() + off, k.content.size() - off);
        if (n <= 0)
          break;
        off += (size_t)n;
      }
      _exit(0);
    }
    close(fds[1]);
    /* The pipe reached by name, as /dev/stdin reaches a shell's pipe. */
    std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(inChild([&] { return read4(path); }), k.expect) << k.what;
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
  }
  /* A FIFO with a writer, the records across the first chunk boundary: the
   * reader returns once it has all four. */
  std::string fifo = "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int w = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(w, 0);
  std::string content = std::string(8190, 'z') + recs;
  ASSERT_EQ(::write(w, content.data(), content.size()), (ssize_t)content.size());
  EXPECT_EQ(inChild([&] { return read4(fifo); }), 1) << "FIFO";
  close(w);
  /* A FIFO without a writer reads as empty; devices are refused. */
  EXPECT_EQ(inChild([&] { return read4(fifo); }), 0) << "FIFO without a writer";
  EXPECT_EQ(inChild([&] { return read4("/dev/zero"); }), 0) << "/dev/zero";
  EXPECT_EQ(inChild([&] { return read4("/dev/null"); }), 0) << "/dev/null";
  unlink(fifo.c_str());
}

/* The answer says what the file holds, whichever outputs the caller asks
 * for: a file that cannot be read (a directory, a device) or that lacks a
 * record answers 0 also when every output is null, and a file holding all
 * four answers 1 however few outputs are asked. Each case runs in a child
 * whose alarm bounds a wait. */
TEST_F(VersionRecords, AnswerFollowsTheFileWhateverOutputsAreAsked)
{
  const std::string m = std::string("#[%]") + "ZOR";
  const std::string fv = m + "FileVersion: 1, 2" + '\0', pv = m + "ProductVersion: 9 patch 3" + '\0',
                    pl = m + "Platform: testplat" + '\0', sb = m + "SpecialBuild: dbg" + '\0';
  const std::string all = fv + pv + pl + sb;
  write("all", all);
  write("two", fv + pl);
  write("empty", "");
  ASSERT_EQ(mkdir("dir", 0700), 0);
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  enum Kind { kFile, kPipe, kFifoWriter, kPath };
  struct Source {
    const char* what;
    Kind kind;
    std::string arg;  /* file name, or the bytes a pipe or FIFO carries */
    bool holdsAll;
  };
  const Source sources[] = {
    {"regular file, all four", kPath, "all", true},
    {"regular file, two of four", kPath, "two", false},
    {"empty file", kPath, "empty", false},
    {"directory", kPath, "dir", false},
    {"pipe, all four", kPipe, all, true},
    {"pipe, two of four", kPipe, fv + pl, false},
    {"FIFO with a writer, all four", kFifoWriter, all, true},
    {"FIFO without a writer", kPath, "fifo", false},
    {"/dev/zero", kPath, "/dev/zero", false},
    {"/dev/null", kPath, "/dev/null", false},
  };
  /* Which outputs are asked: bit k asks for output k. */
  const unsigned masks[] = {0xf, 0x0, 0x5, 0x8};
  for (const Source& s : sources) {
    for (unsigned mask : masks) {
      int fds[2] = {-1, -1};
      std::string path = s.arg;
      if (s.kind == kPipe) {
        /* Written whole and closed, as `cat v1 | drv /dev/stdin`. */
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], s.arg.data(), s.arg.size()), (ssize_t)s.arg.size());
        close(fds[1]);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
      } else if (s.kind == kFifoWriter) {
        fds[1] = open("fifo", O_RDWR);
        ASSERT_GE(fds[1], 0);
        ASSERT_EQ(::write(fds[1], s.arg.data(), s.arg.size()), (ssize_t)s.arg.size());
        path = "fifo";
      }
      pid_t pid = fork();
      if (pid == 0) {
        alarm(10);
        char* v[4] = {nullptr, nullptr, nullptr, nullptr};
        char** o[4];
        for (int k = 0; k < 4; ++k)
          o[k] = (mask >> k & 1) ? &v[k] : nullptr;
        int rc = VerInfoGetFileVersion(path.c_str(), o[0], o[1], o[2], o[3]);
        /* 0 or 1: the answer with the asked outputs right; 2: wrong outputs. */
        const char* want[4] = {"1, 2", "9 patch 3", "testplat", "dbg"};
        for (int k = 0; k < 4; ++k) {
          if (o[k] == nullptr)
            continue;
          if (rc == 1 ? (v[k] == nullptr || strcmp(v[k], want[k]) != 0) : v[k] != nullptr)
            _exit(2);
          free(v[k]);
        }
        _exit(rc == 0 || rc == 1 ? rc : 3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (fds[0] >= 0)
        close(fds[0]);
      if (s.kind == kFifoWriter)
        close(fds[1]);
      int got = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
      EXPECT_EQ(got, s.holdsAll ? 1 : 0) << s.what << ", outputs asked 0x" << std::hex << mask;
    }
  }
  /* Without a file, the running program's values: 1 with null outputs too. */
  EXPECT_EQ(VerInfoGetFileVersion(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  char* p = nullptr;
  EXPECT_EQ(VerInfoGetFileVersion(nullptr, nullptr, nullptr, &p, nullptr), 1);
  EXPECT_STREQ(p, "linuxx86_64");
  free(p);
}

/* ------------------------------------------------------------------ */

class Utilities : public TempDir {
protected:
  void SetUp() override
  {
    TempDir::SetUp();
    trace_ = tmpfile();
    SmfUtilSetTraceFile(trace_);
    level_ = ct_level;
    ct_level = 3;
  }
  void TearDown() override
  {
    ct_level = level_;
    SmfUtilSetTraceFile(nullptr);
    SmfUtilMemInit(0);
    fclose(trace_);
    TempDir::TearDown();
  }
  std::string traceText()
  {
    fflush(trace_);
    std::string s;
    rewind(trace_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, trace_)) > 0)
      s.append(buf, n);
    return s;
  }
  FILE* trace_ = nullptr;
  int level_ = 0;
};

TEST_F(Utilities, TrackedMemory)
{
  SmfUtilMemInit(1);
  char* p = (char*)SmfUtilMalloc(SMFUTIL_KIND_BYTES, 10, 0, "src/x.cpp", 42);
  ASSERT_NE(p, nullptr);
  p[10] = 0;   /* the 11th byte: the guard */
  SmfUtilFree(p, "src/y.cpp", 7);
  EXPECT_NE(traceText().find("Memory allocated by x.cpp 42 has been corrupted"), std::string::npos) << traceText();
  char dummy;
  SmfUtilFree(&dummy, "src/z.cpp", 9);
  EXPECT_NE(traceText().find("Free for unallocated memory from z.cpp 9"), std::string::npos);
  char* q = (char*)SmfUtilMalloc(SMFUTIL_KIND_CHARS, 0, 5, "a.cpp", 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[5], 'X');
  EXPECT_EQ(SmfUtilCheckpoint(), 1);
  EXPECT_NE(traceText().find("Memory still allocated at checkpoint; allocated as U(5) from a.cpp 1"), std::string::npos);
  free(q);

  /* After one failed allocation every further one fails until the next
   * request record. */
  SmfUtilMemInit(0);
  EXPECT_EQ(SmfUtilMalloc(SMFUTIL_KIND_BYTES, SIZE_MAX / 2, 0, "b.cpp", 2), nullptr);
  EXPECT_EQ(SmfUtilMalloc(SMFUTIL_KIND_BYTES, 1, 0, "b.cpp", 3), nullptr);
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  ASSERT_NE(req->error, nullptr);
  ASSERT_NE(req->error->trace, nullptr);
  void* r = SmfUtilMalloc(SMFUTIL_KIND_BYTES, 1, 0, "b.cpp", 4);
  EXPECT_NE(r, nullptr);
  SmfUtilFree(r, "b.cpp", 5);
  SmfUtilFreeTimestampRequest(req);
  SmfUtilFreeTimestampRequest(nullptr);
}

TEST_F(Utilities, TracePrinterAndDumps)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  SMFUTIL_TRCCTX* tc = req->error->trace;
  SMFUTIL_TRACE(0, tc, "first %d", 1);
  SMFUTIL_TRACE(0, tc, "second");
  SMFUTIL_TRACE(1, tc, "not kept");
  SMFUTIL_TRACE(0, tc, "third");
  EXPECT_STREQ(tc->text, "third <-- second <-- first 1");
  std::string t = traceText();
  EXPECT_NE(t.find("SmfUtil: first 1 [snt_test.cpp "), std::string::npos) << t;
  EXPECT_NE(t.find("SmfUtil: not kept [snt_test.cpp"), std::string::npos);
  std::string big(3000, 'L');
  SmfUtil(1, tc, "%s!", big.c_str());
  EXPECT_NE(traceText().find(big + "!"), std::string::npos) << "written whole";

  unsigned char data[17];
  for (int i = 0; i < 17; ++i)
    data[i] = (unsigned char)('A' + i);
  SmfUtilHexDump(nullptr, data, 17, 1, 0);
  t = traceText();
  EXPECT_NE(t.find("    00000000 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP"), std::string::npos) << t;
  EXPECT_NE(t.find("    00000010 51" + std::string(46, ' ') + " Q" + std::string(15, ' ')), std::string::npos) << t;
  SmfUtilHexDump(nullptr, data, 4, 1, 1, (const void*)(data + 1), (const void*)(data + 3));
  EXPECT_NE(traceText().find("    00000000 41 ** ** 44 "), std::string::npos);

  SmfUtilDumpToFiles(tc, "hello", 5, "label", "desc");
  SmfUtilDumpToFiles(tc, "hello", 5, "label", "desc");
  std::vector<std::string> files;
  for (const char* pattern : {"dev_smfutil_*_0_label.b64", "dev_smfutil_*_0_label.bin", "dev_smfutil_*_1_label.bin"}) {
    std::string cmd = std::string("ls ") + pattern + " >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << pattern;
  }
  SmfUtilFreeTimestampRequest(req);
}

/* Error lines of the printer, the allocator and the manifest module end
 * with the location stamp on their last line, also when the caller's text
 * ends in a line end, and the stamp names the place the line is about (the
 * caller's own file and line), not the location some other layer saved
 * before. */
TEST_F(Utilities, ErrorLinesEndWithTheirOwnPlace)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  SMFUTIL_TRCCTX* tc = req->error->trace;
  CTrcHandle oldTf = tf;
  tf = trace_;
  const int here = __LINE__ + 2;
  DpTrcSaveLoc("nixxcon.cpp", 501);
  SMFUTIL_TRACE(0, tc, "ends in a line end\n");
  DpTrcSaveLoc("nixxcon.cpp", 501);
  SMFUTIL_TRACE(0, tc, "two\nlines");
  SmfUtilMemInit(1);
  char dummy = 0;
  DpTrcSaveLoc("nixxcon.cpp", 501);
  SmfUtilFree(&dummy, "src/z.cpp", 9);
  SmfUtilFree(nullptr, "w.cpp", 3);
  void* kept = SmfUtilMalloc(SMFUTIL_KIND_BYTES, 4, 0, "k.cpp", 12);
  ASSERT_NE(kept, nullptr);
  DpTrcSaveLoc("nixxcon.cpp", 501);
  EXPECT_EQ(SmfUtilCheckpoint(), 1);
  free(kept);
  SmfUtilMemInit(0);
  DpTrcSaveLoc("nixxcon.cpp", 501);
  smfITraceErr(246, "No signed manifest file passed \n");
  smfITraceErr(412, "%s\n\n", "Connection to host/proxy failed: one <-- two");
  tf = oldTf;
  const std::string t = traceText();
  const std::string at = std::to_string(here);
  const std::string at2 = std::to_string(here + 2);
  for (const std::string& line :
       {"*** ERROR => SmfUtil: ends in a line end [snt_test.cpp " + at + "] [snt_test.cpp " + at + "]\n",
        "*** ERROR => SmfUtil: two\nlines [snt_test.cpp " + at2 + "] [snt_test.cpp " + at2 + "]\n",
        std::string("*** ERROR => SmfUtil: Free for unallocated memory from z.cpp 9 [z.cpp        9]\n"),
        std::string("*** ERROR => SmfUtil: Attempt to free NULL pointer [w.cpp        3]\n"),
        std::string("*** ERROR => No signed manifest file passed  [snt_test.cpp 246]\n"),
        std::string("*** ERROR => Connection to host/proxy failed: one <-- two [snt_test.cpp 412]\n")})
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  EXPECT_NE(t.find("*** ERROR => SmfUtil: Memory still allocated at checkpoint; allocated as R(4) from k.cpp 12 "
                   "[sntxxmftutil "),
            std::string::npos)
      << t;
  /* No stamp on a line of its own, and none of the place saved before. */
  std::istringstream lines(t);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("nixxcon"), std::string::npos) << line;
    EXPECT_NE(line.compare(0, 2, " ["), 0) << line;
  }
  SmfUtilFreeTimestampRequest(req);
}

/* Every range handed to the hex dump is masked, however many there are:
 * the 17th range of the dump below covers bytes 32 to 39. Each line is
 * compared with one made here from the data and the ranges. */
TEST_F(Utilities, HexDumpMasksEveryRange)
{
  /* Room around the 40 bytes for ranges that reach beyond them. */
  unsigned char room[80] = {};
  unsigned char* d = room + 10;
  for (int i = 0; i < 40; ++i)
    d[i] = (unsigned char)(i < 32 ? 'a' + i % 26 : 0x80 + i);
  auto expected = [&](const std::vector<std::pair<int, int>>& ranges, int length) {
    std::vector<std::string> lines;
    for (int off = 0; off < length; off += 16) {
      char offset[9];
      snprintf(offset, sizeof offset, "%08X", off);
      std::string hex, text;
      for (int i = off; i < off + 16; ++i) {
        bool masked = false;
        for (const auto& r : ranges)
          masked = masked || (i >= r.first && i < r.second);
        char h[4];
        snprintf(h, sizeof h, "%02X ", d[i]);
        hex += i >= length ? "   " : masked ? "** " : h;
        text += i >= length ? ' ' : masked ? '*' : (d[i] >= 32 && d[i] <= 126 ? (char)d[i] : '.');
      }
      lines.push_back("SmfUtil:     " + std::string(offset) + " " + hex + " " + text + " [");
    }
    return lines;
  };
  auto check = [&](const char* what, const std::vector<std::pair<int, int>>& ranges, int length) {
    std::string t = traceText();
    size_t from = 0;
    for (const std::string& line : expected(ranges, length)) {
      size_t at = t.find(line, from);
      ASSERT_NE(at, std::string::npos) << what << ": " << line << "\n" << t;
      from = at + line.size();
    }
  };
  std::vector<std::pair<int, int>> seventeen;
  for (int k = 0; k < 16; ++k)
    seventeen.push_back({2 * k, 2 * k + 1});
  seventeen.push_back({32, 40});
  SmfUtilHexDump(nullptr, d, 40, 1, 17, d + 0, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7, d + 8, d + 9, d + 10,
                 d + 11, d + 12, d + 13, d + 14, d + 15, d + 16, d + 17, d + 18, d + 19, d + 20, d + 21, d + 22, d + 23,
                 d + 24, d + 25, d + 26, d + 27, d + 28, d + 29, d + 30, d + 31, d + 32, d + 40);
  check("17 ranges", seventeen, 40);
  EXPECT_EQ(traceText().find("A0 A1 A2"), std::string::npos) << "bytes 32 to 39 in clear";

  /* Ranges beyond the data, around it, empty, reversed and overlapping. */
  SmfUtilHexDump(nullptr, d, 40, 1, 5, d + 38, d + 60, d - 5, d + 1, d + 7, d + 7, d + 20, d + 10, d + 12, d + 18);
  check("edges", {{38, 40}, {0, 1}, {12, 18}}, 40);
  SmfUtilHexDump(nullptr, d, 21, 1, 2, d + 3, d + 20, d + 17, d + 25);
  check("overlap and a short last line", {{3, 25}}, 21);
  /* A count of none (or below none) masks nothing. */
  SmfUtilHexDump(nullptr, d, 16, 1, -1);
  check("no ranges", {}, 16);
}

/* The hex dump's and the dump files' lines carry their own location, set
 * together with the trace lock, not the location of whatever was traced
 * before them; every line of the utilities is written inside the lock. */
namespace lockcheck {
int depth = 0;
int acquired = 0;
int outside = 0;
void acquire(const char*)
{
  ++depth;
  ++acquired;
}
void release(const char*)
{
  --depth;
}
ssize_t write(void*, const char*, size_t size)
{
  if (depth != 1)
    ++outside;
  return (ssize_t)size;
}
}  // namespace lockcheck

TEST_F(Utilities, DumpLinesInsideTheLockWithTheirLocation)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  SMFUTIL_TRCCTX* tc = req->error->trace;
  const unsigned char data[20] = {'z'};
  /* The trace file as the utilities see it. */
  SMFUTIL_TRACE(3, tc, "before the dumps");
  SmfUtilHexDump(tc, data, sizeof data, 0, 0);
  SmfUtilHexDump(tc, nullptr, 4, 0, 0);
  SmfUtilDumpToFiles(tc, "hello", 5, "located", "desc");
  std::istringstream lines(traceText());
  int dumpLines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("SmfUtil:     000000") == std::string::npos && line.find("Incoming data are NULL") == std::string::npos &&
        line.find("Created file") == std::string::npos)
      continue;
    ++dumpLines;
    EXPECT_EQ(line.find("snt_test.cpp"), std::string::npos) << line;
    EXPECT_NE(line.find(" [sntxxmftutil.cpp "), std::string::npos) << line;
  }
  EXPECT_EQ(dumpLines, 4);

  /* Through lock hooks and a trace stream that notes every write made
   * outside them. */
  cookie_io_functions_t io = {};
  io.write = lockcheck::write;
  FILE* checked = fopencookie(nullptr, "w", io);
  ASSERT_NE(checked, nullptr);
  setvbuf(checked, nullptr, _IONBF, 0);
  SmfUtilSetTraceFile(checked);
  DpTrcSetLockHooks(lockcheck::acquire, lockcheck::release);
  SmfUtilHexDump(tc, data, sizeof data, 1, 1, data + 2, data + 4);
  SmfUtilHexDump(tc, nullptr, 4, 1, 0);
  SmfUtilDumpToFiles(tc, "hello", 5, "locked", "desc");
  DpTrcSetLockHooks(nullptr, nullptr);
  SmfUtilSetTraceFile(trace_);
  fclose(checked);
  EXPECT_EQ(lockcheck::acquired, 4);
  EXPECT_EQ(lockcheck::depth, 0);
  EXPECT_EQ(lockcheck::outside, 0);
  SmfUtilFreeTimestampRequest(req);
}

/* With tracking on, the printer's own blocks (message, error text, hex
 * dump lines) keep their guards: nothing is reported as corrupted, nothing
 * is left at the checkpoint. */
TEST_F(Utilities, PrinterKeepsItsGuardsWithTracking)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  SmfUtilMemInit(1);
  SMFUTIL_TRCCTX tc = {};
  SmfUtil(0, &tc, "first %d", 1);
  SmfUtil(0, &tc, "second %s", "call");
  SmfUtil(3, &tc, "%s", std::string(1500, 'w').c_str());
  const unsigned char data[20] = {1, 2, 3};
  SmfUtilHexDump(&tc, data, sizeof data, 0, 0);
  EXPECT_STREQ(tc.text, "second call <-- first 1");
  SmfUtilFree(tc.text, __FILE__, __LINE__);
  EXPECT_EQ(SmfUtilCheckpoint(), 0) << traceText();
  std::string t = traceText();
  EXPECT_EQ(t.find("has been corrupted"), std::string::npos) << t;
  EXPECT_NE(t.find("    00000010 00 00 00 00"), std::string::npos) << t;
  SmfUtilMemInit(0);
  SmfUtilFreeTimestampRequest(req);
}

/* A request that cannot be met is named with its whole size. */
TEST_F(Utilities, FailedAllocationShowsTheWholeSize)
{
  SmfUtilMemInit(1);
  EXPECT_EQ(SmfUtilMalloc(SMFUTIL_KIND_BYTES, (size_t)1 << 62, 0, "big.cpp", 1), nullptr);
  SmfUtilMemInit(1);
  EXPECT_EQ(SmfUtilMalloc(SMFUTIL_KIND_CHARS, 0, ((size_t)1 << 62) + 3, "big.cpp", 2), nullptr);
  std::string t = traceText();
  EXPECT_NE(t.find("Dynamic allocation of 4611686018427387904 bytes failed"), std::string::npos) << t;
  EXPECT_NE(t.find("Dynamic allocation of 4611686018427387907 characters failed"), std::string::npos) << t;
  SmfUtilMemInit(0);
}

/* A dump whose Base64 text cannot be had ends quietly: no exception leaves
 * the C interface, no file and no line is written. */
TEST_F(Utilities, DumpWithoutMemoryEndsQuietly)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  std::string before = traceText();
  for (size_t length : {(size_t)1 << 60, SIZE_MAX / 2, SIZE_MAX}) {
    EXPECT_NO_THROW(SmfUtilDumpToFiles(req->error->trace, "x", length, "huge", "desc")) << length;
  }
  EXPECT_EQ(traceText(), before);
  EXPECT_NE(system("ls dev_smfutil_*_huge.* >/dev/null 2>&1"), 0);
  EXPECT_EQ(req->error->trace->text, nullptr);
  SmfUtilFreeTimestampRequest(req);
}

/* A dump whose file cannot be written whole (here: the process may write no
 * byte into a file) says that it failed, never that it created the file. */
TEST_F(Utilities, DumpThatCannotBeWrittenSaysSo)
{
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  /* The trace goes to memory, which the file size limit does not reach. */
  char* text = nullptr;
  size_t textLen = 0;
  FILE* mem = open_memstream(&text, &textLen);
  ASSERT_NE(mem, nullptr);
  SmfUtilSetTraceFile(mem);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = was;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  SmfUtilDumpToFiles(req->error->trace, "hello", 5, "cut", "Cut dump");
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  signal(SIGXFSZ, oldHandler);
  SmfUtilSetTraceFile(trace_);
  fclose(mem);
  std::string t(text, textLen);
  free(text);
  EXPECT_EQ(t.find("Created file"), std::string::npos) << t;
  EXPECT_NE(t.find("Dump of \"Cut dump\" to file \"dev_smfutil_"), std::string::npos) << t;
  EXPECT_NE(t.find("_cut.b64\" failed: " + std::string(strerror(EFBIG))), std::string::npos) << t;
  SmfUtilFreeTimestampRequest(req);
}

/* The dump names are known in advance (seconds and a counter): a link or a
 * FIFO planted at one is neither followed nor waited on, and what it points
 * to stays as it was. */
TEST_F(Utilities, DumpsNeverFollowLinksOrWait)
{
  write("precious", "keep me");
  std::string precious = dir_ + "/precious";
  time_t now = time(nullptr);
  for (time_t s = now; s <= now + 3; ++s)
    for (unsigned n = 0; n < 3; ++n) {
      std::string base = "dev_smfutil_" + std::to_string((unsigned long)s) + "_" + std::to_string(n) + "_label";
      ASSERT_EQ(symlink(precious.c_str(), (base + ".b64").c_str()), 0);
      ASSERT_EQ(mkfifo((base + ".bin").c_str(), 0644), 0);
    }
  SMFUTIL_TSREQ* req = SmfUtilCreateTimestampRequest();
  ASSERT_NE(req, nullptr);
  alarm(30);  // a dump that waits for a FIFO's reader ends the test here
  SmfUtilDumpToFiles(req->error->trace, "hello", 5, "label", "desc");
  SmfUtilDumpToFiles(req->error->trace, "hello", 5, "label", "desc");
  alarm(0);
  std::ifstream in("precious", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
  for (time_t s = now; s <= now + 3; ++s) {
    std::string base = "dev_smfutil_" + std::to_string((unsigned long)s) + "_0_label";
    struct stat st;
    ASSERT_EQ(lstat((base + ".b64").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << base;
    ASSERT_EQ(lstat((base + ".bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << base;
  }
  SmfUtilFreeTimestampRequest(req);
}

}  // namespace
