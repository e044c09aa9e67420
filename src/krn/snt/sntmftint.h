/* Internals shared by the sources of the manifest module: context choice,
 * message recording, trace lines and the name index of a manifest body. */
#ifndef SNTMFTINT_H
#define SNTMFTINT_H

#include "zormft.h"

#include <stdarg.h>

#include <string_view>
#include <utility>
#include <vector>

struct SSF_SUP_CTX;
/* The module's support context of the loaded crypto library. */
struct SSF_SUP_CTX* smfISupport();

/* SMF_OK when the crypto library is loaded; otherwise records the library
 * message in ctx and returns SMF_ELIBRARY. */
SMF smfINeedLibrary(SMF_CTX* ctx);

/* The context to use for a possibly null argument. */
SMF_CTX* smfIContext(SMF_CTX* ctx);

/* The part of ManifestInit after the crypto library checks: file hash,
 * signature hash and signature format. */
SMF smfISetup(SMF_CTX* ctx, const char* file_hash, const char* sig_format, const char* sig_hash);

/* Records a message in the context: a first message becomes the error
 * text, a later one is appended behind a line feed and turns a zero code
 * into SMF_ERROR; the severity becomes WARNING when still OK. */
void smfIRecord(SMF_CTX* ctx, const char* msg);
/* Formats a message of any length, traces it as an error line stamped
 * with the caller's source file and line, and records it (smfIRecordf). */
void smfIRecordfAt(SMF_CTX* ctx, const char* source, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define smfIRecordf(ctx, line, ...) smfIRecordfAt(ctx, __FILE__, line, __VA_ARGS__)
/* Sets the SMF code when it is still 0 and returns rc. */
SMF smfIFail(SMF_CTX* ctx, SMF rc);
/* The answer of an interface function to an exception raised inside it (no
 * C++ exception leaves the module): out of memory is SMF_ENOMEM with the
 * low-memory text, anything else SMF_EINTERNAL; recorded in the context (the
 * module's own when ctx is null). Called from a catch handler only. */
SMF smfICaught(SMF_CTX* ctx) noexcept;

/* Trace lines of the module: error lines at trace level above 0, stamped
 * with the caller's source file (base name) and line (smfITraceErr), plain
 * lines when the trace level is at least level. */
void smfITraceErrAt(const char* source, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define smfITraceErr(line, ...) smfITraceErrAt(__FILE__, line, __VA_ARGS__)
void smfITrace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* Bounds the exchange with a time-stamp authority that begins now to
 * limit_ms milliseconds as a whole, besides the limit of each wait; the
 * time-stamp client begins and ends its exchange with these, and every
 * wait of SmfUtilReadHttpResponse in between observes the bound. */
void smfIExchangeBegin(int limit_ms);
void smfIExchangeEnd();

/* Formats into a heap text sized from the needed length. */
char* smfIFormat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

/* Name index over the body lines of a manifest text. */
struct SmfIndexItem {
  std::string_view name;
  uint64_t line;       /* offset of the line start */
  uint32_t order;      /* position in the body */
};
struct SmfIndex {
  std::vector<SmfIndexItem> items;   /* sorted by name, then body order */
  bool endedEarly = false;           /* an empty line came before entry-count lines */
  /* Lines of a name handed out by take, kept at the name's first item. */
  mutable std::vector<uint32_t> takenOfName;
  /* First item of the given name, or items.size(). */
  size_t find(std::string_view name) const;
  /* Items [first, end) of the given name; first == end when it has none. */
  std::pair<size_t, size_t> range(std::string_view name) const;
  /* First item of the given name that no earlier call took, or
   * items.size(): the nth lookup of a name gets its nth line, each in
   * logarithmic time however often the name is listed. */
  size_t take(std::string_view name) const;
};
/* Builds the index of ctx's body (at most entry-count lines). */
void smfIBuildIndex(SMF_CTX* ctx, SmfIndex& index);
/* The index kept with a parsed context's entry list, built on first use;
 * null for a context without a list. */
const SmfIndex* smfIListIndex(SMF_CTX* ctx);
void smfIFreeIndex(SMF_ENTRY* head);

#endif
