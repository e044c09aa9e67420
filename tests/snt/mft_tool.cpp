/* Command-line front end of the manifest module for the end-to-end tests.
 *
 *   mft_tool build HASH            manifest of the files named on stdin (one
 *                                  per line, read from the working directory)
 *   mft_tool external HASH FILE    builds that manifest, then compares the
 *                                  manifest file FILE with it
 *   mft_tool check FILE            parses the manifest file FILE and checks
 *                                  the listed local files
 *   mft_tool init [LIBRARY]        ManifestInit with the tool's reading values
 *   mft_tool localsign LIBRARY HASH KEY PWD
 *                                  manifest of the files named on stdin,
 *                                  signed without time stamp (format PKCS7)
 *   mft_tool verify LIBRARY FILE KEY PWD CRL CHECK
 *                                  verifies the signed manifest FILE ("-" for
 *                                  KEY, PWD or CRL: none; CRL "empty": data of
 *                                  length 0; CHECK 1: also the local files)
 *
 * Prints the manifest text (build) or "rc <code> <name>" and the error text. */
#include "zormft.h"
#include "sntmftint.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>
#include <vector>

static int build(SMF_CTX* ctx, const char* hash, const char* format = nullptr)
{
  ctx->content = ctx->builtin;
  int rc = smfISetup(ctx, hash, format, nullptr);
  if (rc != 0)
    return rc;
  std::string name;
  std::vector<char> buf(65536);
  while (std::getline(std::cin, name)) {
    if (name.empty())
      continue;
    FILE* f = fopen(name.c_str(), "rb");
    if (f == nullptr) {
      perror(name.c_str());
      return 99;
    }
    SMF_FILE file;
    rc = ManifestOpenFile(ctx, &file, name.data(), name.size(), 0);
    size_t n;
    while (rc == 0 && (n = fread(buf.data(), 1, buf.size(), f)) > 0)
      rc = ManifestUpdateFile(&file, buf.data(), n);
    fclose(f);
    if (rc == 0)
      rc = ManifestCloseFile(&file);
    if (rc != 0)
      return rc;
  }
  return 0;
}

static int report(SMF_CTX* ctx, int rc)
{
  printf("rc %d %s\n%s\n", rc, ManifestSmfRcName(rc), ManifestGetErrorText(ctx));
  return rc == 0 ? 0 : 1;
}

static bool readFile(const char* path, std::string& text)
{
  FILE* f = fopen(path, "rb");
  if (f == nullptr)
    return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  fclose(f);
  return true;
}

static const char* opt(const char* arg)
{
  return strcmp(arg, "-") == 0 ? nullptr : arg;
}

int main(int argc, char** argv)
{
  SMF_CTX* ctx = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  if (ctx == nullptr || argc < 2)
    return 2;
  std::string cmd = argv[1];
  int rc;
  if (cmd == "build" && argc == 3) {
    rc = build(ctx, argv[2]);
    if (rc != 0)
      return report(ctx, rc);
    fwrite(ctx->content, 1, ctx->used_len, stdout);
  } else if (cmd == "external" && argc == 4) {
    rc = build(ctx, argv[2]);
    if (rc == 0)
      rc = ManifestLoadExternal(ctx, argv[3]);
    report(ctx, rc);
  } else if (cmd == "init") {
    rc = ManifestInit(ctx, argc > 2 ? argv[2] : nullptr, "SHA256", "PKCS7-TSTAMP", "SHA256");
    report(ctx, rc);
    ManifestCleanup();
  } else if (cmd == "localsign" && argc == 6) {
    rc = ManifestInit(ctx, argv[2], argv[3], "PKCS7", argv[3]);
    if (rc == 0)
      rc = build(ctx, argv[3], "PKCS7");
    if (rc == 0)
      rc = ManifestLocalSign(ctx, opt(argv[4]), opt(argv[5]), nullptr, nullptr);
    if (rc != 0)
      return report(ctx, rc);
    fwrite(ctx->content, 1, ctx->used_len, stdout);
    ManifestCleanup();
  } else if (cmd == "verify" && argc == 8) {
    std::string text, crl;
    if (!readFile(argv[3], text))
      return 2;
    const char* crlArg = opt(argv[6]);
    bool haveCrl = crlArg != nullptr && strcmp(crlArg, "empty") != 0;
    if (haveCrl && !readFile(crlArg, crl))
      return 2;
    rc = ManifestInit(ctx, argv[2], "SHA256", "PKCS7-TSTAMP", "SHA256");
    if (rc == 0)
      rc = ManifestVerify(ctx, text.data(), text.size(), opt(argv[4]), opt(argv[5]),
                          crlArg == nullptr ? nullptr : crl.data(), crl.size(), argv[7][0] == '1', 1);
    char* subject = ManifestGetSubject(ctx);
    char* issuer = ManifestGetIssuer(ctx);
    printf("severity %d %s\nsigner %s\nsubject %s\nissuer %s\nssf %d\n", ManifestGetSeverity(ctx),
           ManifestGetSeverityName(ctx), ManifestGetSigner(ctx), subject, issuer, ManifestGetSsfRc(ctx));
    free(subject);
    free(issuer);
    report(ctx, rc);
    ManifestCleanup();
  } else if (cmd == "check" && argc == 3) {
    FILE* f = fopen(argv[2], "rb");
    if (f == nullptr)
      return 2;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    fclose(f);
    ctx->content = text.data();
    ctx->used_len = text.size();
    int32_t state = 0;
    rc = ManifestParse(ctx, &state, 0);
    if (rc == 0 && state == 4)
      rc = ManifestParse(ctx, &state, 1);
    else if (rc == 0)
      rc = SMF_EPARSE;
    report(ctx, rc);
    ctx->content = nullptr;
  } else {
    return 2;
  }
  ManifestFreeContext(ctx);
  free(ctx);
  return 0;
}
