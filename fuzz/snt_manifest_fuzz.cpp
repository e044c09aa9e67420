// Manifest texts from untrusted bytes: the parser's first pass, its check
// pass over local files (in a scratch directory holding names with and
// without backslashes), entry lookups, the comparison with a written manifest, external manifest files
// (ManifestLoadExternal), version records in a file, and the Base64 and
// hex decoders. The first byte chooses options; the rest is the text.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sntmftint.h"
#include "zorha.h"
#include "zormft.h"
#include "zorverinfo.h"

namespace {

SMF_CTX* writtenManifest()
{
  static SMF_CTX* ctx = nullptr;
  if (ctx != nullptr)
    return ctx;
  ctx = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  ctx->content = ctx->builtin;
  smfISetup(ctx, "SHA256", nullptr, nullptr);
  const char* names[] = {"a", "b c", "dir/x.txt", "a"};
  for (const char* n : names) {
    SMF_FILE f;
    if (ManifestOpenFile(ctx, &f, n, strlen(n), 0) == 0) {
      ManifestUpdateFile(&f, n, strlen(n));
      ManifestCloseFile(&f);
    }
  }
  return ctx;
}

/* The check pass reads the listed files from the working directory: it
 * runs in a scratch directory of its own, made once and removed at exit,
 * with the files an extraction of names with backslashes leaves ("d/x\\y"
 * for the listed "d/x/y", both "e/f/g" and "e/f\\g" for "e/f/g" listed
 * twice, two spellings of "k/l/m"), and links: "o" and "e\\o" out of it
 * (absolute, and climbing out with ".."), "i" to "d" below it. */
const char* const kScratchDirs[] = {"d", "e", "e/f", "h\\i", "k", "k\\l"};
const struct {
  const char* name;
  const char* data;
} kScratchFiles[] = {{"a", "a"},     {"d/x\\y", "hello\n"}, {"e/f/g", "world"}, {"e/f\\g", "hello\n"},
                     {"h\\i/j", ""}, {"k/l\\m", "hello\n"}, {"k\\l/m", "world"}};
const struct {
  const char* name;
  const char* to;
} kScratchLinks[] = {{"o", "/tmp"}, {"e\\o", "../.."}, {"i", "d"}};
char scratch[] = "/tmp/snt_fuzz_check_XXXXXX";

void removeScratch()
{
  std::string dir = std::string(scratch) + "/";
  for (const auto& f : kScratchFiles)
    unlink((dir + f.name).c_str());
  for (const auto& l : kScratchLinks)
    unlink((dir + l.name).c_str());
  for (size_t i = sizeof kScratchDirs / sizeof kScratchDirs[0]; i-- > 0;)
    rmdir((dir + kScratchDirs[i]).c_str());
  rmdir(scratch);
}

const char* scratchDir()
{
  static int ready = -1;
  if (ready < 0) {
    ready = 0;
    if (mkdtemp(scratch) == nullptr)
      return nullptr;
    atexit(removeScratch);
    std::string dir = std::string(scratch) + "/";
    for (const char* d : kScratchDirs)
      mkdir((dir + d).c_str(), 0755);
    for (const auto& f : kScratchFiles) {
      FILE* h = fopen((dir + f.name).c_str(), "wb");
      if (h == nullptr)
        return nullptr;
      fputs(f.data, h);
      fclose(h);
    }
    for (const auto& l : kScratchLinks)
      if (symlink(l.to, (dir + l.name).c_str()) != 0)
        return nullptr;
    ready = 1;
  }
  return ready == 1 ? scratch : nullptr;
}

/* The check pass over the listed files, in the scratch directory. */
void checkPass(SMF_CTX* ctx)
{
  const char* dir = scratchDir();
  if (dir == nullptr)
    return;
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0)
    return;
  if (chdir(dir) == 0) {
    int32_t state = 4;
    ManifestParse(ctx, &state, 1);
    if (fchdir(here) != 0)
      abort();
  }
  close(here);
}

void resetErrors(SMF_CTX* ctx)
{
  free(ctx->error_text);
  ctx->error_text = nullptr;
  ctx->smf_rc = 0;
  ctx->severity = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const uint8_t opt = data[0];
  // The text lives in a buffer of exactly its size, so any read past it is caught.
  std::vector<char> text(data + 1, data + size);
  SMF_CTX* written = writtenManifest();

  SMF_CTX* ctx = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  ctx->content = text.empty() ? ctx->builtin : text.data();
  ctx->used_len = text.size();
  int32_t state = 0;
  SMF rc = ManifestParse(ctx, &state, 0);
  if (rc == SMF_OK && state == 4) {
    for (SMF_ENTRY* e = ctx->entries; e != nullptr; e = e->next) {
      SMF_FILE f;
      memset(&f, 0, sizeof f);
      f.name = (char*)malloc(e->name_len + 1);
      memcpy(f.name, e->name, e->name_len);
      f.name[e->name_len] = '\0';
      f.name_len = e->name_len;
      ManifestFindEntry(ctx, &f, opt & 1);
      free(f.name);
    }
    /* The check pass reads every name below its working directory, absolute
     * names and ".." as well. */
    checkPass(ctx);
    resetErrors(written);
    ManifestCompare(written, ctx);
    resetErrors(written);
    ManifestCompare(ctx, written);
  }
  ManifestFreeContext(ctx);
  free(ctx);

  // The same bytes as a file.
  static char path[64];
  if (path[0] == '\0')
    snprintf(path, sizeof path, "snt_fuzz_%d.smf", (int)getpid());
  FILE* f = fopen(path, "wb");
  if (f != nullptr) {
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    resetErrors(written);
    ManifestLoadExternal(written, path);
    char *a, *b, *c, *d;
    if (VerInfoGetFileVersion(path, &a, &b, &c, &d) == 1) {
      free(a);
      free(b);
      free(c);
      free(d);
    }
    unlink(path);
  }

  // Decoders with every flag combination and a small output.
  std::vector<unsigned char> out(1 + (opt >> 3) % 64);
  size_t outLen = 0;
  const char* stop = nullptr;
  int type = 1 + (opt >> 1) % 9;
  unsigned flags = (opt >> 4) & 7u;
  const char* t = text.data();
  if (type <= 4)
    haDecBase64(t, text.size(), type, flags, out.data(), out.size(), &outLen, &stop);
  else if (type <= 6)
    haDecBase64UC(t, text.size(), type, flags, out.data(), out.size(), &outLen, &stop);
  else if (type <= 8)
    haDecHex(t, text.size(), type, flags, out.data(), out.size(), &outLen, &stop);
  else
    haDecHexUC(t, text.size(), type, flags, out.data(), out.size(), &outLen, &stop);
  if (outLen > out.size())
    __builtin_trap();
  if (stop != nullptr && (stop < t || stop > t + text.size()))
    __builtin_trap();
  HA_ALGID id = haAlgNameToId(t, text.size() < 16 ? text.size() : 16);
  (void)id;
  return 0;
}
