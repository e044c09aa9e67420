// Fuzz target over the old-format reader: the input is an archive file that
// is read as a directory and then tested (decompressed and checked, nothing
// written); the first byte picks the K option, the verbose list and the
// free-space check.  Names of the input also go through the path operations
// and the pattern matcher.
#include "iaxxomuvl.h"

#include "archive_fuzz_common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *ArchivePath() { return archfuzz::ScratchPath("/tmp/fuzz_archive_old_XXXXXX"); }

void PathOperations(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size < 600 ? size : 600);
  text = text.c_str();  // up to the first NUL
  std::string half = text.substr(0, text.size() / 2);
  std::string rest = text.substr(text.size() / 2);

  std::string norm = text;
  OldNormalizePath(norm.data());
  char out[300];
  OldJoinPath(half.c_str(), rest.c_str(), out, sizeof out);
  OldRelativePath(text.c_str());
  char *dir = nullptr, *file = nullptr;
  if (OldSplitPath(text.c_str(), &dir, &file)) {
    free(dir);
    free(file);
  }
  OldPatternMatch(rest.c_str(), half.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  ++data;
  --size;
  PathOperations(data, size);

  const char *path = ArchivePath();
  if (!archfuzz::WriteScratch(path, nullptr, data, size)) return 0;

  OldArchiveContext *ctx = OldContextNew();
  if (ctx == nullptr) return 0;
  ctx->archiveName = strdup(path);
  ctx->workDir = strdup("/nonexistent-fuzz-base");
  ctx->command = (flags & 4) ? 't' : 'd';
  if (flags & 1) ctx->protection = strdup("k");
  if (flags & 2) ctx->verbose = 'v';
  if (flags & 8) ctx->spaceCheck = 's';
  int code = 0;
  char *msg = nullptr;
  if (OldReadDirectory(ctx, nullptr, &code, &msg) && ctx->command == 'd')
    OldExtractEntries(ctx, &code, &msg);
  free(msg);
  OldContextFree(ctx);
  return 0;
}
