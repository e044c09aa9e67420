/* Manifest module: the manifest context, result codes and severities,
 * set-up and release, the accessors, and the writer and reader of the
 * per-file digests with the manifest text format.
 *
 * The crypto library is loaded once per process into the module's SSF
 * support context; signing, verification and the time-stamp client reach
 * it only through that context. */
#include "zormft.h"
#include "sntmftint.h"
#include "zormftutil.h"
#include "zorverinfo.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "dlux.h"
#include "dptrc.h"
#include "rscpapi.h"
#include "ssfsup.h"
#include "zora7.h"

// Keeps the state behind a signed manifest and turns file contents into body lines or checks them
// against existing ones. Set-up loads the crypto library into one support context shared by the
// process, checks its patch level and stores the algorithms in a context; a null context means the
// module's default one. A file then passes through open, any number of updates and close. Opening
// the first file on an empty text writes the header and switches to write mode, so closing appends
// a line; on a filled text that is not in write mode, opening looks up the entry and closing
// compares digests. Failures gather in the context as text, code and severity, which the accessors
// read.
static_assert(sizeof(SMF_CTX) == 65688, "manifest context layout");

/* This program's version records; the reader finds them in its own file. */
extern "C" {
// No code here refers to these records, so the attribute is what keeps the compiler from dropping
// them from the object. The text in front of each colon is part of the record and has to stay
// intact for a search of the file to work.
__attribute__((used)) const char verInfoFileVersionRecord[] = "#[%]ZORFileVersion: 7210, 1014, 27, 56211";
__attribute__((used)) const char verInfoProductVersionRecord[] =
    "#[%]ZORProductVersion: 721, patch 1014, changelist 1825683";
__attribute__((used)) const char verInfoPlatformRecord[] = "#[%]ZORPlatform: linuxx86_64";
__attribute__((used)) const char verInfoSpecialBuildRecord[] = "#[%]ZORSpecialBuild: opt (Feb 26 2018, 21:08:40)";
}

namespace {

const char kMsgLibrary[] = "ZOR Crypto Library could not be loaded";
const char kNoSubject[] = "No subject name available, because an error occurred before";
const char kNoIssuer[] = "No issuer name available, because an error occurred before";
const char kUnknownSigner[] = "Unknown signer";
const char kDefaultHash[] = "SHA256";
const char kFormatTstamp[] = "PKCS7-TSTAMP";
const char kFormatPkcs7[] = "PKCS7";
const char kMagic[] = "ZOR-MANIFEST";
const char kTraceFile[] = "dev_zormanifest.trc";

const char kProductName[] = "DARADUROZURU";
// Lowest patch level accepted: 35 passes, 34 is refused. checkPatchLevel and
// ManifestGetCryptoLastError both test against it, so a change here moves both.
const int kMinPatchLevel = 35;

// Stands in wherever a caller passes a null context. Static storage starts as zeros, so its
// content pointer is null until ManifestInit points it at the built-in buffer.
SMF_CTX g_default_ctx;
// The one support context of the process. loadLibrary clears it before filling it, so a load must
// not start while a loaded library is still in use; g_library_loaded guards against that.
SSF_SUP_CTX g_ssf;
bool g_library_loaded = false;
bool g_trace_checked = false;

/* An error text left behind by a minor failure (no SSF code, SMF code up to
 * SMF_EINTERNAL) is dropped before results are read. */
void dropStaleError(SMF_CTX* ctx)
{
  // The code is tested as well as the text because a stale message from an accessor must go, while
  // a real verification failure has to survive being read. The severity field is left as it was;
  // ManifestGetSeverity allows for that by looking at the text first.
  if (ctx->error_text != nullptr && ctx->ssf_rc == 0 && ctx->smf_rc <= SMF_EINTERNAL) {
    free(ctx->error_text);
    ctx->error_text = nullptr;
    ctx->smf_rc = SMF_OK;
  }
}

/* Whether a verification left results to report: a signature block was
 * loaded, or a code says something was tried. */
bool haveVerifyResult(const SMF_CTX* ctx)
{
  return ctx->signature_offset != 0 || ctx->ssf_rc != 0 || ctx->smf_rc != 0;
}

/* A heap copy of a name for the caller to free; "NULL" when nothing was
 * verified, the error message recorded when the name is missing after a
 * verification. A copy that cannot be made is an error result (null). */
char* verifiedName(SMF_CTX* ctx, const char* name, const char* missing)
{
  // This text stays in place when a verification ran but the name is missing, so the caller still
  // gets a string to free and finds the explanation in the context's error text.
  const char* text = "NULL";
  if (haveVerifyResult(ctx)) {
    if (name != nullptr)
      text = name;
    else
      smfIRecord(ctx, missing);
  }
  char* copy = strdup(text);
  if (copy == nullptr && ctx->smf_rc == SMF_OK)
    ctx->smf_rc = SMF_ENOMEM;
  return copy;
}

void resetContext(SMF_CTX* ctx)
{
  // Heap pointers are overwritten here without being freed, so a context that owns any must go
  // through ManifestFreeContext first. Afterwards content points into the structure itself, which
  // means that a byte copy of the context would still refer to the original's buffer.
  memset(ctx, 0, sizeof *ctx);
  ctx->content = ctx->builtin;
}

/* Replaces a heap text of the context by a copy of value. */
bool setText(char** field, const char* value)
{
  // The copy is made before the old text is freed, so a failed allocation leaves the field with
  // its former value. The value must not be null, as strdup does not accept that.
  char* copy = strdup(value);
  if (copy == nullptr)
    return false;
  free(*field);
  *field = copy;
  return true;
}

/* Opens the module's trace file once, when ZORMANIFEST_TRACELEVEL asks. */
void setUpTrace()
{
  if (g_trace_checked)
    return;
  // Set before the variable is read, so the environment is consulted once per process, whether or
  // not tracing gets switched on. A level set later has no effect.
  g_trace_checked = true;
  const char* env = getenv("ZORMANIFEST_TRACELEVEL");
  int level = 0;
  // Levels 1 to 3 open the file; unset, non-numeric and out-of-range values such as 0 or 7 leave
  // tracing as it is.
  if (env == nullptr || sscanf(env, "%d", &level) != 1 || level < 1 || level > 3)
    return;
  FILE* f = DpTrcOpen(kTraceFile, 1, level);
  if (f == nullptr)
    return;
  tf = f;
  SmfUtilSetTraceFile(f);
}

/* Releases the file record's digest and name after a failure or close. */
void releaseFile(SMF_FILE* file)
{
  // A null name is the mark of a record without an open digest: ManifestUpdateFile and
  // ManifestCloseFile both test for it. The hash state is therefore cleared together with the
  // name, and a second release finds nothing to free.
  if (file->name != nullptr) {
    memset(&file->hash, 0, sizeof file->hash);
    free(file->name);
    file->name = nullptr;
  }
  file->name_len = 0;
}

/* Writes the header (magic line, header lines, empty line) into an empty
 * manifest text and puts the context in write mode. */
SMF writeHeader(SMF_CTX* ctx)
{
  if (ctx->content == nullptr) {
    smfIRecord(ctx, "WriteHeader of signed manifest failed");
    return SMF_EINTERNAL;
  }
  const char* hashName = haAlgIdToName((HA_ALGID)ctx->file_hash_alg);
  if (hashName == nullptr)
    hashName = kDefaultHash;
  const char* format = ctx->signature_format != nullptr ? ctx->signature_format : kFormatTstamp;
  const char* sigHash = ctx->signature_hash != nullptr ? ctx->signature_hash : hashName;
  // One byte less than the buffer holds is offered to snprintf. The check further down treats a
  // header that reaches this limit as a failure, because snprintf would have cut it short.
  size_t limit = ctx->heap_buffer != nullptr ? (size_t)ctx->heap_size - 1 : SMF_BUILTIN_BUFFER_SIZE - 1;
  int n;
  // The signature hash gets its own field only when it differs from the file hash. With SHA256 for
  // both, the line reads "Signature: PKCS7-TSTAMP"; otherwise the hash name follows the format
  // after a comma. The comparison runs over the length of sigHash, so a name that is a leading
  // part of hashName counts as the same.
  if (strncmp(hashName, sigHash, strlen(sigHash)) == 0)
    n = snprintf(ctx->content, limit, "%s\n%s: %s\n%s: %s\n%s: %s\n%s\n\n", kMagic, "Version", "1.0", "Hash",
                 hashName, "Signature", format, "Body: Digest | Name-Length | Name");
  else
    n = snprintf(ctx->content, limit, "%s\n%s: %s\n%s: %s\n%s: %s,%s\n%s\n\n", kMagic, "Version", "1.0", "Hash",
                 hashName, "Signature", format, sigHash, "Body: Digest | Name-Length | Name");
  if (n < 0 || (size_t)n >= limit) {
    // Empties the text again so that no half-written header can be taken for content; used_len has
    // not been touched yet and the context stays out of write mode.
    ctx->content[0] = '\0';
    smfIRecord(ctx, "WriteHeader of signed manifest failed");
    return SMF_EINTERNAL;
  }
  ctx->mode = SMF_WRITE_MODE;
  // Header length and body offset are the same here because the body starts right after the empty
  // line. ManifestCloseFile then advances used_len and body_len by each line it appends.
  ctx->used_len = (uint64_t)n;
  ctx->header_len = (uint64_t)n;
  ctx->body_offset = (uint64_t)n;
  ctx->body_len = 0;
  ctx->entry_count = 0;
  return SMF_OK;
}

// Built on first use and kept for the life of the process. Characters that are not hex digits map
// to -1, apart from the two set to zero below; strictHex is the variant that reports a bad digit.
const int8_t* hexTable()
{
  static int8_t table[256];
  static bool built = false;
  if (!built) {
    memset(table, -1, sizeof table);
    for (int i = 0; i < 10; ++i)
      table['0' + i] = (int8_t)i;
    for (int i = 0; i < 6; ++i)
      table['A' + i] = table['a' + i] = (int8_t)(10 + i);
    table[(unsigned char)'@'] = table[(unsigned char)'`'] = 0;
    built = true;
  }
  return table;
}

bool strictHex(char c, unsigned* v)
{
  // The value is written only when the character is a digit, so a caller has to test the result
  // before using it.
  if (c >= '0' && c <= '9')
    *v = (unsigned)(c - '0');
  else if (c >= 'a' && c <= 'f')
    *v = (unsigned)(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    *v = (unsigned)(c - 'A' + 10);
  else
    return false;
  return true;
}

/* Tail match of two names: the shorter equals the end of the longer. */
bool tailMatch(const char* a, size_t al, const char* b, size_t bl)
{
  // Names of equal length give false even when identical, so callers test for equality separately.
  // Empty names are turned away because they would match the end of anything.
  if (al == bl || al == 0 || bl == 0)
    return false;
  // For "x.so" (4) against "lib/x.so" (8) the comparison starts at offset 4 of the longer name and
  // succeeds.
  if (al < bl)
    return memcmp(a, b + (bl - al), al) == 0;
  return memcmp(b, a + (al - bl), bl) == 0;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Internals shared with the other sources of the module               */
/* ------------------------------------------------------------------ */

SMF_CTX* smfIContext(SMF_CTX* ctx)
{
  return ctx != nullptr ? ctx : &g_default_ctx;
}

// Messages pile up, one per line, in the order they were recorded. A first message leaves the
// result code alone, while a further one turns SMF_OK into SMF_ERROR; callers that need a specific
// code set it with smfIFail. The old text is freed when a message is joined to it, so pointers
// handed out by ManifestGetErrorText go stale here.
void smfIRecord(SMF_CTX* ctx, const char* msg)
{
  if (ctx->error_text == nullptr) {
    ctx->error_text = strdup(msg);
    /* A reason that could not be kept is memory that ran out: the context
     * says so, never a verification that passed without its reason. */
    if (ctx->error_text == nullptr)
      ctx->smf_rc = SMF_ENOMEM;
  } else {
    size_t len = strlen(ctx->error_text) + 1 + strlen(msg) + 1;
    char* joined = (char*)malloc(len);
    if (joined != nullptr) {
      snprintf(joined, len, "%s\n%s", ctx->error_text, msg);
      free(ctx->error_text);
      ctx->error_text = joined;
      if (ctx->smf_rc == SMF_OK)
        ctx->smf_rc = SMF_ERROR;
    } else {
      ctx->smf_rc = SMF_ENOMEM;
    }
  }
  // Raises the severity from OK alone, so an ERROR set earlier is not lowered by a later message.
  if (ctx->severity == SMF_SEVERITY_OK)
    ctx->severity = SMF_SEVERITY_WARNING;
}

char* smfIFormat(const char* fmt, va_list args)
{
  va_list copy;
  // The first pass only measures the text, and a va_list cannot be walked twice, so it works on a
  // copy and leaves args for the second pass. The result is a heap text that the caller frees, or
  // null when formatting or allocation fails.
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0)
    return nullptr;
  char* text = (char*)malloc((size_t)n + 1);
  if (text != nullptr)
    vsnprintf(text, (size_t)n + 1, fmt, args);
  return text;
}

void smfIRecordfAt(SMF_CTX* ctx, const char* source, int line, const char* fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  char* text = smfIFormat(fmt, args);
  va_end(args);
  // Without memory for the text nothing is recorded or traced, so callers must not rely on this
  // call to set a result code; they set their own.
  if (text == nullptr)
    return;
  smfITraceErrAt(source, line, "%s", text);
  smfIRecord(ctx, text);
  free(text);
}

// The first failure wins: a code already in the context is kept, yet the caller gets back the code
// passed in. After SMF_ENOMEM, a later call with SMF_EPARSE returns SMF_EPARSE while the context
// still says SMF_ENOMEM.
SMF smfIFail(SMF_CTX* ctx, SMF rc)
{
  if (ctx->smf_rc == SMF_OK)
    ctx->smf_rc = rc;
  return rc;
}

SMF smfICaught(SMF_CTX* ctx) noexcept
{
  SMF rc = SMF_EINTERNAL;
  const char* text = "Internal failure of the manifest library";
  try {
    // Throws the current exception again to sort it by type, which works only inside a catch
    // handler; called anywhere else it would end the program. The handlers of the exported
    // functions use it so that no exception crosses their C interface.
    throw;
  } catch (const std::bad_alloc&) {
    rc = SMF_ENOMEM;
    text = SMFUTIL_LOWMEM_TEXT;
  } catch (...) {
  }
  ctx = smfIContext(ctx);
  smfIRecord(ctx, text);
  ctx->severity = SMF_SEVERITY_ERROR;
  return smfIFail(ctx, rc);
}

void smfITraceErrAt(const char* source, int line, const char* fmt, ...)
{
  if (ct_level < 1)
    return;
  va_list args;
  va_start(args, fmt);
  char* text = smfIFormat(fmt, args);
  va_end(args);
  if (text == nullptr)
    return;
  /* The caller's own line end is left out: the location stamp closes the
   * line, as it does for a format that ends in one. */
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
    --n;
  text[n] = '\0';
  DpTrcLockAcquire();
  DpTrcSaveLoc(source, (unsigned)line);
  // The entry level is a global of the trace library, so it is changed and put back to 2 while the
  // trace lock is held. The saved location has to be set under the same lock to belong to this
  // message.
  EntLev = 1;
  DpTrcErrorR(tf, "%s", text);
  EntLev = 2;
  DpTrcLockRelease();
  free(text);
}

void smfITrace(int level, const char* fmt, ...)
{
  if (ct_level < level)
    return;
  va_list args;
  va_start(args, fmt);
  // Lock, level, output and reset to 2 belong together, as in smfITraceErrAt; another thread's
  // message could otherwise appear under this level.
  DpTrcLockAcquire();
  EntLev = level;
  DpTrcListR(tf, fmt, args);
  EntLev = 2;
  DpTrcLockRelease();
  va_end(args);
}

/* File hash, signature hash and signature format of a context whose
 * library check passed. */
SMF smfISetup(SMF_CTX* ctx, const char* file_hash, const char* sig_format, const char* sig_hash)
{
  if (file_hash != nullptr) {
    ManifestSetFileHash(ctx, nullptr, 0, file_hash);
    // ManifestSetFileHash returns nothing, so the zero algorithm number is how an unknown name
    // shows. It has recorded its message by then; only the code is added here.
    if (ctx->file_hash_alg == 0) {
      smfITrace(2, "SMF: Signature Hash  >%s< is invalid (HA)\n", file_hash);
      return smfIFail(ctx, SMF_EDIGESTLIB);
    }
  } else {
    smfITrace(2, "SMF: No file hash algorithm supplied, use default\n");
    ManifestSetFileHash(ctx, nullptr, 0, kDefaultHash);
  }

  if (sig_hash != nullptr) {
    HA_ALGID id = haAlgNameToId(sig_hash, strlen(sig_hash));
    if (id == 0) {
      smfITraceErr(__LINE__, "SMF: Signature Hash  >%s< is invalid (SSF)\n", sig_hash);
      smfIRecord(ctx, "Invalid signature hash algorithm supplied");
      return smfIFail(ctx, SMF_EDIGESTLIB);
    }
    // Stores the library's own name for the algorithm rather than the caller's spelling, so
    // writeHeader can compare it with the file hash name taken from the same source.
    if (!setText(&ctx->signature_hash, haAlgIdToName(id)))
      return smfIFail(ctx, SMF_ENOMEM);
  } else {
    smfITrace(2, "SMF: No signature hash algorithm supplied, use default\n");
    if (!setText(&ctx->signature_hash, kDefaultHash))
      return smfIFail(ctx, SMF_ENOMEM);
  }

  const char* format;
  // The longer name must be tested first, because "PKCS7-TSTAMP" also begins with "PKCS7" and
  // would otherwise lose its time stamp. Both tests look at leading characters only, so any other
  // text starting with "PKCS7" selects the plain format.
  if (sig_format == nullptr || strncmp(sig_format, kFormatTstamp, 12) == 0) {
    format = kFormatTstamp;
  } else if (strncmp(sig_format, kFormatPkcs7, 5) == 0) {
    format = kFormatPkcs7;
  } else {
    smfITraceErr(__LINE__, "SMF: Format must be %s ", kFormatTstamp);
    smfIRecord(ctx, "Invalid SSF format supplied (must be PKCS7-TSTAMP)");
    return smfIFail(ctx, SMF_EINVARG);
  }
  if (!setText(&ctx->signature_format, format))
    return smfIFail(ctx, SMF_ENOMEM);
  smfITrace(2, "SMF: File Hash-Alg   >%s< \n", file_hash != nullptr ? file_hash : kDefaultHash);
  smfITrace(2, "SMF: Signature Hash  >%s< \n", sig_hash != nullptr ? sig_hash : kDefaultHash);
  smfITrace(2, "SMF: Signature Format>%s< \n", sig_format != nullptr ? sig_format : kFormatTstamp);
  return SMF_OK;
}

SSF_SUP_CTX* smfISupport()
{
  return &g_ssf;
}

SMF smfINeedLibrary(SMF_CTX* ctx)
{
  if (g_library_loaded)
    return SMF_OK;
  smfIRecord(ctx, kMsgLibrary);
  return smfIFail(ctx, SMF_ELIBRARY);
}

namespace {

/* Loads the crypto library into the module's support context; failures are
 * recorded in ctx. */
SMF loadLibrary(SMF_CTX* ctx, const char* crypto_lib, bool traceAlways)
{
  const char* path = (crypto_lib == nullptr || *crypto_lib == '\0') ? SMF_DEFAULT_CRYPTO_LIB : crypto_lib;
  smfITrace(2, "SMF: Load Ssf Crypto Library  >%s< \n", path);
  memset(&g_ssf, 0, sizeof g_ssf);
  g_ssf.hdl = DL_NO_HDL;
  int rc = SsfSupLoadLib(path, &g_ssf, nullptr, nullptr, SSF_API_VERSION_103);
  // The utility module learns the path of a library that could be used, complete or not, and gets
  // null after a failed load so that it does not keep an earlier path.
  SmfUtilSetCryptoLibrary(rc == SSF_SUP_OK || rc == SSF_SUP_NOTALLFUNCTIONS ? path : nullptr);
  if (rc == SSF_SUP_NOTALLFUNCTIONS) {
    smfITrace(2, "SMF: Crypto Library >%s< could not load all functions.\n", path);
  }
  if (rc == SSF_SUP_OK || rc == SSF_SUP_NOTALLFUNCTIONS) {
    /* Whether the library knows of OpenSSL's failed allocations itself, or
     * reads them from OpenSSL's errors as before (OpenSSL had allocated
     * before it was loaded): said once. */
    auto getProp = reinterpret_cast<int (*)(const char*, int*)>(g_ssf.funcs[SSF_SUP_SLOT_zorcr_get_property_int]);
    int counted = 0;
    if (getProp != nullptr && getProp(ZORCR_PROP_ALLOC_COUNTED, &counted) == 0 && counted == 1) {
      smfITrace(2, "SMF: Crypto Library counts OpenSSL's failed allocations.\n");
    } else {
      static bool told = false;
      if (!told)
        smfITrace(1, "SMF: Crypto Library cannot count OpenSSL's failed allocations (OpenSSL allocated before it was loaded): memory is read from OpenSSL's errors.\n");
      told = true;
    }
  } else if (rc != SSF_SUP_OK) {
    /* A loader that could not map the library for want of memory (address
     * space included) tells of memory, not of a library that is not there. */
    const bool noMemory = rc == SSF_SUP_NOMEMORY || DlLoadFailedForMemory() != 0;
    smfIRecord(ctx, kMsgLibrary);
    if (traceAlways || ct_level > 0)
      smfITraceErr(__LINE__, "SMF: Couldn't load Crypto Library %s.\n", path);
    // A load can fail after the library was already mapped; it is unloaded here because
    // g_library_loaded stays false and ManifestCleanup would then skip it.
    if (g_ssf.loaded)
      SsfSupUnloadLib(&g_ssf);
    if (noMemory)
      return smfIFail(ctx, SMF_ENOMEM);
    // Returned without entering it in the context; ManifestInit and ManifestInitLibrary do that
    // with smfIFail. The memory case above is entered at once.
    return SMF_ELIBRARY;
  }
  return SMF_OK;
}

/* The loaded library must carry a kernel version record with a patch level
 * of at least kMinPatchLevel. */
SMF checkPatchLevel(SMF_CTX* ctx)
{
  // The product is recognised by the presence of the version record; kProductName serves the
  // messages only.
  if (!SsfSupHasKernelVersion(&g_ssf)) {
    smfITraceErr(__LINE__, "Manifest verification library must be %s\n", kProductName);
    smfIRecord(ctx, (std::string("Manifest verification library must be ") + kProductName).c_str());
    return SMF_ELIBRARY;
  }
  int version = 0;
  int patch = 0;
  SsfSupGetLibVersion(&g_ssf, &version, &patch);
  if (patch < kMinPatchLevel) {
    char msg[256];
    snprintf(msg, sizeof msg, "%s patch level for software signatures must be %d but it is %d. Please update.",
             kProductName, kMinPatchLevel, patch);
    smfITraceErr(__LINE__, "%s\n", msg);
    smfIRecord(ctx, msg);
    return SMF_ELIBRARY;
  }
  return SMF_OK;
}

}  // namespace

extern "C" {

char* ManifestGetCryptoLastError(SSF_SUP_CTX* support, int require_kind, int code, int detail_code)
{
  // The detail code is the more precise one and wins when set: code 4 with detail 9 asks about 9,
  // code 4 with detail 0 asks about 4. The result is a heap text for the caller to free and can be
  // null.
  int which = detail_code != 0 ? detail_code : code;
  char buf[256];
  // An unsuitable library is reported ahead of the error itself. A missing version record matters
  // only when require_kind is 1; otherwise the error lookup goes on.
  if (SsfSupHasKernelVersion(support)) {
    int version = 0;
    int patch = 0;
    SsfSupGetLibVersion(support, &version, &patch);
    if (patch <= kMinPatchLevel - 1) {
      snprintf(buf, sizeof buf, "%s must have patch level %d", kProductName, kMinPatchLevel);
      return strdup(buf);
    }
  } else if (require_kind == 1) {
    snprintf(buf, sizeof buf, "Manifest verification library must be %s", kProductName);
    return strdup(buf);
  }
  int detail = 0;
  char* t1 = nullptr;
  char* t2 = nullptr;
  unsigned int l1 = 0;
  unsigned int l2 = 0;
  if (SsfSupLastErrorInfo(support, which, &detail, &t1, &l1, &t2, &l2) != 0) {
    free(t1);
    free(t2);
    return strdup("SsfSupLastErrorInfo failed");
  }
  char* result;
  // The second text is preferred, then the first, then the general description of the code. Both
  // texts belong to this function after the lookup, so the chosen one is copied before they are
  // freed.
  if (t2 != nullptr && *t2 != '\0')
    result = strdup(t2);
  else if (t1 != nullptr && *t1 != '\0')
    result = strdup(t1);
  else {
    const char* d = SsfErrorDescription(which);
    result = d != nullptr ? strdup(d) : nullptr;
  }
  free(t1);
  free(t2);
  return result;
}

/* ------------------------------------------------------------------ */
/* Set-up and release                                                  */
/* ------------------------------------------------------------------ */

void ManifestSetFileHash(SMF_CTX* ctx, const char* name, size_t name_len, const char* c_name)
{
  ctx = smfIContext(ctx);
  // Cleared first so that a failure on any path leaves no algorithm or digest length from an
  // earlier call. ManifestReadBodyLine works out its column positions from digest_len.
  ctx->file_hash_alg = 0;
  ctx->digest_len = 0;
  const char* text = nullptr;
  size_t len = 0;
  if (name != nullptr) {
    // Takes the blank after the colon of a "Hash: SHA256" header line off the name. The counted
    // form need not end in a zero byte, which is why the length is checked before each character.
    while (name_len > 0 && *name == ' ') {
      ++name;
      --name_len;
    }
    text = memdupPooled(name, (int)name_len);
    if (text == nullptr) {
      /* No scratch buffer for the copy: memory, not the manifest. */
      smfIRecord(ctx, "Hash algorithm could not be parsed from manifest");
      smfIFail(ctx, SMF_ENOMEM);
      return;
    }
    len = name_len;
  } else if (c_name != nullptr) {
    text = c_name;
    len = strlen(c_name);
  }
  HA_ALGID id = haAlgNameToId(text, len);
  ctx->file_hash_alg = (int32_t)id;
  if (id == 0) {
    smfIRecord(ctx, "Invalid file hash algorithm supplied");
    return;
  }
  HA_CTX scratch;
  // This hash state is thrown away; it is initialised just to learn the digest size, for example
  // 32 bytes for SHA256.
  if (haInit(&scratch, id) == 0)
    ctx->digest_len = (int32_t)scratch.digest_size;
  else
    smfIRecord(ctx, "Initialization of HA failed");
}

// Prepares a context for one manifest and loads the library if the process has none yet. A
// caller's context is cleared without being freed, so one that was used before must be passed to
// ManifestFreeContext first or its heap parts are lost.
SMF ManifestInit(SMF_CTX* ctx, const char* crypto_lib, const char* file_hash, const char* sig_format,
                 const char* sig_hash)
try
{
  setUpTrace();
  g_default_ctx.smf_rc = SMF_OK;
  ctx = smfIContext(ctx);
  /* The module owns the default context and knows its heap parts are valid;
   * a caller's context may hold anything and is only cleared. */
  if (ctx == &g_default_ctx)
    ManifestFreeContext(ctx);
  resetContext(ctx);
  if (!g_library_loaded) {
    if (ctx != &g_default_ctx) {
      ManifestFreeContext(&g_default_ctx);
      resetContext(&g_default_ctx);
    }
    SMF rc = loadLibrary(ctx, crypto_lib, false);
    if (rc != SMF_OK)
      return smfIFail(ctx, rc);
    // Set before the patch level is checked, so a library that is too old stays loaded and each
    // later call checks it again. ManifestInitLibrary sets the flag after the check instead and
    // unloads a library that fails.
    g_library_loaded = true;
  }
  SMF rc = checkPatchLevel(ctx);
  if (rc != SMF_OK)
    return smfIFail(ctx, rc);

  return smfISetup(ctx, file_hash, sig_format, sig_hash);
}
catch (...)
{
  return smfICaught(ctx);
}

SMF ManifestInitLibrary(const char* crypto_lib)
try
{
  // A library already loaded is kept and crypto_lib is ignored; only its patch level is checked
  // again.
  if (g_library_loaded)
    return checkPatchLevel(&g_default_ctx) == SMF_OK ? SMF_OK : smfIFail(&g_default_ctx, SMF_ELIBRARY);
  SMF rc = loadLibrary(&g_default_ctx, crypto_lib, true);
  if (rc == SMF_OK) {
    rc = checkPatchLevel(&g_default_ctx);
    if (rc == SMF_OK)
      g_library_loaded = true;
    else
      SsfSupUnloadLib(&g_ssf);
  }
  if (rc != SMF_OK)
    smfIFail(&g_default_ctx, rc);
  return rc;
}
catch (...)
{
  return smfICaught(nullptr);
}

// Frees what the context owns on the heap and sets each freed pointer to null, so nothing is freed
// twice. Result codes, severity and counters keep their values; ManifestInit resets them before
// the context is used for another manifest.
SMF ManifestFreeContext(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  if (ctx->heap_buffer != nullptr) {
    /* The text must not stay reachable once its buffer is gone. */
    if (ctx->content == ctx->heap_buffer) {
      ctx->content = nullptr;
      ctx->used_len = 0;
    }
    free(ctx->heap_buffer);
    ctx->heap_buffer = nullptr;
  }
  free(ctx->error_text);
  ctx->error_text = nullptr;
  free(ctx->subject);
  ctx->subject = nullptr;
  free(ctx->issuer);
  ctx->issuer = nullptr;
  free(ctx->signature_format);
  ctx->signature_format = nullptr;
  free(ctx->signature_hash);
  ctx->signature_hash = nullptr;
  // The index is reached through the head of the list, so it has to go before the entries are
  // freed.
  smfIFreeIndex(ctx->entries);
  while (ctx->entries != nullptr) {
    SMF_ENTRY* next = ctx->entries->next;
    free(ctx->entries);
    ctx->entries = next;
  }
  return SMF_OK;
}

// Releases the default context and the library, after which ManifestInit can load one again.
// Contexts owned by callers are not touched and still need ManifestFreeContext.
SMF ManifestCleanup(void)
{
  if (g_library_loaded) {
    ManifestFreeContext(&g_default_ctx);
    SsfSupUnloadLib(&g_ssf);
    g_library_loaded = false;
  }
  return SMF_OK;
}

/* ------------------------------------------------------------------ */
/* Text format helpers                                                 */
/* ------------------------------------------------------------------ */

int ManifestBytesToHex(const unsigned char* bytes, size_t count, char* out, size_t out_size)
{
  // Asks for room for the digits alone: 32 bytes need 64 characters, with no place counted for a
  // closing zero byte.
  if (out_size < 2 * count)
    return 1;
  haHexEncode(bytes, count, out, 0);
  return 0;
}

int ManifestHexToBytes(const char* hex, size_t hex_len, unsigned char* out, size_t count)
{
  if (count > hex_len / 2)
    return 1;
  const int8_t* t = hexTable();
  // Two characters make one byte, the high half first: "3f" gives 16 * 3 + 15 = 63. The return
  // value speaks of the length only, so the digits themselves are expected to be hex.
  for (size_t i = 0; i < count; ++i)
    out[i] = (unsigned char)(16 * t[(unsigned char)hex[2 * i]] + t[(unsigned char)hex[2 * i + 1]]);
  return 0;
}

// Parses one body line at *offset without copying: the entry points into the manifest text, its
// name has no closing zero byte, and both pointers go stale once ManifestReserve moves the buffer.
// On success *offset stands on the line end after the name, which the caller must step over, and
// entry_count has grown by one. On failure offset, entry and count are unchanged.
int ManifestReadBodyLine(SMF_CTX* ctx, uint64_t* offset, SMF_ENTRY* entry)
{
  ctx = smfIContext(ctx);
  if (offset == nullptr || entry == nullptr || ctx->content == nullptr || ctx->digest_len < 0)
    return 1;
  uint64_t used = ctx->used_len;
  uint64_t pos = *offset;
  uint64_t hexLen = 2 * (uint64_t)ctx->digest_len;
  /* Digest, blank, four length digits, blank: all inside the text. */
  if (pos > used || used - pos < hexLen + 6)
    return 1;
  const char* line = ctx->content + pos;
  // With a 32-byte digest the hex digits fill columns 0 to 63, the blanks stand at 64 and 69, the
  // length digits at 65 to 68, and the name starts at 70.
  if (line[hexLen] != ' ' || line[hexLen + 5] != ' ')
    return 1;
  unsigned nameLen = 0;
  for (int i = 1; i <= 4; ++i) {
    unsigned v;
    if (!strictHex(line[hexLen + i], &v))
      return 1;
    // The length is hexadecimal with the highest digit first, so "012c" means 300 bytes.
    nameLen = nameLen * 16 + v;
  }
  // The subtraction cannot wrap because the earlier check made sure that hexLen + 6 bytes are
  // left. A name that would run past the text is refused.
  if (used - pos - (hexLen + 6) < nameLen)
    return 1;
  entry->hex_digest = line;
  entry->hex_digest_len = (uint32_t)hexLen;
  entry->name = line + hexLen + 6;
  entry->name_len = nameLen;
  entry->next = nullptr;
  entry->index = nullptr;
  ctx->entry_count++;
  *offset = pos + hexLen + 6 + nameLen;
  return 0;
}

SMF ManifestFindEntry(SMF_CTX* ctx, SMF_FILE* file, int partial)
try
{
  ctx = smfIContext(ctx);
  if (file == nullptr || file->name == nullptr || ctx->content == nullptr || ctx->used_len == 0 ||
      ctx->body_offset == 0)
    return SMF_EINTERNAL;
  if (partial == 0) {
    /* A name may stand in an archive more than once (a later version of a
     * file appended under the same name), each with a line of its own in
     * body order: the index kept with the entry list hands out the lines of
     * a name one after the other, so the nth entry of a name is checked
     * against the nth line of that name. */
    const SmfIndex* index = smfIListIndex(ctx);
    SmfIndex local;
    std::string_view name(file->name, file->name_len);
    size_t i;
    if (index == nullptr) {
      // Without a kept index one is built for this call and then discarded. It cannot remember
      // which lines were already handed out, hence find here and take in the other branch.
      smfIBuildIndex(ctx, local);
      index = &local;
      i = index->find(name);
    } else {
      i = index->take(name);
    }
    if (i < index->items.size()) {
      file->partial = 0;
      file->entry_offset = index->items[i].line;
      return SMF_OK;
    }
    return index->endedEarly ? SMF_EEOL : SMF_EFILENOTFOUND;
  }
  /* Partial search: body order decides which line matches first. */
  int32_t savedCount = ctx->entry_count;
  uint64_t pos = ctx->body_offset;
  SMF ret = SMF_EFILENOTFOUND;
  for (int32_t n = 0; n < savedCount; ++n) {
    if (pos >= ctx->used_len)
      break;
    // An empty line ends the body. Reaching it is reported as SMF_EEOL, unlike a malformed line,
    // which leaves the result at SMF_EFILENOTFOUND.
    if (ctx->content[pos] == '\n') {
      ret = SMF_EEOL;
      break;
    }
    uint64_t start = pos;
    SMF_ENTRY e;
    if (ManifestReadBodyLine(ctx, &pos, &e) != 0)
      break;
    if (e.name_len == file->name_len && memcmp(e.name, file->name, e.name_len) == 0) {
      file->partial = (unsigned char)partial;
      file->entry_offset = start;
      ret = SMF_OK;
      break;
    }
    if (tailMatch(e.name, e.name_len, file->name, file->name_len)) {
      // Marks that the name matched by its tail; ManifestCloseFile then also tries other matching
      // entries if this line's digest differs.
      file->partial = 1;
      file->entry_offset = start;
      ret = SMF_OK;
      break;
    }
    ++pos;
  }
  ctx->entry_count = savedCount;
  return ret;
}
catch (...)
{
  return smfICaught(ctx);
}

// Makes room for extra more bytes and returns 1 on success and 0 on failure, the reverse of the
// parsing helpers. Growing may move the text, so pointers into it must be taken after this call.
int ManifestReserve(SMF_CTX* ctx, uint64_t extra)
{
  ctx = smfIContext(ctx);
  bool builtin = ctx->heap_buffer == nullptr;
  uint64_t capacity = builtin ? SMF_BUILTIN_BUFFER_SIZE : ctx->heap_size;
  // The strict comparison leaves at least one byte beyond extra, and the subtraction avoids an
  // overflow that adding extra to used_len could cause.
  if (ctx->used_len < capacity && extra < capacity - ctx->used_len)
    return 1;
  /* A size that does not fit in 64 bits (or in a size_t) is never allocated. */
  uint64_t twice = 0, size = 0;
  // The new size is twice the old capacity plus extra: 1000 bytes with 100 more wanted become
  // 2100. Doubling keeps the number of moves small when many lines are appended.
  bool fits = !__builtin_mul_overflow(builtin ? (uint64_t)SMF_BUILTIN_BUFFER_SIZE : ctx->heap_size, (uint64_t)2, &twice) &&
              !__builtin_add_overflow(extra, twice, &size) && size <= (uint64_t)SIZE_MAX;
  // While the built-in buffer is in use heap_buffer is null and realloc acts as malloc, so the
  // text must be copied by hand below. If realloc fails, the old buffer and its text remain valid.
  char* grown = fits ? (char*)realloc(ctx->heap_buffer, (size_t)size) : nullptr;
  if (grown == nullptr) {
    /* The caller answers that the text has no room; the context keeps
     * the cause when memory ran out. */
    if (fits)
      smfIFail(ctx, SMF_ENOMEM);
    smfITraceErr(__LINE__, "No memory allocated for manifest buffer");
    smfIRecord(ctx, "No memory allocated for manifest buffer");
    return 0;
  }
  if (builtin) {
    if (ctx->content != nullptr)
      memcpy(grown, ctx->content, (size_t)ctx->used_len);
    ctx->builtin[0] = '\0';
  }
  ctx->heap_buffer = grown;
  ctx->heap_size = size;
  ctx->content = grown;
  return 1;
}

/* ------------------------------------------------------------------ */
/* Per-file digests                                                    */
/* ------------------------------------------------------------------ */

SMF ManifestOpenFile(SMF_CTX* ctx, SMF_FILE* file, const char* name, size_t name_len, int partial)
{
  ctx = smfIContext(ctx);
  if (file == nullptr) {
    if (ctx->error_text == nullptr) {
      smfITraceErr(__LINE__, "Manifest context handle null");
      smfIRecord(ctx, "Manifest context handle null");
    }
    return smfIFail(ctx, SMF_EINVARG);
  }
  memset(file, 0, sizeof *file);
  if (name == nullptr || name_len == 0) {
    if (ctx->error_text == nullptr) {
      smfITraceErr(__LINE__, "Invalid empty input file name passed");
      smfIRecord(ctx, "Invalid empty input file name passed");
    }
    return smfIFail(ctx, SMF_EINVARG);
  }
  SMF rc = SMF_OK;
  // Allows three UTF-8 bytes for each input character plus a small reserve that also takes the
  // closing zero byte: 10 characters get 33 bytes.
  size_t size = 3 * name_len + 3;
  file->name = (char*)malloc(size);
  if (file->name == nullptr) {
    smfITraceErr(__LINE__, "No Memory for ManifestOpenFile");
    smfIRecord(ctx, "No Memory for ManifestOpenFile");
    return smfIFail(ctx, SMF_ENOMEM);
  }
  file->ctx = ctx;
  char* out = file->name;
  const ZOR_UC* in = name;
  int conv = UcnToUtf8nCP(nullptr, &out, file->name + size, &in, name + name_len);
  if (conv != 0) {
    smfIRecord(ctx, "Error in UcnToUtf8nCP");
    smfITraceErr(__LINE__, "Error in UcnToUtf8nCP %d", conv);
    rc = SMF_ECONV;
  } else if ((size_t)(out - file->name) > 0xFFFF) {
    /* The length field of a body line holds 16 bits. */
    smfIRecordf(ctx, __LINE__, "File name >%.*s...< is too long for the manifest", 64, file->name);
    rc = SMF_EINVARG;
  } else {
    *out = '\0';
    file->name_len = (uint32_t)(out - file->name);
    file->byte_count = 0;
    // Done before the lookup and before any line is written, so a path given with backslashes
    // matches an entry stored with slashes.
    for (char* p = file->name; *p != '\0'; ++p)
      if (*p == '\\')
        *p = '/';
    int hrc = haInit(&file->hash, (HA_ALGID)ctx->file_hash_alg);
    if (hrc != 0) {
      smfIRecord(ctx, "Error in haInit");
      smfITraceErr(__LINE__, "Error in haInit %d, Hash AlgId %d", hrc, ctx->file_hash_alg);
      rc = SMF_EDIGESTLIB;
    } else if (ctx->content != nullptr && ctx->used_len != 0) {
      if (ctx->mode != SMF_WRITE_MODE) {
        SMF found = ManifestFindEntry(ctx, file, partial);
        if (found != SMF_OK) {
          smfIRecordf(ctx, __LINE__, "File%s>%*.*s< was not found in manifest", partial == 1 ? " (partial search) " : " ",
                      (int)file->name_len, (int)file->name_len, file->name);
          ctx->severity = SMF_SEVERITY_ERROR;
          // The separate reasons ManifestFindEntry can give are folded into one result for the
          // caller.
          rc = SMF_EFILENOTFOUND;
        }
      }
    } else {
      rc = writeHeader(ctx);
    }
  }
  if (rc != SMF_OK) {
    smfIFail(ctx, rc);
    releaseFile(file);
  }
  return rc;
}

SMF ManifestUpdateFile(SMF_FILE* file, const void* data, size_t len)
{
  if (file == nullptr) {
    smfITraceErr(__LINE__, "Manifest (update) context handle null.");
    return SMF_EINVARG;
  }
  // A record gets its context only once its name buffer exists, so one refused earlier by
  // ManifestOpenFile has none. Data for it is ignored here, and ManifestCloseFile reports the
  // missing file.
  if (file->ctx == nullptr)
    return SMF_OK;
  SMF_CTX* ctx = file->ctx;
  if (file->name_len == 0 || file->name == nullptr) {
    if (ctx->error_text == nullptr) {
      smfITraceErr(__LINE__, "File (update) (name is null) not found in manifest");
      smfIRecord(ctx, "File (update) (name is null) not found in manifest");
    }
    return smfIFail(ctx, SMF_EFILENOTFOUND);
  }
  int hrc = haUpdate(&file->hash, data, len);
  if (hrc == 0) {
    file->byte_count += len;
    return SMF_OK;
  }
  smfIRecord(ctx, "Error in haUpdate");
  smfITraceErr(__LINE__, "Error in haUpdate %d", hrc);
  smfIFail(ctx, SMF_EDIGESTLIB);
  // Dropping the name ends the digest: further updates and the close answer SMF_EFILENOTFOUND
  // instead of continuing from a broken hash state.
  releaseFile(file);
  file->byte_count = 0;
  return SMF_EDIGESTLIB;
}

// Finishes the digest and either compares it or appends a body line, then releases the record
// whatever the outcome. A record without a context reports its failure in the default one.
SMF ManifestCloseFile(SMF_FILE* file)
{
  if (file == nullptr) {
    smfITraceErr(__LINE__, "Manifest (close) context handle null.");
    return SMF_EINVARG;
  }
  SMF_CTX* ctx = smfIContext(file->ctx);
  if (file->name_len == 0 || file->name == nullptr) {
    if (ctx->error_text == nullptr) {
      smfIRecord(ctx, "File (close) (name is null) not found in manifest");
      smfITrace(2, "File not found in manifest\n");
    }
    releaseFile(file);
    return smfIFail(ctx, SMF_EFILENOTFOUND);
  }
  SMF rc = SMF_OK;
  int hrc = haFinal(&file->hash);
  uint32_t digestLen = file->hash.digest_size;
  if (hrc != 0) {
    smfIRecord(ctx, "Error in haFinal");
    smfITraceErr(__LINE__, "Error in haFinal %d", hrc);
    rc = SMF_EDIGESTLIB;
  } else if (ctx->content != nullptr && ctx->used_len != 0 && ctx->mode != SMF_WRITE_MODE) {
    /* Read mode: compare with the manifest's entry. */
    unsigned char stored[HA_MAX_DIGEST];
    bool equal = false;
    // The offset comes from ManifestFindEntry and points at the first hex digit of the line. The
    // bounds check comes first because the conversion reads two characters for each digest byte.
    if (file->entry_offset + 2 * (uint64_t)digestLen <= ctx->used_len &&
        ManifestHexToBytes(ctx->content + file->entry_offset, 2 * digestLen, stored, digestLen) == 0)
      equal = memcmp(stored, file->hash.digest, digestLen) == 0;
    if (equal) {
      smfITrace(3, "SMF: Hash found for entry >%*.*s< \n", (int)file->name_len, (int)file->name_len, file->name);
    } else if (file->partial == 1) {
      // A shortened name can fit several entries, and the lookup stopped at the first. Any entry
      // whose name fits and whose digest is the same is accepted, so the file passes if one of
      // them matches.
      int32_t n = 0;
      for (SMF_ENTRY* e = ctx->entries; e != nullptr && n < ctx->entry_count && !equal; e = e->next, ++n) {
        bool match = (e->name_len == file->name_len && memcmp(e->name, file->name, e->name_len) == 0) ||
                     tailMatch(e->name, e->name_len, file->name, file->name_len);
        if (match && ManifestHexToBytes(e->hex_digest, e->hex_digest_len, stored, digestLen) == 0 &&
            memcmp(stored, file->hash.digest, digestLen) == 0) {
          equal = true;
          smfITrace(3, "SMF: Hash found for (partial search) entry >%*.*s< \n", (int)file->name_len,
                    (int)file->name_len, file->name);
        }
      }
    }
    if (!equal) {
      smfIRecordf(ctx, __LINE__, "Digest of file >%*.*s< is not correct", (int)file->name_len, (int)file->name_len,
                  file->name);
      // Set directly rather than through smfIFail, so a wrong digest replaces a code recorded
      // earlier.
      ctx->smf_rc = SMF_EDIGEST;
      ctx->severity = SMF_SEVERITY_ERROR;
      rc = SMF_EDIGEST;
    }
  } else if (ctx->content == nullptr) {
    smfIRecordf(ctx, __LINE__, "Write entry in manifest for file >%*.*s< failed", (int)file->name_len,
                (int)file->name_len, file->name);
    rc = SMF_EINTERNAL;
  } else if (!ManifestReserve(ctx, (uint64_t)file->name_len + 2 * (uint64_t)digestLen + 8)) {
    rc = SMF_EPARSE;
  } else {
    /* Write mode: append the body line. */
    char* line = ctx->content + ctx->used_len;
    size_t hexLen = 2 * (size_t)digestLen;
    haHexEncode(file->hash.digest, digestLen, line, 0);
    line[hexLen] = ' ';
    char digits[5];
    // Gives exactly four digits, high byte first: 300 becomes "012c". ManifestOpenFile refuses
    // names above 0xFFFF bytes, so nothing is cut off by the masks.
    snprintf(digits, sizeof digits, "%02x%02x", (file->name_len >> 8) & 0xFF, file->name_len & 0xFF);
    memcpy(line + hexLen + 1, digits, 4);
    line[hexLen + 5] = ' ';
    memcpy(line + hexLen + 6, file->name, file->name_len);
    line[hexLen + 6 + file->name_len] = '\n';
    line[hexLen + 7 + file->name_len] = '\0';
    // Counts the line end but not the zero byte after it, so the next line starts on that zero
    // byte and overwrites it. For the 82 bytes reserved in the example above, the line is 81 long.
    uint64_t lineLen = hexLen + 7 + (uint64_t)file->name_len;
    ctx->used_len += lineLen;
    ctx->body_len += lineLen;
    ctx->entry_count++;
  }
  releaseFile(file);
  if (rc != SMF_OK)
    smfIFail(ctx, rc);
  return rc;
}

/* ------------------------------------------------------------------ */
/* Accessors                                                           */
/* ------------------------------------------------------------------ */

const char* ManifestGetErrorText(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  return ctx->error_text != nullptr ? ctx->error_text : "";
}

SMF ManifestGetSmfRc(SMF_CTX* ctx)
{
  return smfIContext(ctx)->smf_rc;
}

int ManifestGetSsfRc(SMF_CTX* ctx)
{
  return smfIContext(ctx)->ssf_rc;
}

SMF_SEVERITY ManifestGetSeverity(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  // The text decides: without one the answer is OK whatever the field holds, which covers a
  // context whose message was removed by dropStaleError.
  return ctx->error_text != nullptr ? ctx->severity : SMF_SEVERITY_OK;
}

const char* ManifestGetSeverityName(SMF_CTX* ctx)
{
  switch (smfIContext(ctx)->severity) {
  case SMF_SEVERITY_OK:
    return "OK";
  case SMF_SEVERITY_LOGGABLE_WARNING:
    return "LOGGABLE_WARNING";
  case SMF_SEVERITY_ERROR:
    return "ERROR";
  default:
    return "WARNING";
  }
}

// Returns a borrowed text, unlike ManifestGetSubject and ManifestGetIssuer, whose results the
// caller frees.
const char* ManifestGetSigner(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  dropStaleError(ctx);
  if (!haveVerifyResult(ctx))
    return "NULL";
  return ctx->signer != nullptr ? ctx->signer : kUnknownSigner;
}

char* ManifestGetSubject(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  dropStaleError(ctx);
  return verifiedName(ctx, ctx->subject, kNoSubject);
}

char* ManifestGetIssuer(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  dropStaleError(ctx);
  return verifiedName(ctx, ctx->issuer, kNoIssuer);
}

/* The manifest accessors answer only for a context that holds a text. */
static bool haveContent(SMF_CTX* ctx)
{
  dropStaleError(ctx);
  if (ctx->content != nullptr && ctx->used_len != 0)
    return true;
  smfITraceErr(__LINE__, "Empty manifest content");
  smfIRecord(ctx, "Empty manifest content");
  // With no SSF code set, this counts as a minor failure, so the next accessor drops it through
  // dropStaleError and repeated calls do not pile up the same message.
  ctx->smf_rc = SMF_EINTERNAL;
  return false;
}

const char* ManifestGetContent(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  return haveContent(ctx) ? ctx->content : nullptr;
}

uint64_t ManifestGetContentLength(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  return haveContent(ctx) ? ctx->used_len : 0;
}

// Zero can mean an empty body or a context without text; the result code tells them apart.
int32_t ManifestGetFileCount(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  return haveContent(ctx) ? ctx->entry_count : 0;
}

// The list stays with the context and is released by ManifestFreeContext. Closing a file in write
// mode raises the count but adds no list entry.
SMF_ENTRY* ManifestGetFileList(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  return haveContent(ctx) ? ctx->entries : nullptr;
}

const char* ManifestGetFileHash(SMF_CTX* ctx)
{
  ctx = smfIContext(ctx);
  dropStaleError(ctx);
  const char* name = haAlgIdToName((HA_ALGID)ctx->file_hash_alg);
  if (name == nullptr) {
    smfITraceErr(__LINE__, "No file hash available");
    smfIRecord(ctx, "No file hash available");
    ctx->smf_rc = SMF_EINTERNAL;
  }
  return name;
}

const char* ManifestGetSignatureFormat(SMF_CTX* ctx)
{
  return smfIContext(ctx)->signature_format;
}

const char* ManifestGetSignatureHash(SMF_CTX* ctx)
{
  return smfIContext(ctx)->signature_hash;
}

int ManifestLastErrno(void)
{
  // Has to be asked right after the failing call, as any library call in between may change the
  // value.
  return errno;
}

char* ManifestStrerrorDup(int error_number)
{
  // The buffer behind strerror can be overwritten by a later call, so the caller gets a copy to
  // free.
  return strdup(strerror(error_number));
}

const char* ManifestSmfRcName(int code)
{
  // Indexed by the code itself, so the order must follow the numbering of the result codes and a
  // new code needs its name at the matching place. Code 5 gives "SMF_EINTERNAL"; 27 and negative
  // values fall outside the table.
  static const char* const names[] = {
    "SMF_OK", "SMF_ERROR", "SMF_ENOMEM", "SMF_EINVARG", "SMF_ENOTIMPL", "SMF_EINTERNAL",
    "SMF_EINIT", "SMF_EEOL", "SMF_ESIGNATURE", "SMF_ESSFLIB", "SMF_EDIGEST",
    "SMF_EDIGESTLIB", "SMF_ELIBRARY", "SMF_EENCODE", "SMF_EDECODE", "SMF_ECONV",
    "SMF_EPARSE", "SMF_EFILENOTFOUND", "SMF_EBODY_NOT_EQUAL", "SMF_ETSA", "SMF_ECRL",
    "SMF_ECRL_REVOKED", "SMF_ECRL_MISSING", "SMF_ECRL_OUTDATED", "SMF_ESIGNATURE_EXTERNAL",
    "SMF_ESIGNATURE_VALIDATION", "SMF_ESIGNATURE_UNKNOWN",
  };
  if (code < 0 || code >= (int)(sizeof names / sizeof names[0]))
    return "SMF_UNKNOWN_ERROR";
  return names[code];
}

const char* ManifestSsfErrorName(int ssf_code)
{
  return SsfErrorName(ssf_code);
}

}  /* extern "C" */
