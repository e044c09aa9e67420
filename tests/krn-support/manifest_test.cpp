// Manifest module in a build without the crypto library: code names, the
// library error of ManifestInit, accessors on a context, and failure (never
// success) from every call that needs the library.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "zormft.h"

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
  std::string s = text;
  free(text);
  return s;
}

TEST(Manifest, SmfCodeNames)
{
  const char* names[] = {
    "SMF_OK", "SMF_ERROR", "SMF_ENOMEM", "SMF_EINVARG", "SMF_ENOTIMPL", "SMF_EINTERNAL",
    "SMF_EINIT", "SMF_EEOL", "SMF_ESIGNATURE", "SMF_ESSFLIB", "SMF_EDIGEST",
    "SMF_EDIGESTLIB", "SMF_ELIBRARY", "SMF_EENCODE", "SMF_EDECODE", "SMF_ECONV",
    "SMF_EPARSE", "SMF_EFILENOTFOUND", "SMF_EBODY_NOT_EQUAL", "SMF_ETSA", "SMF_ECRL",
    "SMF_ECRL_REVOKED", "SMF_ECRL_MISSING", "SMF_ECRL_OUTDATED", "SMF_ESIGNATURE_EXTERNAL",
    "SMF_ESIGNATURE_VALIDATION", "SMF_ESIGNATURE_UNKNOWN",
  };
  for (int code = 0; code <= SMF_ESIGNATURE_UNKNOWN; ++code)
    EXPECT_STREQ(ManifestSmfRcName(code), names[code]) << code;
  EXPECT_EQ(SMF_ELIBRARY, 12);
  EXPECT_EQ(SMF_EBODY_NOT_EQUAL, 18);
  for (int code : {-1, 27, 1000})
    EXPECT_STREQ(ManifestSmfRcName(code), "SMF_UNKNOWN_ERROR") << code;
}

TEST(Manifest, SsfCodeNames)
{
  EXPECT_STREQ(ManifestSsfErrorName(0), "SSF_API_OK");
  EXPECT_STREQ(ManifestSsfErrorName(27), "SSF_API_SIGNER_NOT_OK");
  EXPECT_STREQ(ManifestSsfErrorName(204), "SSF_KRN_NOSSFLIB");
  EXPECT_STREQ(ManifestSsfErrorName(337), "SSF_API_TSTAMP_OUTSIDE_TSA_CERT_VALIDITY");
  EXPECT_STREQ(ManifestSsfErrorName(15), "Unknown SSF-RC 0x0000000f");
  EXPECT_STREQ(ManifestSsfErrorName(-1), "Unknown SSF-RC 0xffffffff");
}

TEST(Manifest, FreshContextAccessors)
{
  Ctx c = zeroContext();
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "");
  EXPECT_EQ(ManifestGetSmfRc(c.get()), 0);
  EXPECT_EQ(ManifestGetSsfRc(c.get()), 0);
  EXPECT_EQ(ManifestGetSeverity(c.get()), 0);
  EXPECT_STREQ(ManifestGetSeverityName(c.get()), "OK");
  // Nothing was verified: every name is "NULL" and no error is invented.
  EXPECT_STREQ(ManifestGetSigner(c.get()), "NULL");
  EXPECT_EQ(take(ManifestGetSubject(c.get())), "NULL");
  EXPECT_EQ(take(ManifestGetIssuer(c.get())), "NULL");
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "");
  EXPECT_EQ(ManifestGetSmfRc(c.get()), 0);
  EXPECT_EQ(c->used_len, 0u);

  // The severity counts only together with an error text; its name does not.
  c->severity = SMF_SEVERITY_ERROR;
  EXPECT_EQ(ManifestGetSeverity(c.get()), 0);
  EXPECT_STREQ(ManifestGetSeverityName(c.get()), "ERROR");
  c->severity = SMF_SEVERITY_LOGGABLE_WARNING;
  EXPECT_STREQ(ManifestGetSeverityName(c.get()), "LOGGABLE_WARNING");
  c->severity = 7;
  EXPECT_STREQ(ManifestGetSeverityName(c.get()), "WARNING");
}

TEST(Manifest, InitReportsTheMissingCryptoLibrary)
{
  Ctx c = zeroContext();
  // Whatever the context held is cleared first.
  c->used_len = 99;
  c->smf_rc = SMF_EPARSE;
  c->ssf_rc = 27;
  c->content = nullptr;
  EXPECT_EQ(ManifestInit(c.get(), nullptr, "SHA256", "PKCS7-TSTAMP", "SHA256"), SMF_ELIBRARY);
  EXPECT_STREQ(ManifestSmfRcName(ManifestGetSmfRc(c.get())), "SMF_ELIBRARY");
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "ZOR Crypto Library could not be loaded");
  EXPECT_EQ(ManifestGetSeverity(c.get()), SMF_SEVERITY_WARNING);
  EXPECT_STREQ(ManifestGetSeverityName(c.get()), "WARNING");
  EXPECT_EQ(c->used_len, 0u);
  EXPECT_EQ(ManifestGetSsfRc(c.get()), 0);
  EXPECT_EQ(c->content, c->builtin);
  // A code is set (12 is no minor error): the signer is unknown, not "NULL".
  EXPECT_STREQ(ManifestGetSigner(c.get()), "Unknown signer");
  // A library path of the caller's choice gives the same answer (the caller
  // releases what the context holds before preparing it again).
  EXPECT_EQ(ManifestFreeContext(c.get()), 0);
  EXPECT_EQ(ManifestInit(c.get(), "/nonexistent/libzorcrypto.so", nullptr, nullptr, nullptr),
            SMF_ELIBRARY);
  EXPECT_EQ(ManifestInitLibrary(nullptr), SMF_ELIBRARY);
  // The module's default context.
  EXPECT_EQ(ManifestInit(nullptr, "", nullptr, nullptr, nullptr), SMF_ELIBRARY);
  EXPECT_EQ(ManifestGetSmfRc(nullptr), SMF_ELIBRARY);
  EXPECT_STREQ(ManifestGetErrorText(nullptr), "ZOR Crypto Library could not be loaded");
  EXPECT_EQ(ManifestFreeContext(nullptr), 0);
  EXPECT_STREQ(ManifestGetErrorText(nullptr), "");
  EXPECT_EQ(ManifestCleanup(), 0);
  EXPECT_EQ(ManifestCleanup(), 0);
}

TEST(Manifest, CallsNeedingTheLibraryFail)
{
  Ctx c = zeroContext();
  ASSERT_EQ(ManifestInit(c.get(), nullptr, nullptr, nullptr, nullptr), SMF_ELIBRARY);
  // The failed set-up leaves no file hash: digests cannot start.
  SMF_FILE file;
  memset(&file, 0x5a, sizeof file);
  EXPECT_EQ(ManifestOpenFile(c.get(), &file, "a/b.txt", 7, 0), SMF_EDIGESTLIB);
  EXPECT_EQ(file.name, nullptr) << "file record cleared";
  const char data[] = "data";
  EXPECT_EQ(ManifestUpdateFile(&file, data, 4), SMF_EFILENOTFOUND);
  EXPECT_EQ(ManifestUpdateFile(&file, nullptr, 0), SMF_EFILENOTFOUND);
  EXPECT_EQ(ManifestCloseFile(&file), SMF_EFILENOTFOUND);
  char* out = nullptr;
  size_t outlen = 77;
  // No file was opened: the context is not ready to sign, which is what
  // signing reports before it needs the library.
  EXPECT_EQ(ManifestSign(c.get(), nullptr, nullptr, "http://127.0.0.1:1/", nullptr, &out,
                         &outlen), SMF_EINTERNAL);
  EXPECT_EQ(outlen, 77u);
  EXPECT_NE(std::string(ManifestGetErrorText(c.get()))
                .find("\nManifest context is not ready to sign (read mode) "),
            std::string::npos);
  // The local signature says so under its own name, as the newest line.
  const std::string beforeLocal = ManifestGetErrorText(c.get());
  EXPECT_EQ(ManifestLocalSign(c.get(), nullptr, nullptr, &out, &outlen), SMF_EINTERNAL);
  EXPECT_EQ(outlen, 77u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(std::string(ManifestGetErrorText(c.get())),
            beforeLocal + "\nManifestLocalSign: Manifest context is not ready to sign (read mode) ");
  EXPECT_EQ(ManifestLoadExternal(c.get(), "/etc/hostname"), SMF_EPARSE);
  const char text[] = "ZOR-MANIFEST\n";
  EXPECT_EQ(ManifestVerify(c.get(), text, sizeof text - 1, nullptr, nullptr, nullptr, 0, 1, 0),
            SMF_ELIBRARY);
  EXPECT_EQ(ManifestVerifyFiles(c.get(), text, sizeof text - 1, nullptr, nullptr, nullptr, 0),
            SMF_ELIBRARY);
  EXPECT_EQ(ManifestVerifySignatureOnly(c.get(), text, sizeof text - 1, nullptr, nullptr,
                                        nullptr, 0), SMF_ELIBRARY);
  Ctx other = zeroContext();
  EXPECT_EQ(ManifestCompare(c.get(), other.get()), SMF_EINVARG) << "neither lists a file";
  EXPECT_EQ(c->used_len, 0u) << "no manifest text of any kind";

  // Every failure is recorded; the first code stays.
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_ELIBRARY);
  std::string errors = ManifestGetErrorText(c.get());
  EXPECT_EQ(errors.rfind("ZOR Crypto Library could not be loaded\n", 0), 0u);
  EXPECT_GT(std::count(errors.begin(), errors.end(), '\n'), 5);

  // Zero-filled file records from the tool: never opened, so an update
  // does nothing and a close finds no file.
  SMF_FILE zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(ManifestUpdateFile(&zero, data, 4), SMF_OK);
  EXPECT_NE(ManifestCloseFile(&zero), SMF_OK);
  EXPECT_EQ(ManifestUpdateFile(nullptr, data, 4), SMF_EINVARG);
  EXPECT_EQ(ManifestCloseFile(nullptr), SMF_EINVARG);
  EXPECT_EQ(ManifestFreeContext(nullptr), 0);
}

TEST(Manifest, ArgumentChecksComeFirst)
{
  Ctx c = zeroContext();
  EXPECT_EQ(ManifestOpenFile(c.get(), nullptr, "x", 1, 0), SMF_EINVARG);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "Manifest context handle null");
  EXPECT_EQ(ManifestGetSmfRc(c.get()), SMF_EINVARG);
  Ctx d = zeroContext();
  SMF_FILE file;
  EXPECT_EQ(ManifestOpenFile(d.get(), &file, "", 0, 0), SMF_EINVARG);
  EXPECT_STREQ(ManifestGetErrorText(d.get()), "Invalid empty input file name passed");

  // A minor error (no SSF code, SMF code up to 5) is dropped before results are read.
  EXPECT_STREQ(ManifestGetSigner(d.get()), "NULL");
  EXPECT_STREQ(ManifestGetErrorText(d.get()), "");
  EXPECT_EQ(ManifestGetSmfRc(d.get()), 0);
}

TEST(Manifest, VerificationResultsInTheContext)
{
  Ctx c = zeroContext();
  static const char signer[] = "ZOR software";
  c->signature_offset = 120;
  c->signer = signer;
  c->subject = strdup("CN=Signer");
  c->issuer = strdup("CN=Issuer");
  EXPECT_STREQ(ManifestGetSigner(c.get()), "ZOR software");
  EXPECT_EQ(take(ManifestGetSubject(c.get())), "CN=Signer");
  EXPECT_EQ(take(ManifestGetIssuer(c.get())), "CN=Issuer");
  c->signer = nullptr;
  c->signature_offset = 120;
  EXPECT_STREQ(ManifestGetSigner(c.get()), "Unknown signer");
  EXPECT_EQ(ManifestFreeContext(c.get()), 0);
  EXPECT_EQ(c->subject, nullptr);
  EXPECT_EQ(c->issuer, nullptr);
}

TEST(Manifest, NamesAfterAFailedVerification)
{
  // Any code set (here the signature was refused before a name was known):
  // the signer is "Unknown signer", the missing names are "NULL" with their
  // messages recorded after the error that came first.
  for (int which = 0; which < 2; ++which) {
    Ctx c = zeroContext();
    if (which == 0)
      c->smf_rc = SMF_ESIGNATURE;
    else
      c->ssf_rc = 22;
    c->error_text = strdup("The signature was refused");
    EXPECT_STREQ(ManifestGetSigner(c.get()), "Unknown signer");
    EXPECT_EQ(take(ManifestGetSubject(c.get())), "NULL");
    EXPECT_EQ(take(ManifestGetIssuer(c.get())), "NULL");
    EXPECT_STREQ(ManifestGetErrorText(c.get()),
                 "The signature was refused\n"
                 "No subject name available, because an error occurred before\n"
                 "No issuer name available, because an error occurred before");
    EXPECT_EQ(ManifestFreeContext(c.get()), 0);
  }
}

TEST(Manifest, FreedTextIsNotLeftReachable)
{
  // A manifest text that outgrew the built-in buffer lives on the heap; once
  // it is freed the context no longer points at it.
  Ctx c = zeroContext();
  c->heap_buffer = (char*)malloc(100000);
  memset(c->heap_buffer, 'm', 100000);
  c->content = c->heap_buffer;
  c->used_len = 100000;
  c->heap_size = 100000;
  c->error_text = strdup("message");
  SMF_ENTRY* e = (SMF_ENTRY*)calloc(1, sizeof(SMF_ENTRY));
  e->next = (SMF_ENTRY*)calloc(1, sizeof(SMF_ENTRY));
  c->entries = e;
  EXPECT_EQ(ManifestFreeContext(c.get()), 0);
  EXPECT_EQ(c->heap_buffer, nullptr);
  EXPECT_EQ(c->content, nullptr);
  EXPECT_EQ(c->used_len, 0u);
  EXPECT_EQ(c->entries, nullptr);
  EXPECT_STREQ(ManifestGetErrorText(c.get()), "");
  // A text in the built-in buffer stays readable.
  c->content = c->builtin;
  strcpy(c->builtin, "ZOR-MANIFEST");
  c->used_len = 12;
  EXPECT_EQ(ManifestFreeContext(c.get()), 0);
  EXPECT_EQ(c->content, c->builtin);
  EXPECT_EQ(c->used_len, 12u);
}

}  // namespace
