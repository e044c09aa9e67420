// Crypto library set-up of the manifest module (load failure, a library of
// the wrong kind, a second set-up), signing edge cases with the test PKI,
// and the time-stamp client's URL splitting and HTTP reply reader.
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"
#include "ssfsup.h"
#include "nixxpub.h"
#include "srcdir.h"
#include "hugetext.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <limits.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

struct CtxDeleter {
  void operator()(SMF_CTX* c) const
  {
    ManifestFreeContext(c);
    free(c);
  }
};
using Ctx = std::unique_ptr<SMF_CTX, CtxDeleter>;

Ctx zeroContext()
{
  return Ctx((SMF_CTX*)calloc(1, sizeof(SMF_CTX)));
}

std::string take(char* text)
{
  std::string s = text != nullptr ? text : "(null)";
  free(text);
  return s;
}

}  // namespace

TEST(ManifestLibrary, LoadFailureWrongKindAndSecondSetUp)
{
  Ctx c = zeroContext();
  EXPECT_EQ(ManifestInit(c.get(), "/nonexistent/libzorcrypto.so", nullptr, nullptr, nullptr), SMF_ELIBRARY);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "ZOR Crypto Library could not be loaded");
  ManifestFreeContext(c.get());
  // A library without kernel version record loads but is refused, and every
  // further set-up checks it again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ManifestInit(c.get(), SSFMINI_PLAIN, nullptr, nullptr, nullptr), SMF_ELIBRARY);
    EXPECT_STREQ(ManifestGetErrorText(c.get()), "Manifest verification library must be DARADUROZURU");
    ManifestFreeContext(c.get());
  }
  EXPECT_EQ(ManifestInitLibrary(SSFMINI_PLAIN), SMF_ELIBRARY);
  EXPECT_EQ(ManifestCleanup(), 0);
  // The real library after the clean-up; the second set-up does not load again.
  EXPECT_EQ(ManifestInit(c.get(), ZORCRYPTO_LIB, "sha-256", "PKCS7-TSTAMP and more", "Sha512"), SMF_OK)
      << ManifestGetErrorText(c.get());
  EXPECT_STREQ(ManifestGetSignatureFormat(c.get()), "PKCS7-TSTAMP");
  EXPECT_STREQ(ManifestGetSignatureHash(c.get()), "SHA512");
  ManifestFreeContext(c.get());
  EXPECT_EQ(ManifestInit(c.get(), "/nonexistent/other.so", nullptr, "PKCS7", nullptr), SMF_OK);
  EXPECT_STREQ(ManifestGetSignatureFormat(c.get()), "PKCS7");
  ManifestFreeContext(c.get());
  EXPECT_EQ(ManifestInit(c.get(), nullptr, nullptr, "CMS", nullptr), SMF_EINVARG);
  ManifestFreeContext(c.get());
  EXPECT_EQ(ManifestInitLibrary(nullptr), SMF_OK);
  // The last-error text of a code with details from the library, and of one
  // without: the code's description.
  EXPECT_EQ(take(ManifestGetCryptoLastError(smfISupport(), 1, 17, 0)), SsfErrorDescription(17));
  EXPECT_EQ(ManifestCleanup(), 0);
}

TEST(ManifestLibrary, PatchLevelTooLow)
{
  Ctx c = zeroContext();
  EXPECT_EQ(ManifestInit(c.get(), OLDPATCH_LIB, nullptr, nullptr, nullptr), SMF_ELIBRARY);
  EXPECT_STREQ(ManifestGetErrorText(c.get()),
               "DARADUROZURU patch level for software signatures must be 35 but it is 34. Please update.");
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_ELIBRARY);
  // The library stays loaded; a second set-up checks the level again.
  ManifestFreeContext(c.get());
  EXPECT_EQ(ManifestInit(c.get(), ZORCRYPTO_LIB, nullptr, nullptr, nullptr), SMF_ELIBRARY);
  EXPECT_NE(std::string(ManifestGetErrorText(c.get())).find("but it is 34"), std::string::npos);
  // The library's last-error text names the level needed, whatever the code.
  EXPECT_EQ(take(ManifestGetCryptoLastError(smfISupport(), 0, 5, 0)), "DARADUROZURU must have patch level 35");
  EXPECT_EQ(take(ManifestGetCryptoLastError(smfISupport(), 1, 27, 22)), "DARADUROZURU must have patch level 35");
  ManifestFreeContext(c.get());
  EXPECT_EQ(ManifestCleanup(), 0);
}

class ManifestSigning : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/zorsnt-sign-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string script = ZorSourceDir() + "/tests/pki/mkpki.sh";
    std::string cmd = "bash " + script + " " + dir_ + "/pki >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << "the test PKI is made by " << script
                                      << " (needs bash and openssl; ZOR_SOURCE_DIR names another source tree)";
    setenv("SECUDIR", (dir_ + "/pki").c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    std::string cmd = "rm -rf " + dir_;
    (void)system(cmd.c_str());
    ManifestCleanup();
  }
  Ctx written(const char* format)
  {
    Ctx c = zeroContext();
    EXPECT_EQ(ManifestInit(c.get(), ZORCRYPTO_LIB, "SHA256", format, "SHA256"), SMF_OK);
    for (const char* name : {"a.txt", "dir/b.bin"}) {
      SMF_FILE f;
      EXPECT_EQ(ManifestOpenFile(c.get(), &f, name, strlen(name), 0), SMF_OK);
      EXPECT_EQ(ManifestUpdateFile(&f, name, strlen(name)), SMF_OK);
      EXPECT_EQ(ManifestCloseFile(&f), SMF_OK);
    }
    return c;
  }
  static std::string pse(const char* name) { return dir_ + "/pki/" + name; }
  static std::string dir_;
};
std::string ManifestSigning::dir_;

TEST_F(ManifestSigning, EdgeCases)
{
  // Read mode: nothing was opened.
  Ctx r = zeroContext();
  ASSERT_EQ(ManifestInit(r.get(), ZORCRYPTO_LIB, nullptr, nullptr, nullptr), SMF_OK);
  EXPECT_EQ(ManifestSign(r.get(), pse("signer.pse").c_str(), "test", "http://127.0.0.1:1/", nullptr, nullptr,
                         nullptr), SMF_EINTERNAL);

  // No authority: the signature is made, the text stays without a block.
  Ctx c = written("PKCS7-TSTAMP");
  uint64_t before = ManifestGetContentLength(c.get());
  EXPECT_EQ(ManifestSign(c.get(), pse("signer.pse").c_str(), "test", nullptr, nullptr, nullptr, nullptr), SMF_ETSA);
  EXPECT_EQ(ManifestGetContentLength(c.get()), before + 1) << "only the closing empty line";
  EXPECT_EQ(std::string(ManifestGetContent(c.get())).find("-----BEGIN"), std::string::npos);
  EXPECT_NE(std::string(ManifestGetErrorText(c.get())).find("No Timestamp Authority set"), std::string::npos);

  // A key that cannot sign: the crypto library's code and text.
  Ctx k = written("PKCS7-TSTAMP");
  EXPECT_EQ(ManifestSign(k.get(), pse("signer.pse").c_str(), "wrong", "http://127.0.0.1:1/", nullptr, nullptr,
                         nullptr), SMF_ESSFLIB);
  EXPECT_NE(ManifestGetSsfRc(k.get()), 0);
  EXPECT_STRNE(ManifestGetErrorText(k.get()), "");

  // Local signature with copy-out; the text verifies and ends with the marker.
  Ctx l = written("PKCS7");
  std::string out(200000, '\0');
  char* outp = &out[0];
  size_t outLen = out.size();
  ASSERT_EQ(ManifestLocalSign(l.get(), pse("prodsigner.pse").c_str(), "test", &outp, &outLen), SMF_OK)
      << ManifestGetErrorText(l.get());
  out.resize(outLen);
  EXPECT_EQ(outLen, ManifestGetContentLength(l.get()));
  EXPECT_EQ(out.rfind("\n-----END SIGNATURE-----"), out.size() - 24);
  Ctx v = zeroContext();
  ASSERT_EQ(ManifestInit(v.get(), nullptr, nullptr, nullptr, nullptr), SMF_OK);
  EXPECT_EQ(ManifestVerify(v.get(), out.data(), out.size(), nullptr, nullptr, "", 0, 0, 1), SMF_ESIGNATURE_EXTERNAL);
  EXPECT_EQ(ManifestGetSeverity(v.get()), SMF_SEVERITY_LOGGABLE_WARNING);
  EXPECT_STREQ(ManifestGetSigner(v.get()), "ZOR software");
  EXPECT_NE(take(ManifestGetSubject(v.get())).find("ZOR Software Signer"), std::string::npos);
  EXPECT_NE(take(ManifestGetIssuer(v.get())).find("ZOR Productive Root"), std::string::npos);
  // Subject and issuer are fresh copies each time.
  char* s1 = ManifestGetSubject(v.get());
  char* s2 = ManifestGetSubject(v.get());
  EXPECT_NE(s1, s2);
  free(s1);
  free(s2);

  // Copy-out refusals: a buffer too small, no buffer.
  for (int which = 0; which < 2; ++which) {
    Ctx o = written("PKCS7");
    char tiny[8];
    char* tinyp = tiny;
    char* nullp = nullptr;
    size_t len = which == 0 ? sizeof tiny : 5;
    EXPECT_EQ(ManifestLocalSign(o.get(), pse("prodsigner.pse").c_str(), "test", which == 0 ? &tinyp : &nullp, &len),
              SMF_EINVARG);
    EXPECT_EQ(len, ManifestGetContentLength(o.get()));
  }

  // A big manifest: the armour grows the text and stays whole.
  Ctx b = zeroContext();
  ASSERT_EQ(ManifestInit(b.get(), nullptr, "SHA512", "PKCS7", "SHA256"), SMF_OK);
  for (int i = 0; i < 600; ++i) {
    std::string name = "some/longer/directory/name/file-" + std::to_string(i);
    SMF_FILE f;
    ASSERT_EQ(ManifestOpenFile(b.get(), &f, name.data(), name.size(), 0), SMF_OK);
    ASSERT_EQ(ManifestCloseFile(&f), SMF_OK);
  }
  ASSERT_EQ(ManifestLocalSign(b.get(), pse("prodsigner.pse").c_str(), "test", nullptr, nullptr), SMF_OK);
  std::string text(ManifestGetContent(b.get()), ManifestGetContentLength(b.get()));
  EXPECT_GT(text.size(), (size_t)SMF_BUILTIN_BUFFER_SIZE);
  EXPECT_EQ(text.size(), strlen(ManifestGetContent(b.get())));
  Ctx bv = zeroContext();
  ASSERT_EQ(ManifestInit(bv.get(), nullptr, nullptr, nullptr, nullptr), SMF_OK);
  EXPECT_EQ(ManifestVerify(bv.get(), text.data(), text.size(), nullptr, nullptr, "", 0, 0, 0),
            SMF_ESIGNATURE_EXTERNAL) << ManifestGetErrorText(bv.get());
}

// A text whose length the crypto library's 32-bit count cannot hold is
// refused whole, before a byte of it is read, when it is signed and when it
// is checked; never signed or checked over its length modulo 2^32. The text
// is a reserved mapping of a few MiB of real memory.
TEST_F(ManifestSigning, TextBeyondFourGiBIsRefusedWhole)
{
  const size_t length = (size_t)UINT_MAX + 1 + 100;
  HugeText huge(length, 'a');
  ASSERT_NE(huge.data(), nullptr);
  Ctx c = written("PKCS7");
  unsigned char* sig = nullptr;
  unsigned int sigLen = 0;
  EXPECT_EQ(CreateManifestSignature(c.get(), "PKCS7", 5, huge.data(), length, &sig, &sigLen, smfISupport(), 1,
                                    pse("signer.pse").c_str(), "test"),
            SMF_EINVARG);
  EXPECT_EQ(sig, nullptr);
  EXPECT_NE(std::string(ManifestGetErrorText(c.get())).find("too long to be signed"), std::string::npos)
      << ManifestGetErrorText(c.get());
  free(sig);

  const size_t longer = (size_t)UINT_MAX + (16u << 20) + 1;
  HugeText text(longer, 'a');
  ASSERT_NE(text.data(), nullptr);
  Ctx v = zeroContext();
  ASSERT_EQ(ManifestInit(v.get(), nullptr, nullptr, nullptr, nullptr), SMF_OK);
  EXPECT_EQ(ManifestVerify(v.get(), text.data(), longer, nullptr, nullptr, "", 0, 0, 0), SMF_EINVARG);
  EXPECT_NE(std::string(ManifestGetErrorText(v.get())).find("too long to be checked"), std::string::npos)
      << ManifestGetErrorText(v.get());
}

TEST(TimestampClient, SplitUrl)
{
  struct Case {
    const char* url;
    int rc;
    const char *scheme, *user, *password, *host, *port, *path, *shown;
  } cases[] = {
      {"http://tsa.example/ts", 0, "http", nullptr, nullptr, "tsa.example", nullptr, "/ts", "http://tsa.example/ts"},
      {"http://127.0.0.1:3128", 0, "http", nullptr, nullptr, "127.0.0.1", "3128", nullptr, "http://127.0.0.1:3128"},
      {"https://u:s3cret@h:8443/a/b", 0, "https", "u", "s3cret", "h", "8443", "/a/b", "https://h:8443/a/b"},
      {"http://h/p:x", 0, "http", nullptr, nullptr, "h", nullptr, "/p:x", "http://h/p:x"},
      {"http://h", 0, "http", nullptr, nullptr, "h", nullptr, nullptr, "http://h"},
      {"http://user@h/ts", 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"h/ts", 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  auto same = [](const char* a, const char* b) { return (a == nullptr && b == nullptr) || (a && b && !strcmp(a, b)); };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url != nullptr ? k.url : "(null)");
    SMFUTIL_TRCCTX trace = {nullptr, 0};
    SMFUTIL_URL* u = nullptr;
    char* shown = nullptr;
    ASSERT_EQ(SmfUtilSplitURL(&trace, k.url, &u, &shown), k.rc);
    if (k.rc == 0) {
      EXPECT_TRUE(same(u->scheme, k.scheme));
      EXPECT_TRUE(same(u->user, k.user));
      EXPECT_TRUE(same(u->password, k.password));
      EXPECT_TRUE(same(u->host, k.host));
      EXPECT_TRUE(same(u->port, k.port));
      EXPECT_TRUE(same(u->path, k.path));
      EXPECT_STREQ(shown, k.shown);
      SmfUtilFreeURL(u);
      SMFUTIL_FREE(shown);
    } else {
      EXPECT_NE(trace.text, nullptr);
    }
    if (trace.text != nullptr)
      SMFUTIL_FREE(trace.text);
  }
}

namespace {

struct Reply {
  int rc;
  int len;
  std::string body, type, error;
};

// Feeds bytes to the reader over a raw network-interface connection on
// loopback; step > 0 writes that many bytes per write from a second thread,
// pause_ms apart, and keep_open leaves the writing side open after the last
// byte (the reader must not wait for it). exchange_ms > 0 reads as part of an
// exchange bounded to that many milliseconds as a whole.
Reply readReply(const std::string& bytes, bool withBody = true, size_t step = 0, bool keep_open = false,
                int pause_ms = 0, int exchange_ms = 0)
{
  EXPECT_EQ(NiInit(), 0);
  NI_NODEADDR lo;
  memset(&lo, 0, sizeof lo);
  lo.addr[10] = 0xff;
  lo.addr[11] = 0xff;
  lo.addr[12] = 127;
  lo.addr[15] = 1;
  uint16_t port = 0;
  NI_HDL lis = -1, cli = -1, srv = -1;
  EXPECT_EQ(NiServerHandleEx(&lo, &port, NI_PROTO_FAM_IPv4, 0, &lis), 0);
  EXPECT_EQ(NiRawHandle("127.0.0.1", std::to_string(port).c_str(), 5000, &cli), 0);
  EXPECT_EQ(NiAcceptEx(lis, 5000, &srv, nullptr, nullptr), 0);
  int wfd = -1;
  EXPECT_EQ(NiHdlToSock(srv, &wfd), 0);
  std::atomic<bool> stop{false};
  std::thread writer([&]() {
    size_t n = step == 0 ? bytes.size() : step;
    for (size_t off = 0; off < bytes.size() && !stop; off += n) {
      if (pause_ms > 0 && off > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      size_t k = std::min(n, bytes.size() - off);
      if (send(wfd, bytes.data() + off, k, MSG_NOSIGNAL) != (ssize_t)k)
        break;
    }
    if (!keep_open)
      shutdown(wfd, SHUT_WR);
  });
  SMFUTIL_TRCCTX trace = {nullptr, 0};
  char* type = nullptr;
  int len = -1;
  unsigned char* body = nullptr;
  Reply r;
  if (exchange_ms > 0)
    smfIExchangeBegin(exchange_ms);
  r.rc = SmfUtilReadHttpResponse(&trace, 0, cli, nullptr, &type, withBody ? &len : nullptr,
                                 withBody ? &body : nullptr);
  smfIExchangeEnd();
  stop = true;
  writer.join();
  r.len = len;
  if (body != nullptr) {
    r.body.assign((const char*)body, (size_t)len);
    SMFUTIL_FREE(body);
  }
  if (type != nullptr) {
    r.type = type;
    SMFUTIL_FREE(type);
  }
  if (trace.text != nullptr) {
    r.error = trace.text;
    SMFUTIL_FREE(trace.text);
  }
  EXPECT_EQ(NiCloseHandle(cli), 0);
  EXPECT_EQ(NiCloseHandle(srv), 0);
  EXPECT_EQ(NiCloseHandle(lis), 0);
  EXPECT_EQ(NiExit(), 0);
  return r;
}

}  // namespace

TEST(TimestampClient, ReplyReader)
{
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int rc;
    const char* body;
    const char* error;
  } cases[] = {
      {"length", ok + "Content-Length: 5\r\n\r\nhello", 0, "hello", nullptr},
      {"no length, read to the end", ok + "\r\nto the end", 0, "to the end", nullptr},
      {"LF-only lines", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", 0, "hi", nullptr},
      {"status 500", "HTTP/1.0 500 Internal Error\r\nContent-Length: 4\r\n\r\nbad!", 6, nullptr,
       "response code 500 (Internal Error); Body:\n>>>\nbad!\n<<<"},
      {"status 404 without body", "HTTP/1.0 404 Not Found\r\n\r\n", 6, nullptr, "No body"},
      {"CR without LF in a line", "HTTP/1.0 200 OK\rX\n\n", 5, nullptr, "header line separator"},
      {"CR without LF at the end", "HTTP/1.0 200 OK\r\n\rX", 5, nullptr, "header/body separator"},
      {"no reason phrase", "HTTP/1.0 200\r\n\r\n", 5, nullptr, "second <space>"},
      {"no blank", "HTTP/1.0\r\n\r\n", 5, nullptr, "first <space>"},
      {"status not a number", "HTTP/1.0 2x0 OK\r\n\r\n", 5, nullptr, "cannot be parsed"},
      {"negative length", ok + "Content-Length: -1\r\n\r\n", 5, nullptr, "Content length cannot be parsed"},
      {"length not a number", ok + "Content-Length: 12abc\r\n\r\n", 5, nullptr, "Content length cannot be parsed"},
      {"length above the cap", ok + "Content-Length: 1000001\r\n\r\n", 5, nullptr, "1000001"},
      {"length beyond int", ok + "Content-Length: 99999999999999999999\r\n\r\n", 5, nullptr, "cannot be parsed"},
      {"short body", ok + "Content-Length: 10\r\n\r\nabc", 5, nullptr, "less bytes for body"},
      {"more than announced", ok + "Content-Length: 2\r\n\r\nabc", 5, nullptr, "even more data"},
      {"header cut off", "HTTP/1.0 200 OK\r\nContent-", 5, nullptr, "Unexpected read state"},
      {"closed without a byte", "", 5, nullptr, "closed the connection without an answer"},
      {"body without length beyond the cap", ok + "\r\n" + std::string(1000001, 'x'), 5, nullptr, "exceeds"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Reply r = readReply(k.bytes);
    EXPECT_EQ(r.rc, k.rc) << r.error;
    if (k.body != nullptr) {
      EXPECT_EQ(r.body, k.body);
    }
    if (k.error != nullptr) {
      EXPECT_NE(r.error.find(k.error), std::string::npos) << r.error;
    }
  }
  // Content type: case of the name and value kept as sent.
  Reply t = readReply("HTTP/1.0 200 OK\r\ncontent-TYPE:   Application/Timestamp-Reply\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.type, "Application/Timestamp-Reply");
  EXPECT_EQ(t.len, 0);
  // One byte per write gives the same result.
  Reply slow = readReply(ok + "Content-Length: 5\r\n\r\nhello", true, 1);
  EXPECT_EQ(slow.rc, 0) << slow.error;
  EXPECT_EQ(slow.body, "hello");
  // The announced length ends the reading; the peer need not close.
  Reply open = readReply(ok + "Content-Length: 5\r\n\r\nhello", true, 0, true);
  EXPECT_EQ(open.rc, 0) << open.error;
  EXPECT_EQ(open.body, "hello");
  // A long error body is shown bounded.
  Reply big = readReply("HTTP/1.0 503 Busy\r\n\r\n" + std::string(500000, 'E'));
  EXPECT_EQ(big.rc, 6);
  EXPECT_LT(big.error.size(), 4000u);
  // The proxy's tunnel answer: no body expected.
  Reply tunnel = readReply("HTTP/1.0 200 Connection established\r\n\r\n", false);
  EXPECT_EQ(tunnel.rc, 0) << tunnel.error;
  Reply extra = readReply("HTTP/1.0 200 Connection established\r\n\r\nX", false);
  EXPECT_EQ(extra.rc, 5);
}

TEST(TimestampClient, WholeExchangeIsBounded)
{
  // An authority that sends one byte at a time, each well within the limit
  // of a single read, is cut off when the exchange's whole time is over; the
  // same bytes read without that bound arrive complete.
  const std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: 5\r\n\r\nhello";
  Reply cut = readReply(reply, true, 1, false, 20, 300);
  EXPECT_EQ(cut.rc, 4);
  EXPECT_NE(cut.error.find("The exchange with the time-stamp authority took longer than its limit"),
            std::string::npos)
      << cut.error;
  EXPECT_EQ(cut.len, -1);
  Reply whole = readReply(reply, true, 1, false, 20, 0);
  EXPECT_EQ(whole.rc, 0) << whole.error;
  EXPECT_EQ(whole.body, "hello");
}
