/* Manifest utilities: tracked allocator, SmfUtil trace printer, hex dumps,
 * debug dump files and the time-stamp request record. */
#include "zormftutil.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <time.h>

#include "zorha.h"

extern "C" const char SMFUTIL_LOWMEM_TEXT[] = 
    "A low-memory situation has occurred, therefore no call-specific error text is available; information about "
    "the incident are recorded in the developer trace";

namespace {

struct AllocRecord {
  void* block;
  char kind;
  size_t bytes;
  size_t characters;
  const char* source;
  int line;
  AllocRecord* next;
};

CTrcHandle g_trace = nullptr;
bool g_have_trace = false;
bool g_tracking = false;
AllocRecord* g_allocs = nullptr;
bool g_error = false;
bool g_lowmem = false;
const char* g_loc_source = "";
int g_loc_line = 0;
time_t g_dump_second = 0;
unsigned g_dump_counter = 0;

const unsigned char kGuardChars = 'X';
const unsigned char kGuardBytes = 0xFA;

const char* baseName(const char* path)
{
  if (path == nullptr)
    return "";
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

/* Drops the line ends at the end of a message: the location stamp of an
 * error line closes it. */
void cutLineEnd(char* text)
{
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
    --n;
  text[n] = '\0';
}

/* An error line of the allocator (written when a trace file is set),
 * stamped with the place that asked for the allocation or the free. */
void allocError(const char* source, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void allocError(const char* source, int line, const char* fmt, ...)
{
  if (!g_have_trace || ct_level < 1)
    return;
  /* A fixed buffer: the allocator's own lines need no memory (its texts
   * are short, a longer one is cut). */
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  cutLineEnd(text);
  DpTrcSaveLoc(baseName(source), line > 0 ? (unsigned)line : 0u);
  EntLev = 1;
  DpTrcErrorR(g_trace, "SmfUtil: %s", text);
  EntLev = 2;
}

void lowMemoryLine()
{
  if (ct_level > 0 && g_have_trace) {
    DpTrcSaveLoc(g_loc_source, g_loc_line > 0 ? (unsigned)g_loc_line : 0u);
    DpTrcErrorR(g_trace, "%s",
                "SmfUtil is currently in low-memory state, therefore the trace message that was supposed to be "
                "created now cannot be rendered completely");
  }
}

/* Gives back a block this module just allocated itself: null is nothing to
 * give back, a recorded block leaves the list, an unrecorded one (its
 * record could not be allocated) is simply freed. */
void releaseOwnBlock(void* block)
{
  if (block == nullptr)
    return;
  AllocRecord** link = &g_allocs;
  while (g_tracking && *link != nullptr && (*link)->block != block)
    link = &(*link)->next;
  if (g_tracking && *link != nullptr) {
    AllocRecord* rec = *link;
    *link = rec->next;
    free(rec);
  }
  free(block);
}

}  // namespace

extern "C" {

void SmfUtilSetTraceFile(CTrcHandle trace)
{
  g_trace = trace;
  g_have_trace = trace != nullptr;
}

CTrcHandle SmfUtilGetTraceFile(void)
{
  return g_have_trace ? g_trace : nullptr;
}

void SmfUtilSetLocation(const char* source, int line)
{
  g_loc_source = baseName(source);
  g_loc_line = line;
}

void SmfUtilMemInit(int tracking)
{
  while (g_allocs != nullptr) {
    AllocRecord* next = g_allocs->next;
    free(g_allocs);
    g_allocs = next;
  }
  g_error = false;
  g_lowmem = false;
  g_tracking = tracking != 0;
}

void* SmfUtilMalloc(char kind, size_t bytes, size_t characters, const char* source, int line)
{
  if (g_lowmem) {
    allocError(source, line,
               "New request for memory not executed because low-memory situation occurred previously; this will be "
               "reset with the next API call to VaultCtl");
    return nullptr;
  }
  bool chars = kind == SMFUTIL_KIND_CHARS;
  size_t n = chars ? characters : bytes;
  unsigned char* block = n < SIZE_MAX ? (unsigned char*)malloc(n + 1) : nullptr;
  if (block == nullptr) {
    if (chars)
      allocError(source, line, "Dynamic allocation of %zu characters failed", characters);
    else
      allocError(source, line, "Dynamic allocation of %zu bytes failed", bytes);
    g_lowmem = true;
    return nullptr;
  }
  block[n] = chars ? kGuardChars : kGuardBytes;
  if (g_tracking) {
    AllocRecord* rec = (AllocRecord*)malloc(sizeof(AllocRecord));
    if (rec == nullptr) {
      allocError(source, line, "Memory management structure cannot be allocated");
      g_lowmem = true;
      return block;
    }
    *rec = AllocRecord{block, chars ? 'U' : 'R', bytes, characters, baseName(source), line, g_allocs};
    g_allocs = rec;
  }
  return block;
}

void SmfUtilFree(void* block, const char* source, int line)
{
  if (!g_tracking) {
    free(block);
    return;
  }
  if (block == nullptr) {
    allocError(source, line, "Attempt to free NULL pointer");
    g_error = true;
    return;
  }
  AllocRecord** link = &g_allocs;
  while (*link != nullptr && (*link)->block != block)
    link = &(*link)->next;
  if (*link == nullptr) {
    allocError(source, line, "Free for unallocated memory from %s %d\n", baseName(source), line);
    g_error = true;
    return;
  }
  AllocRecord* rec = *link;
  size_t n = rec->kind == 'U' ? rec->characters : rec->bytes;
  unsigned char guard = rec->kind == 'U' ? kGuardChars : kGuardBytes;
  if (static_cast<unsigned char*>(block)[n] != guard) {
    allocError(source, line, "Memory allocated by %s %d has been corrupted", rec->source, rec->line);
    g_error = true;
  }
  *link = rec->next;
  free(rec);
  free(block);
}

int SmfUtilCheckpoint(void)
{
  while (g_allocs != nullptr) {
    AllocRecord* rec = g_allocs;
    if (rec->kind == 'U')
      allocError(__FILE__, __LINE__, "Memory still allocated at checkpoint; allocated as %s(%zu) from %s %d\n", "U",
                 rec->characters, rec->source, rec->line);
    else
      allocError(__FILE__, __LINE__, "Memory still allocated at checkpoint; allocated as %s(%zu) from %s %d\n", "R",
                 rec->bytes, rec->source, rec->line);
    g_error = true;
    g_allocs = rec->next;
    free(rec);
  }
  int rc = g_error ? 1 : 0;
  return rc;
}

SMFUTIL_TSREQ* SmfUtilCreateTimestampRequest(void)
{
  g_error = false;
  g_lowmem = false;
  SMFUTIL_TRCCTX* trace = (SMFUTIL_TRCCTX*)SMFUTIL_MALLOC_BYTES(sizeof(SMFUTIL_TRCCTX));
  SMFUTIL_ERR* err = trace != nullptr ? (SMFUTIL_ERR*)SMFUTIL_MALLOC_BYTES(sizeof(SMFUTIL_ERR)) : nullptr;
  SMFUTIL_TSREQ* req = err != nullptr ? (SMFUTIL_TSREQ*)SMFUTIL_MALLOC_BYTES(sizeof(SMFUTIL_TSREQ)) : nullptr;
  /* Running out of memory here is no memory fault: what was allocated goes
   * back (a block whose allocation record could not be made is not in the
   * list), and a record allocated without its own bookkeeping would fail
   * its free later, so the request is given up as well. */
  if (req == nullptr || g_lowmem) {
    releaseOwnBlock(req);
    releaseOwnBlock(err);
    releaseOwnBlock(trace);
    return nullptr;
  }
  memset(trace, 0, sizeof *trace);
  memset(err, 0, sizeof *err);
  memset(req, 0, sizeof *req);
  err->trace = trace;
  req->error = err;
  return req;
}

void SmfUtilFreeTimestampRequest(SMFUTIL_TSREQ* request)
{
  if (request == nullptr)
    return;
  SMFUTIL_ERR* err = request->error;
  if (err != nullptr) {
    if (err->message != nullptr && err->message != SMFUTIL_LOWMEM_TEXT)
      SMFUTIL_FREE(err->message);
    if (err->trace != nullptr) {
      if (err->trace->text != nullptr)
        SMFUTIL_FREE(err->trace->text);
      SMFUTIL_FREE(err->trace);
    }
    SMFUTIL_FREE(err);
  }
  if (request->ts_signature != nullptr)
    SMFUTIL_FREE(request->ts_signature);
  SMFUTIL_FREE(request);
}

int SmfUtilLowMemory(void)
{
  return g_lowmem ? 1 : 0;
}

void SmfUtilFreeURL(SMFUTIL_URL* url)
{
  if (url == nullptr)
    return;
  char* parts[6] = {url->scheme, url->user, url->password, url->host, url->port, url->path};
  for (char* p : parts)
    if (p != nullptr)
      SMFUTIL_FREE(p);
  SMFUTIL_FREE(url);
}

void SmfUtil(int level, SMFUTIL_TRCCTX* trace, const char* fmt, ...)
{
  if (g_lowmem) {
    lowMemoryLine();
    return;
  }
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  /* The message buffer is sized once from the needed length; a block of
   * n characters keeps its guard behind them, so the terminator needs one
   * character of its own. */
  char* msg = n >= 0 ? (char*)SMFUTIL_MALLOC_CHARS((size_t)n + 1) : nullptr;
  if (msg == nullptr) {
    va_end(args);
    lowMemoryLine();
    return;
  }
  vsnprintf(msg, (size_t)n + 1, fmt, args);
  va_end(args);

  if (g_have_trace) {
    bool errorLine = level == 0 || level < 0 || level > 3;
    int gate = level == 2 ? 1 : level == 3 ? 2 : 0;
    if (ct_level > gate) {
      if (errorLine) {
        /* The stamp the writer adds names the same place as the message. */
        DpTrcSaveLoc(g_loc_source, g_loc_line > 0 ? (unsigned)g_loc_line : 0u);
        EntLev = 1;
        size_t shown = strlen(msg);
        while (shown > 0 && (msg[shown - 1] == '\n' || msg[shown - 1] == '\r'))
          --shown;
        DpTrcErrorR(g_trace, "SmfUtil: %.*s [%s %d]\n", (int)shown, msg, g_loc_source, g_loc_line);
      } else {
        EntLev = level;
        DpTrcWriteR(g_trace, "SmfUtil: %s [%s %d]\n", msg, g_loc_source, g_loc_line);
      }
      EntLev = 2;
    }
  }
  if (level == 0 && trace != nullptr) {
    /* Newest message first, each older one behind " <-- ". */
    const char* old = trace->text != nullptr ? trace->text : "";
    size_t need = strlen(msg) + (old[0] != '\0' ? 5 + strlen(old) : 0);
    ZOR_UC* text = (ZOR_UC*)SMFUTIL_MALLOC_CHARS(need + 1);
    if (text == nullptr) {
      lowMemoryLine();
    } else {
      if (old[0] != '\0')
        snprintf(text, need + 1, "%s <-- %s", msg, old);
      else
        snprintf(text, need + 1, "%s", msg);
      if (trace->text != nullptr)
        SMFUTIL_FREE(trace->text);
      trace->text = text;
      trace->size = (int)need + 1;
    }
  }
  SMFUTIL_FREE(msg);
}

void SmfUtilHexDump(SMFUTIL_TRCCTX* trace, const void* data, size_t length, int force, int ranges, ...)
{
  if (!force && ct_level <= 2)
    return;
  int level = force ? 0 : 3;
  if (data == nullptr) {
    SMFUTIL_TRACE(level, trace, "Binary dump: Incoming data are NULL");
    return;
  }
  /* The ranges stay in the argument list, which is walked again for every
   * line: any number of them is masked, and no memory is needed. */
  va_list args;
  va_start(args, ranges);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t off = 0; off < length; off += 16) {
    const size_t n = length - off < 16 ? length - off : 16;
    bool masked[16] = {};
    va_list walk;
    va_copy(walk, args);
    for (int r = 0; r < ranges; ++r) {
      const unsigned char* start = static_cast<const unsigned char*>(va_arg(walk, const void*));
      const unsigned char* end = static_cast<const unsigned char*>(va_arg(walk, const void*));
      /* Compared as addresses: a range may lie anywhere, also outside the data. */
      const uintptr_t s = (uintptr_t)start, e = (uintptr_t)end;
      for (size_t i = 0; i < n; ++i) {
        const uintptr_t at = (uintptr_t)(p + off + i);
        if (at >= s && at < e)
          masked[i] = true;
      }
    }
    va_end(walk);
    char offset[16];
    char hex[49];
    char text[17];
    snprintf(offset, sizeof offset, "%08X", (unsigned)off);
    for (size_t i = 0; i < 16; ++i) {
      if (i >= n) {
        memcpy(hex + 3 * i, "   ", 3);
        text[i] = ' ';
      } else if (masked[i]) {
        memcpy(hex + 3 * i, "** ", 3);
        text[i] = '*';
      } else {
        const unsigned char c = p[off + i];
        snprintf(hex + 3 * i, 4, "%02X ", c);
        text[i] = (c >= 32 && c <= 126) ? (char)c : '.';
      }
    }
    hex[48] = '\0';
    text[16] = '\0';
    SMFUTIL_TRACE(level, trace, "    %s %s %s", offset, hex, text);
  }
  va_end(args);
}

void SmfUtilDumpToFiles(SMFUTIL_TRCCTX* trace, const void* data, size_t length, const char* label,
                        const char* description)
{
  if (ct_level <= 2 || label == nullptr)
    return;
  /* Plain C memory: nothing may leave this function as an exception, and a
   * failure ends the dump without a message. */
  if (length > SIZE_MAX / 2 / 4 * 3)
    return;
  size_t groups = (length + 2) / 3;
  size_t size = 4 * groups + (4 * groups + 63) / 64 + 1;
  char* b64 = (char*)malloc(size);
  if (b64 == nullptr)
    return;
  size_t b64len = 0;
  if (haEncBase64UC(data, length, 5, 64, "\n", b64, size, &b64len) != 0) {
    free(b64);
    return;
  }
  time_t now = time(nullptr);
  if (now == g_dump_second) {
    ++g_dump_counter;
  } else {
    g_dump_second = now;
    g_dump_counter = 0;
  }
  char name[4096];
  int n = snprintf(name, sizeof name, "dev_smfutil_%lu_%u_%s.b64", (unsigned long)now, g_dump_counter, label);
  if (n < 0 || (size_t)n >= sizeof name) {
    free(b64);
    return;
  }
  FILE* f = DpTrcOpenOwnFile(name, "w");
  if (f == nullptr) {
    free(b64);
    return;
  }
  /* A file cut short by a failed write or close is no dump: said so. */
  bool written = fwrite(b64, 1, b64len, f) == b64len;
  int err = written ? 0 : errno;
  if (fclose(f) != 0 && written) {
    written = false;
    err = errno;
  }
  free(b64);
  if (!written) {
    SMFUTIL_TRACE(1, trace, "Dump of \"%s\" to file \"%s\" failed: %s", description != nullptr ? description : "",
                  name, strerror(err));
    return;
  }
  SMFUTIL_TRACE(3, trace, "Created file \"%s\" with the Base64 represenatation of \"%s\"", name,
                description != nullptr ? description : "");
  n = snprintf(name, sizeof name, "dev_smfutil_%lu_%u_%s.bin", (unsigned long)now, g_dump_counter, label);
  if (n < 0 || (size_t)n >= sizeof name)
    return;
  f = DpTrcOpenOwnFile(name, "wb");
  if (f == nullptr)
    return;
  written = length == 0 || fwrite(data, 1, length, f) == length;
  err = written ? 0 : errno;
  if (fclose(f) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written)
    SMFUTIL_TRACE(1, trace, "Dump of \"%s\" to file \"%s\" failed: %s", description != nullptr ? description : "",
                  name, strerror(err));
}

}  /* extern "C" */
