// Option words and driver of the old-format reader.
#include "iaxxomuvl.h"
#include "iaxxomuvlint.h"

#include "application.h"
#include "logman.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The tool's own words that mean nothing to the old format.  They are
// recognised whole so that their letters never read as a command (the
// letters of "-xnopvalid" would mean extract, verbose and test), and the
// value words skip their value as the tool does.
struct ToolWord {
  const char *word;
  OldToolWord kind;
};
const ToolWord kToolWords[] = {
    {"-xnopvalid", OLD_WORD_NOPVALID},
    {"-backup", OLD_WORD_FLAG},   {"-lower", OLD_WORD_FLAG},   {"-e", OLD_WORD_FLAG},
    {"-h", OLD_WORD_FLAG},        {"-j", OLD_WORD_FLAG},       {"-n", OLD_WORD_FLAG},
    {"-H", OLD_WORD_VALUE},       {"-key", OLD_WORD_VALUE},    {"-L", OLD_WORD_VALUE},
    {"-pwd", OLD_WORD_VALUE},     {"-y", OLD_WORD_VALUE},      {"-manifest", OLD_WORD_VALUE},
    {"-crl", OLD_WORD_VALUE},     {"-F", OLD_WORD_VALUE},      {"-tsaurl", OLD_WORD_VALUE},
    {"-proxy", OLD_WORD_VALUE},
};

// Whole words of the old format that take a value: field and message text.
struct ValueWord {
  const char *word;
  char *OldArchiveContext::*field;
  const char *text;
};
const ValueWord kValueWords[] = {
    {"-X", &OldArchiveContext::excludeFile, "X-option"},
    {"-T", &OldArchiveContext::tFile, "T-option"},
    {"-p", &OldArchiveContext::permission, "p-option"},
    {"-f", &OldArchiveContext::archiveName, "f-option"},
    {"-C", &OldArchiveContext::createDir, "C-option"},
    {"-A", &OldArchiveContext::includeFile, "A-option"},
    {"-K", &OldArchiveContext::protection, "K-option"},
    {"-R", &OldArchiveContext::targetDir, "R-option"},
};

const char kArchiveValueText[] = "f-option";

// Reads the letters of an option group; false when a value could not be taken.
bool ParseLetters(const char *word, int *index, int count, const char *const *words,
                  OldArchiveContext *ctx, int *code, char **message) {
  for (const char *p = word + 1; *p; ++p) {
    switch (*p) {
      case 'c': case 'x': case 't': case 'd': ctx->command = *p; break;
      case 'v': ctx->verbose = 'v'; break;
      case 'g': ctx->ignoreCase = 'g'; break;
      case 's': ctx->spaceCheck = 's'; break;
      case 'f':
        if (!OldTakeOptionValue(&ctx->archiveName, kArchiveValueText, index, count, words, code,
                                message))
          return false;
        break;
      default: OldWarnIgnoredOption(word); break;
    }
  }
  return true;
}

// Moves the failure of a nested call into the caller's places; a message an
// earlier failure (a name) left there is released.  Returns 0.
int MoveError(int *code, char **message, int nestedCode, char *nestedMessage) {
  if (code) *code = nestedCode;
  if (message) {
    free(*message);
    *message = nestedMessage;
  } else {
    free(nestedMessage);
  }
  return 0;
}

char *UpperCopy(const std::string &text) {
  std::string up = text;
  for (char &c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return strdup(up.c_str());
}

// Runs every archive of one token of the pattern; 1, or 0 with the error set.
int RunToken(const std::string &token, int count, const char *const *words,
             OldProgressCallback callback, void *userData, bool verbose, bool ignoreCase,
             int *code, char **message) {
  std::string copy = token;
  OldRemoveCommas(copy);
  char *dirPart = nullptr;
  char *filePart = nullptr;
  if (!OldSplitPath(copy.c_str(), &dirPart, &filePart)) {
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  std::string dirName = dirPart ? (dirPart[0] ? dirPart : "/") : ".";
  std::string prefix = dirPart ? std::string(dirPart) + "/" : std::string();
  std::string dirShown = dirPart ? dirPart : ".";
  std::string filePattern = filePart;
  free(dirPart);
  free(filePart);
  if (ignoreCase) {
    char *up = UpperCopy(filePattern);
    if (up == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    filePattern = up;
    free(up);
  }
  std::string testPattern = prefix + filePattern;

  // The matching names are gathered first, so that files an extraction
  // creates in the same directory are not taken for archives.
  DIR *dir = opendir(dirName.c_str());
  if (dir == nullptr) {
    OldSetError(code, message, OLD_ERR_SYSTEM, dirShown.c_str());
    return 0;
  }
  std::vector<std::string> archives;
  while (struct dirent *d = readdir(dir)) {
    std::string name = d->d_name;
    std::string test = prefix + name;
    if (ignoreCase) {
      char *up = UpperCopy(name);
      if (up == nullptr) {
        closedir(dir);
        OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
        return 0;
      }
      test = prefix + up;
      free(up);
    }
    if (OldPatternMatch(test.c_str(), testPattern.c_str())) archives.push_back(prefix + name);
  }
  closedir(dir);
  if (archives.empty()) {
    errno = ENOENT;
    OldSetError(code, message, OLD_ERR_SYSTEM, token.c_str());
    return 0;
  }
  for (const std::string &candidate : archives) {
    if (verbose) printf("processing archive %s...\n", candidate.c_str());
    if (!OldArchiveRun(count, words, callback, userData, candidate.c_str(), code, message))
      return 0;
  }
  return 1;
}

// One run on one archive; with extractOnly only the extract command acts.
int RunArchive(int count, const char *const *words, OldProgressCallback callback,
               void *userData, const char *archiveName, FILE *source, OldSpaceTable *missing,
               bool extractOnly, int *code, char **message) {
  OldSetError(code, message, OLD_OK, nullptr);
  OldArchiveContext *ctx = OldContextNew();
  if (ctx == nullptr) {
    OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
    return 0;
  }
  ctx->progress = callback;
  ctx->userData = userData;
  ctx->source = source;
  int ok = OldParseOptions(count, words, ctx, code, message);
  if (ok && archiveName != nullptr) {
    char *name = strdup(archiveName);
    if (name == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      ok = 0;
    } else {
      free(ctx->archiveName);
      ctx->archiveName = OldNormalizePath(name);
    }
  }
  if (ok) {
    bool extracting = ctx->command == 'x' || (!extractOnly && ctx->command == 'd');
    if (extracting) {
      if (ctx->includeFile != nullptr)
        ok = OldReadIncludeFile(ctx, ctx->includeFile, code, message);
      if (ok) ok = OldReadDirectory(ctx, missing, code, message);
      if (ok) ok = OldExtractEntries(ctx, code, message);
    } else if (ctx->command == 't' && !extractOnly) {
      ok = OldReadDirectory(ctx, nullptr, code, message);
    }
  }
  OldContextFree(ctx);
  fflush(stdout);
  return ok;
}

}  // namespace

OldToolWord OldClassifyToolWord(const char *word) {
  for (const ToolWord &w : kToolWords)
    if (strcmp(word, w.word) == 0) return w.kind;
  return OLD_WORD_NONE;
}

extern "C" void OldWarnIgnoredOption(const char *word) {
  std::string text = std::string("ZORMUV: the option ") + (word ? word : "") +
                     " has no effect when working with old archives.";
  CLogMan *log = CApplication::Instance()->GetLogMan();
  if (log != nullptr) {
    fflush(stdout);
    log->WriteText(text);
  } else {
    printf("%s\n", text.c_str());
  }
}

extern "C" int OldTakeOptionValue(char **place, const char *valueText, int *index, int count,
                                  const char *const *words, int *code, char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    if (place == nullptr || index == nullptr || words == nullptr) {
      OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
      return 0;
    }
    if (*place != nullptr) {
      OldSetError(code, message, OLD_ERR_ONCE, valueText);
      return 0;
    }
    if (*index + 1 >= count || words[*index + 1] == nullptr) {
      OldSetError(code, message, OLD_ERR_NOVALUE, valueText);
      return 0;
    }
    const char *next = words[++*index];
    if (next[0] == '-') return 1;
    std::string value = next;
    if (valueText != nullptr && strcmp(valueText, kArchiveValueText) == 0) OldRemoveCommas(value);
    char *copy = strdup(value.c_str());
    if (copy == nullptr) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    *place = OldNormalizePath(copy);
    return 1;
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldParseOptions(int count, const char *const *words, OldArchiveContext *ctx,
                               int *code, char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    OldSetError(code, message, OLD_OK, nullptr);
    if (ctx == nullptr) {
      OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
      return 0;
    }
    if (!OldStoreWorkDir(ctx)) {
      OldSetError(code, message, OLD_ERR_NOMEM, nullptr);
      return 0;
    }
    int ok = 1;
    for (int i = 1; i < count && words != nullptr; ++i) {
      const char *word = words[i];
      if (word == nullptr) continue;

      if (strcmp(word, "-flat") == 0) {
        OldWarnIgnoredOption(word);
        continue;
      }
      const ValueWord *value = nullptr;
      for (const ValueWord &v : kValueWords)
        if (strcmp(word, v.word) == 0) value = &v;
      if (value != nullptr) {
        int vcode = OLD_OK;
        char *vmsg = nullptr;
        if (!OldTakeOptionValue(&(ctx->*(value->field)), value->text, &i, count, words, &vcode,
                                &vmsg))
          return MoveError(code, message, vcode, vmsg);
        continue;
      }
      if (strcmp(word, "-V") == 0) { ctx->verify = 'V'; continue; }
      if (strcmp(word, "-v") == 0) { ctx->verbose = 'v'; continue; }
      if (strcmp(word, "-P") == 0) { ctx->absoluteNames = 'P'; continue; }

      switch (OldClassifyToolWord(word)) {
        case OLD_WORD_NOPVALID: ctx->noPathValidation = 'n'; continue;
        case OLD_WORD_FLAG: OldWarnIgnoredOption(word); continue;
        case OLD_WORD_VALUE:
          OldWarnIgnoredOption(word);
          if (i + 1 < count) ++i;
          continue;
        case OLD_WORD_NONE: break;
      }

      if (strcmp(word, "-") == 0) continue;
      if (word[0] == '-') {
        int vcode = OLD_OK;
        char *vmsg = nullptr;
        if (!ParseLetters(word, &i, count, words, ctx, &vcode, &vmsg))
          return MoveError(code, message, vcode, vmsg);
        continue;
      }
      OldEntry *e = OldEntryNew(word, ctx->createDir ? ctx->createDir : ctx->workDir);
      if (e == nullptr) {
        OldEntryFailure(code, message, word);
        ok = 0;
        continue;
      }
      OldAddInclude(ctx, e);
    }

    // Archive entries are resolved against the target directory; names given
    // as words must be too, or no name would ever select an entry under -R.
    if (ctx->targetDir != nullptr && ctx->createDir == nullptr) {
      for (OldEntry *e = ctx->includeList; e; e = e->next) {
        char joined[OLD_PATH_BUFSIZE];
        char *copy = nullptr;
        if (OldJoinPath(ctx->targetDir, e->name, joined, sizeof joined) == nullptr) {
          OldReplaceError(code, message, OLD_ERR_FILENAME, e->name);
          ok = 0;
        } else if ((copy = strdup(joined)) == nullptr) {
          OldReplaceError(code, message, OLD_ERR_NOMEM, nullptr);
          ok = 0;
        } else {
          free(e->resolvedPath);
          e->resolvedPath = copy;
        }
      }
    }

    int check = OLD_OK;
    char cmd = ctx->command;
    if (cmd == 0) check = OLD_ERR_NOCOMMAND;
    else if (ctx->createDir && ctx->absoluteNames) check = OLD_ERR_C_WITH_P;
    else if (ctx->createDir && cmd != 'c') check = OLD_ERR_C_NOT_CREATE;
    else if (ctx->tFile && cmd != 'c') check = OLD_ERR_T_NOT_CREATE;
    else if (ctx->excludeFile && cmd != 'c') check = OLD_ERR_X_NOT_CREATE;
    else if (ctx->targetDir && cmd != 'x') check = OLD_ERR_R_NOT_EXTRACT;
    else if (ctx->spaceCheck && cmd != 'x' && cmd != 't') check = OLD_ERR_S_OPTION;
    else if (cmd == 'c' && !ctx->includeList && !ctx->includeFile && !ctx->tFile)
      check = OLD_ERR_NO_NAMES;
    if (check != OLD_OK) {
      OldReplaceError(code, message, check, nullptr);
      return 0;
    }

    if (ctx->permission != nullptr) {
      unsigned int mode;
      if (sscanf(ctx->permission, "%o", &mode) != 1) {
        OldReplaceError(code, message, OLD_ERR_P_NOT_OCTAL, nullptr);
        ok = 0;
      }
    }
    if (ctx->archiveName == nullptr) {
      ctx->archiveName = strdup(OLD_DEFAULT_ARCHIVE);
      if (ctx->archiveName == nullptr) {
        OldReplaceError(code, message, OLD_ERR_NOMEM, nullptr);
        ok = 0;
      }
    }
    return ok;
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldArchiveRun(int count, const char *const *words, OldProgressCallback callback,
                             void *userData, const char *archiveName, int *code,
                             char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    return RunArchive(count, words, callback, userData, archiveName, nullptr, nullptr, false,
                      code, message);
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldArchiveRunStream(int count, const char *const *words,
                                   OldProgressCallback callback, void *userData,
                                   const char *archiveName, FILE *source, int *code,
                                   char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    if (source == nullptr) {
      OldSetError(code, message, OLD_ERR_NULLPARAM, nullptr);
      return 0;
    }
    return RunArchive(count, words, callback, userData, archiveName, source, nullptr, false,
                      code, message);
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldArchiveExtractSpace(int count, const char *const *words,
                                      OldProgressCallback callback, void *userData,
                                      const char *archiveName, OldSpaceTable *missing,
                                      int *code, char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    return RunArchive(count, words, callback, userData, archiveName, nullptr, missing, true, code,
                      message);
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldArchiveMain(int count, const char *const *words, OldProgressCallback callback,
                              void *userData, int *code, char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    OldSetError(code, message, OLD_OK, nullptr);
    const char *pattern = nullptr;
    bool extract = false, verbose = false, ignoreCase = false;
    if (count > 2 && words != nullptr) {
      for (int i = 1; i < count - 1; ++i) {
        const char *word = words[i];
        if (word == nullptr || word[0] != '-' || strcmp(word, "-flat") == 0) continue;
        OldToolWord kind = OldClassifyToolWord(word);
        if (kind == OLD_WORD_VALUE) ++i;
        if (kind != OLD_WORD_NONE) continue;
        for (const char *p = word; *p; ++p) {
          switch (*p) {
            case 'f': pattern = words[i + 1]; break;
            case 'x': extract = true; break;
            case 'v': verbose = true; break;
            case 'g': ignoreCase = true; break;
            default: break;
          }
        }
      }
    }
    if (!extract || pattern == nullptr)
      return OldArchiveRun(count, words, callback, userData, nullptr, code, message);

    std::string text = pattern;
    size_t pos = 0;
    const char *blanks = " \t\n\r\f\v";
    for (;;) {
      size_t start = text.find_first_not_of(blanks, pos);
      if (start == std::string::npos) break;
      size_t end = text.find_first_of(blanks, start);
      if (end == std::string::npos) end = text.size();
      if (!RunToken(text.substr(start, end - start), count, words, callback, userData, verbose,
                    ignoreCase, code, message))
        return 0;
      pos = end;
    }
    return 1;
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

extern "C" int OldArchiveMainNoProgress(int count, const char *const *words, int *code,
                                        char **message) {
  return OldArchiveMain(count, words, nullptr, nullptr, code, message);
}

extern "C" int OldArchiveExtractSimple(const char *archiveName, int ignoreCase, int *code,
                                       char **message) {
  // No C++ exception leaves a C entry point: the standard library's
  // allocation and length failures are answered as a lack of memory.
  try {
    const char *words[5];
    int n = 0;
    words[n++] = "MUV";
    words[n++] = "-x";
    if (ignoreCase) words[n++] = "-g";
    if (archiveName != nullptr) {
      words[n++] = "-f";
      words[n++] = archiveName;
    }
    return OldArchiveMain(n, words, nullptr, nullptr, code, message);
  } catch (...) {
    return OldOutOfMemory(code, message);
  }
}

namespace {

// Matches one pattern element at p against c; p moves behind the element.
// Returns 1 for a match, 0 for none, -1 for a malformed element.
int MatchElement(const char *&p, char c) {
  switch (*p) {
    case '?':
      ++p;
      return 1;
    case '\\':
      if (p[1] == '\0') return -1;
      p += 2;
      return p[-1] == c ? 1 : 0;
    case '[': {
      const char *q = p + 1;
      if (*q == ']') return -1;
      bool hit = false;
      while (*q != ']') {
        if (*q == '\0') return -1;
        unsigned char lo = static_cast<unsigned char>(*q++);
        unsigned char hi = lo;
        if (*q == '-') {
          if (q[1] == '\0') return -1;
          hi = static_cast<unsigned char>(q[1]);
          q += 2;
        }
        if (lo > hi) std::swap(lo, hi);
        auto uc = static_cast<unsigned char>(c);
        if (!hit && uc >= lo && uc <= hi) hit = true;
      }
      p = q + 1;
      return hit ? 1 : 0;
    }
    default:
      ++p;
      return p[-1] == c ? 1 : 0;
  }
}

}  // namespace

extern "C" int OldPatternMatch(const char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  const char *s = text;
  const char *p = pattern;
  const char *starP = nullptr;
  const char *starS = nullptr;
  while (*s) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 1;
      starP = p;
      starS = s;
      continue;
    }
    if (*p != '\0') {
      const char *q = p;
      int r = MatchElement(q, *s);
      if (r < 0) return 0;
      if (r == 1) {
        p = q;
        ++s;
        continue;
      }
    }
    if (starP == nullptr) return 0;
    p = starP;
    s = ++starS;
  }
  while (*p == '*') ++p;
  return *p == '\0';
}
