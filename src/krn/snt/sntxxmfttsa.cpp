/* Time-stamp client: splits authority and proxy addresses, sends the
 * RFC 3161 query as an HTTP/1.0 POST, reads and checks the reply and has the
 * crypto library embed the token into the signature.
 *
 * The exchange runs on a raw network-interface handle with fixed limits:
 * connecting may take at most kConnectMs, a read or write that makes no
 * progress for kStallMs ends the exchange, and the whole exchange (connect,
 * TLS handshake, request and reply) ends after kExchangeMs however the
 * authority paces its bytes. An "https" authority is reached over a TLS
 * session of the SSL layer on the same raw handle (through a CONNECT tunnel
 * when a proxy is given), with the same limits. */
#include "zormftutil.h"
#include "zormft.h"
#include "sntmftint.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <string_view>

#include "nixx.h"
#include "nixxpub.h"
#include "ssfsup.h"
#include "ssslxx.h"

namespace {

const int kConnectMs = 30000;
const int kStallMs = 60000;
const int kExchangeMs = 300000;
const long kMaxBody = 1000000;
const size_t kMaxShownBody = 2048;
const char kReplyType[] = "application/timestamp-reply";
const char kQueryType[] = "application/timestamp-query";
const char kAnonPse[] = "./ZORSSL.pse";
const char kClientPseVar[] = "ZORMANIFEST_SSL_PSE";

/* The crypto library the manifest module loaded; null: the default. */
char* g_crypto_lib = nullptr;

/* End of the exchange running on this thread, in monotonic milliseconds;
 * 0 while none runs (a reply read on its own has only the stall limit). */
thread_local int64_t t_exchangeEnd = 0;

int64_t monotonicMs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* How long the next wait may take: limit, cut to what is left of the
 * exchange; 0 when nothing is left. */
int waitMs(int limit)
{
  if (t_exchangeEnd == 0)
    return limit;
  int64_t left = t_exchangeEnd - monotonicMs();
  if (left <= 0)
    return 0;
  return left < limit ? (int)left : limit;
}

/* Traces the end of an exchange that ran out of time; true when it did. */
bool exchangeOver(SMFUTIL_TRCCTX* trace)
{
  if (t_exchangeEnd == 0 || monotonicMs() < t_exchangeEnd)
    return false;
  SMFUTIL_TRACE(0, trace, "The exchange with the time-stamp authority took longer than its limit");
  return true;
}

char* dupTracked(const char* text, size_t n)
{
  /* n characters and the terminator; the block's guard stays behind them. */
  char* p = (char*)SMFUTIL_MALLOC_CHARS(n + 1);
  if (p == nullptr)
    return nullptr;
  memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

/* Writes all bytes on the raw handle; a write that moves nothing for
 * kStallMs, or the end of the exchange's time, ends with NIETIMEOUT. Each
 * round either writes at least one byte or ends the loop, so the loop is
 * bounded by the length. */
NIERR niWriteAll(NI_HDL hdl, const void* data, size_t n)
{
  const char* p = (const char*)data;
  while (n > 0) {
    unsigned int w = 0;
    int part = n > 0x40000000u ? 0x40000000 : (int)n;
    int wait = waitMs(kStallMs);
    if (wait == 0)
      return NIETIMEOUT;
    NIERR rc = NiRawWrite(hdl, p, part, wait, &w);
    if (w > (unsigned int)part)
      return NIEINTERN;
    p += w;
    n -= w;
    if (rc == NIETIMEOUT && w > 0)
      continue;
    if (rc != 0)
      return rc;
  }
  return 0;
}

/* Writes all bytes over the TLS session; each call may wait kStallMs for
 * progress (less when the exchange's time runs out), so the loop ends by the
 * length or by the first failure. */
int sslWriteAll(SSSL_HDL ssl, const void* data, size_t n)
{
  const char* p = (const char*)data;
  while (n > 0) {
    int part = n > 0x40000000u ? 0x40000000 : (int)n;
    int w = 0;
    int wait = waitMs(kStallMs);
    if (wait == 0)
      return SSSLERR_EWOULDBLOCK;
    int rc = ZorSSLWrite(ssl, p, part, wait, &w);
    if (rc != 0)
      return rc;
    if (w <= 0 || w > part)
      return SSSLERR_INTERNAL_BUG;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* The time-stamp result of a failed call of the SSL layer: memory that ran
 * out there is memory (-1), anything else a failure of the SSL layer (9). */
int sslResult(int src)
{
  return src == SSSLERR_OUT_OF_MEMORY ? -1 : 9;
}

const char* sslName(int rc)
{
  const char* n = ZorSSLErrorName(rc);
  return n != nullptr ? n : "?";
}

const char* orNull(const char* s)
{
  return s != nullptr ? s : "<null>";
}

/* What messages hide of a URL, or of a part of one (host, port, path,
 * request line): whatever stands between the start of the host part and
 * the last "@" (user, password or a token; a password that holds an "@"
 * leaves its rest in the host, the port or the path). The host part starts
 * after "://"; in a malformed URL after the slashes that follow the first
 * ":" when a slash follows it, else at the start. [*from, *to) of text's
 * len bytes; false when nothing is hidden. */
bool hiddenSpan(const char* text, size_t len, size_t* from, size_t* to)
{
  std::string_view t(text, len);
  size_t sep = t.find("://");
  size_t start = 0;
  if (sep != std::string_view::npos) {
    start = sep + 3;
  } else {
    size_t colon = t.find(':');
    if (colon != std::string_view::npos && colon + 1 < len && t[colon + 1] == '/') {
      start = colon + 1;
      while (start < len && t[start] == '/')
        ++start;
    }
  }
  size_t at = t.rfind('@');
  if (at == std::string_view::npos || at < start)
    return false;
  *from = start;
  *to = at;
  return true;
}

/* A URL as messages show it: what hiddenSpan names is replaced by "***".
 * Plain C memory (free it); null when there is none. */
char* maskedUrl(const char* url)
{
  size_t len = strlen(url);
  size_t from = 0, to = 0;
  if (!hiddenSpan(url, len, &from, &to))
    return strdup(url);
  size_t tail = len - to;
  char* shown = (char*)malloc(from + 3 + tail + 1);
  if (shown == nullptr)
    return nullptr;
  memcpy(shown, url, from);
  memcpy(shown + from, "***", 3);
  memcpy(shown + from + 3, url + to, tail + 1);
  return shown;
}

/* A masked URL for one message, freed when it goes out of scope. */
class ShownUrl {
 public:
  explicit ShownUrl(const char* url) : text_(url != nullptr ? maskedUrl(url) : nullptr), null_(url == nullptr) {}
  ~ShownUrl() { free(text_); }
  ShownUrl(const ShownUrl&) = delete;
  ShownUrl& operator=(const ShownUrl&) = delete;
  const char* c_str() const { return text_ != nullptr ? text_ : null_ ? "<null>" : "<not shown: no memory>"; }

 private:
  char* text_;
  bool null_;
};

/* One part of a split URL (host, port or path) as messages show it:
 * mask() followed by rest(). Host, port and path are one text, as in the
 * display URL: a part that lies wholly before its last "@" is hidden, the
 * part that holds it is hidden up to the "@", later parts are shown. */
struct ShownPart {
  const char* text = nullptr;   /* the part; null: none */
  size_t hidden = 0;            /* bytes hidden at its start */
  const char* mask() const { return hidden != 0 ? "***" : ""; }
  const char* rest() const { return text != nullptr ? text + hidden : "<null>"; }
};

struct ShownParts {
  ShownPart host, port, path;
};

/* While it lives, no trace line is written when quiet is set: the network
 * interface and the SSL layer trace a host name whole, and a host (or
 * port) that holds the rest of a password must not show. */
class HeldTrace {
 public:
  explicit HeldTrace(bool quiet) : saved_(ct_level), quiet_(quiet)
  {
    if (quiet_)
      ct_level = 0;
  }
  ~HeldTrace()
  {
    if (quiet_)
      ct_level = saved_;
  }
  HeldTrace(const HeldTrace&) = delete;
  HeldTrace& operator=(const HeldTrace&) = delete;

 private:
  int saved_;
  bool quiet_;
};

ShownParts shownParts(const SMFUTIL_URL* u)
{
  ShownParts s;
  ShownPart* parts[3] = {&s.host, &s.port, &s.path};
  s.host.text = u->host;
  s.port.text = u->port;
  s.path.text = u->path;
  int last = 2;   /* the part that holds the last "@" */
  const char* at = nullptr;
  for (; last >= 0; --last)
    if (parts[last]->text != nullptr && (at = strrchr(parts[last]->text, '@')) != nullptr)
      break;
  for (int i = 0; i <= last; ++i)
    if (parts[i]->text != nullptr)
      parts[i]->hidden = i < last ? strlen(parts[i]->text) : (size_t)(at - parts[i]->text);
  return s;
}

}  // namespace

void smfIExchangeBegin(int limit_ms)
{
  t_exchangeEnd = monotonicMs() + (limit_ms > 0 ? limit_ms : 1);
}

void smfIExchangeEnd()
{
  t_exchangeEnd = 0;
}

extern "C" {

void SmfUtilSetCryptoLibrary(const char* path)
{
  free(g_crypto_lib);
  g_crypto_lib = path != nullptr && *path != '\0' ? strdup(path) : nullptr;
}

void SmfUtilTraceSsfError(SMFUTIL_TRCCTX* trace, void* crypto_ctx, int code)
{
  const char* name = SsfErrorName(code);
  const char* desc = SsfErrorDescription(code);
  char* last = ManifestGetCryptoLastError((SSF_SUP_CTX*)crypto_ctx, 1, code, 0);
  SMFUTIL_TRACE(0, trace,
                "SsfErrorName(%d) == \"%s\", SsfErrorDescription(%d) == \"%s\", Last error from DARADUROZURU: \"%s\"",
                code, name != nullptr ? name : "<NULL>", code, desc != nullptr ? desc : "<NULL>",
                last != nullptr ? last : "<NULL>");
  free(last);
}

int SmfUtilSplitURL(SMFUTIL_TRCCTX* trace, const char* url, SMFUTIL_URL** out, char** display)
{
  SMFUTIL_TRACE(2, trace, "Entering SmfUtilSplitURL()");
  *out = nullptr;
  *display = nullptr;
  if (url == nullptr) {
    SMFUTIL_TRACE(0, trace, "URL with value <NULL> is not permitted");
    return 1;
  }
  const char* sep = strstr(url, "://");
  if (sep == nullptr) {
    SMFUTIL_TRACE(0, trace, "URL \"%s\" does not have scheme/host separator (://)", ShownUrl(url).c_str());
    return 1;
  }
  SMFUTIL_URL* u = (SMFUTIL_URL*)SMFUTIL_MALLOC_BYTES(sizeof(SMFUTIL_URL));
  if (u == nullptr)
    return -1;
  memset(u, 0, sizeof *u);
  bool nomem = false;
  auto take = [&](const char* b, size_t n) -> char* {
    char* p = dupTracked(b, n);
    if (p == nullptr)
      nomem = true;
    return p;
  };
  u->scheme = take(url, (size_t)(sep - url));
  const char* rest = sep + 3;
  const char* slash = strchr(rest, '/');
  const char* at = strchr(rest, '@');
  if (at != nullptr && (slash == nullptr || at < slash)) {
    const char* colon = strchr(rest, ':');
    if (colon == nullptr || colon > at) {
      SMFUTIL_TRACE(0, trace,
                    "URL \"%s\" contains @-sign to indicate user-password-embedding, but does not have :-sign to "
                    "separate them",
                    ShownUrl(url).c_str());
      SmfUtilFreeURL(u);
      return 1;
    }
    u->user = take(rest, (size_t)(colon - rest));
    u->password = take(colon + 1, (size_t)(at - colon - 1));
    rest = at + 1;
    slash = strchr(rest, '/');
  }
  const char* colon = strchr(rest, ':');
  if (colon == nullptr && slash == nullptr) {
    u->host = take(rest, strlen(rest));
  } else if (slash == nullptr) {
    u->host = take(rest, (size_t)(colon - rest));
    u->port = take(colon + 1, strlen(colon + 1));
  } else if (colon == nullptr || colon > slash) {
    u->host = take(rest, (size_t)(slash - rest));
    u->path = take(slash, strlen(slash));
  } else {
    u->host = take(rest, (size_t)(colon - rest));
    u->port = take(colon + 1, (size_t)(slash - colon - 1));
    u->path = take(slash, strlen(slash));
  }
  if (nomem) {
    SmfUtilFreeURL(u);
    return -1;
  }
  /* The display URL: scheme, host, ":" and port when a port is given, and
   * path; formatted in a tracked block of its exact length. */
  const char* port = u->port != nullptr ? u->port : "";
  const char* path = u->path != nullptr ? u->path : "";
  size_t shownLen = strlen(u->scheme) + 3 + strlen(u->host) + (u->port != nullptr ? 1 + strlen(port) : 0) +
                    strlen(path);
  *display = (char*)SMFUTIL_MALLOC_CHARS(shownLen + 1);
  if (*display == nullptr) {
    SmfUtilFreeURL(u);
    return -1;
  }
  snprintf(*display, shownLen + 1, "%s://%s%s%s%s", u->scheme, u->host, u->port != nullptr ? ":" : "", port, path);
  /* A password with an "@" leaves its rest in the host, the port or the
   * path (the user part ends at the first "@"): they are shown masked. */
  ShownParts shown = shownParts(u);
  SMFUTIL_TRACE(2, trace,
                "Exit SmfUtilSplitURL(\"%s\"%s) == %d; scheme=%s, user=%s, password(length)=%d, host=%s%s, "
                "port=%s%s, path=%s%s",
                ShownUrl(*display).c_str(), u->user != nullptr ? " [user/password hidden]" : "", 0,
                ShownUrl(u->scheme).c_str(), orNull(u->user), u->password != nullptr ? (int)strlen(u->password) : 0,
                shown.host.mask(), shown.host.rest(), shown.port.mask(), shown.port.rest(), shown.path.mask(),
                shown.path.rest());
  *out = u;
  return 0;
}

int SmfUtilReadHttpResponse(SMFUTIL_TRCCTX* trace, int use_ssl, int ni_handle, void* ssl_handle,
                            char** content_type, int* body_len, unsigned char** body)
{
  if (content_type != nullptr)
    *content_type = nullptr;
  if (body != nullptr)
    *body = nullptr;
  bool noBody = body_len == nullptr;
  char line[256];
  size_t lineLen = 0;
  int state = 2;      /* 0 in a line, 1 after CR, 2 line start, 3 CR at line start, 4 body */
  bool statusSeen = false;
  int status = 0;
  char reason[128] = "";
  bool haveLength = false;
  long length = 0;
  unsigned char* buf = nullptr;
  size_t cap = 0;
  size_t fill = 0;
  char* type = nullptr;
  int rc = 0;
  bool done = false;
  unsigned char chunk[8192];

  auto finishLine = [&]() -> int {
    line[lineLen] = '\0';
    SMFUTIL_TRACE(3, trace, "Read header line: %s", line);
    if (!statusSeen) {
      statusSeen = true;
      char* sp1 = strchr(line, ' ');
      if (sp1 == nullptr) {
        SMFUTIL_TRACE(0, trace, "Read data inconsistent: Unable to find first <space> in status line \"%s\"", line);
        return 5;
      }
      char* sp2 = strchr(sp1 + 1, ' ');
      if (sp2 == nullptr) {
        SMFUTIL_TRACE(0, trace, "Read data inconsistent: Unable to find second <space> in status line \"%s\"", line);
        return 5;
      }
      char* end = nullptr;
      long code = strtol(sp1 + 1, &end, 10);
      if (end == sp1 + 1 || end != sp2 || code < 0 || code > 999) {
        SMFUTIL_TRACE(0, trace, "Read data inconsistent: Status code in response header \"%s\" cannot be parsed",
                      line);
        return 5;
      }
      status = (int)code;
      snprintf(reason, sizeof reason, "%s", sp2 + 1);
    } else if (strncasecmp(line, "content-length:", 15) == 0) {
      const char* v = line + 15;
      while (*v == ' ' || *v == '\t')
        ++v;
      char* end = nullptr;
      errno = 0;
      long n = strtol(v, &end, 10);
      while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
      if (end == v || *end != '\0' || errno != 0 || n < 0 || *v == '-' || *v == '+') {
        SMFUTIL_TRACE(0, trace, "Content length cannot be parsed from header line \"%s\"", line);
        return 5;
      }
      haveLength = true;
      length = n;
    } else if (strncasecmp(line, "content-type:", 13) == 0 && content_type != nullptr) {
      const char* v = line + 13;
      while (*v == ' ' || *v == '\t')
        ++v;
      if (type != nullptr)
        SMFUTIL_FREE(type);
      type = dupTracked(v, strlen(v));
      if (type == nullptr)
        return 255;
    }
    lineLen = 0;
    return 0;
  };

  for (int reads = 0; rc == 0 && !done; ++reads) {
    unsigned int got = 0;
    NIERR nrc = 0;
    int wait = waitMs(kStallMs);
    if (wait == 0) {
      exchangeOver(trace);
      rc = use_ssl ? 9 : 4;
      break;
    }
    if (use_ssl) {
      int n = 0;
      int src = ZorSSLRead((SSSL_HDL)ssl_handle, chunk, (int)sizeof chunk, wait, &n);
      if (src == SSSLERR_CONN_CLOSED) {
        got = 0;
      } else if (src != 0 || n <= 0 || n > (int)sizeof chunk) {
        if (src == 0)
          src = SSSLERR_INTERNAL_BUG;
        SMFUTIL_TRACE(0, trace, "Reading of data from partner failed: ZorSSLRead() == %d (%s)", src, sslName(src));
        exchangeOver(trace);
        rc = sslResult(src);
        break;
      } else {
        got = (unsigned int)n;
      }
    } else if ((nrc = NiRawRead((NI_HDL)ni_handle, chunk, (int)sizeof chunk, wait, &got)) == NIECONN_BROKEN)
      got = 0;
    else if (nrc != 0) {
      SMFUTIL_TRACE(0, trace, "Reading of data from partner failed: NiRawRead() == %d (%s)", nrc, NiErrName(nrc));
      exchangeOver(trace);
      rc = 4;
      break;
    } else if (!use_ssl && (got == 0 || got > sizeof chunk)) {
      /* A successful raw read always delivers at least one byte. */
      SMFUTIL_TRACE(0, trace, "Reading of data from partner failed: NiRawRead() == %d (%s)", NIEINTERN,
                    NiErrName(NIEINTERN));
      rc = 4;
      break;
    }
    SMFUTIL_TRACE(3, trace, "Data read from %s (rc = %d, bytesRead = %d):", use_ssl ? "ZorSSLRead" : "NiRawRead", nrc,
                  (int)got);
    if (got > 0)
      SmfUtilHexDump(trace, chunk, (size_t)got, 0, 0);
    if (got == 0) {
      /* End of data. */
      if (reads == 0) {
        SMFUTIL_TRACE(0, trace, "The partner closed the connection without an answer");
        rc = 5;
      } else if (state != 4) {
        SMFUTIL_TRACE(0, trace, "Internal error: Unexpected read state %d after end of data", state);
        rc = 5;
      } else if (haveLength && (long)fill < length) {
        SMFUTIL_TRACE(0, trace,
                      "Read data inconsistent: Server sent less bytes for body than announced in content-length "
                      "header");
        rc = 5;
      }
      done = true;
      break;
    }
    for (size_t i = 0; i < got && rc == 0 && !done; ++i) {
      unsigned char c = chunk[i];
      switch (state) {
      case 0:
        if (c == '\n') {
          rc = finishLine();
          state = 2;
        } else if (c == '\r') {
          state = 1;
        } else if (lineLen < 255) {
          line[lineLen++] = (char)c;
        }
        break;
      case 1:
        if (c != '\n') {
          SMFUTIL_TRACE(0, trace, "Read data inconsistent: Expected 0x10 after 0x13 in header line separator");
          rc = 5;
        } else {
          rc = finishLine();
          state = 2;
        }
        break;
      case 2:
      case 3:
        if (state == 3 && c != '\n') {
          SMFUTIL_TRACE(0, trace, "Read data inconsistent: Expected 0x10 after 0x13 in header/body separator");
          rc = 5;
          break;
        }
        if (state == 2 && c == '\r') {
          state = 3;
          break;
        }
        if (c == '\n') {
          /* End of the header. */
          if (!statusSeen) {
            SMFUTIL_TRACE(0, trace, "Read data inconsistent: Unable to find first <space> in status line \"%s\"", "");
            rc = 5;
            break;
          }
          if (noBody) {
            if (i != got - 1) {
              SMFUTIL_TRACE(0, trace,
                            "While reading a response that is expected to have no body, the last byte of the "
                            "header-end mark was not on the last byte of the last read chunk of data");
              rc = 5;
            }
            done = true;
            break;
          }
          if (haveLength && length > kMaxBody) {
            SMFUTIL_TRACE(0, trace, "Content length has value %ld (> %ld not supported)", length, kMaxBody);
            rc = 5;
            break;
          }
          if (haveLength) {
            cap = (size_t)length;
            buf = (unsigned char*)SMFUTIL_MALLOC_BYTES(cap > 0 ? cap : 1);
            if (buf == nullptr) {
              rc = -1;
              break;
            }
          }
          state = 4;
          if (haveLength && length == 0)
            done = true;
          break;
        }
        state = 0;
        if (lineLen < 255)
          line[lineLen++] = (char)c;
        break;
      case 4:
        if (haveLength && (long)fill >= length) {
          SMFUTIL_TRACE(0, trace,
                        "Read data inconsistent: Body data are already completely read (according to content-length "
                        "from header), but server sends even more data");
          rc = 5;
          break;
        }
        if (fill == cap) {
          if (cap >= (size_t)kMaxBody) {
            SMFUTIL_TRACE(0, trace, "Body without content length exceeds %ld bytes (not supported)", kMaxBody);
            rc = 5;
            break;
          }
          size_t grown = fill * 2 + 1000;
          if (grown > (size_t)kMaxBody)
            grown = (size_t)kMaxBody;
          unsigned char* nb = (unsigned char*)SMFUTIL_MALLOC_BYTES(grown);
          if (nb == nullptr) {
            rc = 255;
            break;
          }
          if (fill > 0)
            memcpy(nb, buf, fill);
          if (buf != nullptr)
            SMFUTIL_FREE(buf);
          buf = nb;
          cap = grown;
        }
        buf[fill++] = c;
        if (haveLength && (long)fill == length && i == got - 1)
          done = true; /* the announced length arrived: no further read */
        break;
      default:
        SMFUTIL_TRACE(0, trace, "Internal error: Reader state machine has unknown state %d", state);
        rc = 254;
        break;
      }
    }
  }

  if (rc == 0 && !noBody) {
    if (status == 200) {
      *body_len = (int)fill;
      if (body != nullptr) {
        *body = buf;
        buf = nullptr;
      }
      if (content_type != nullptr) {
        *content_type = type;
        type = nullptr;
      }
    } else {
      /* The shown part of the body in a buffer of its own: printable bytes
       * and line ends as they are, others as '.', "..." behind a cut. */
      size_t shown = fill < kMaxShownBody ? fill : kMaxShownBody;
      char text[kMaxShownBody + 4];
      for (size_t i = 0; i < shown; ++i)
        text[i] = (buf[i] >= 0x20 && buf[i] < 0x7f) || buf[i] == '\n' ? (char)buf[i] : '.';
      snprintf(text + shown, sizeof text - shown, "%s", shown < fill ? "..." : "");
      SMFUTIL_TRACE(0, trace, "Server response has response code %d (%s); Body:\n>>>\n%s\n<<<", status, reason,
                    fill > 0 ? text : "No body");
      rc = 6;
    }
  } else if (rc == 0 && noBody && status != 200) {
    SMFUTIL_TRACE(0, trace, "Server response has response code %d (%s); Body:\n>>>\n%s\n<<<", status, reason,
                  "No body");
    rc = 6;
  }
  if (buf != nullptr)
    SMFUTIL_FREE(buf);
  if (type != nullptr)
    SMFUTIL_FREE(type);
  return rc;
}

void SmfUtilTimestampRequest(SMFUTIL_TSREQ* req)
{
  SMFUTIL_TRCCTX* trace = req->error->trace;
  SSF_SUP_CTX* support = (SSF_SUP_CTX*)req->crypto_ctx;
  SMFUTIL_TRACE(2, trace, "Entering function \"%s\"", "SmfUtilTimestampRequest");
  SMFUTIL_TRACE(3, trace,
                "Input data::\nSignature Length        : %d\nSignature PSE Path      : %s\nSignature PSE Password  : "
                "%s\nTimestamp Authority URL : Not traced here, might contain password; check trace of method "
                "SmfUtilSplitURL()\nHTTP Proxy URL          : %s",
                req->signature_len, orNull(req->pse_path), req->pse_password != nullptr ? "<Present>" : "<NULL>",
                ShownUrl(req->proxy_url).c_str());
  SMFUTIL_TRACE(3, trace, "Input signature:\n");
  SmfUtilHexDump(trace, req->signature, (size_t)(req->signature_len > 0 ? req->signature_len : 0), 0, 0);

  int rc = 0;
  SsfOctet* query = nullptr;
  unsigned int queryLen = 0;
  SsfOctet* stamped = nullptr;
  unsigned int stampedLen = 0;
  SsfSigRcpSsfInfo* tsaInfo = nullptr;
  unsigned char* reply = nullptr;
  int replyLen = 0;
  SMFUTIL_URL* host = nullptr;
  SMFUTIL_URL* proxy = nullptr;
  char* hostShown = nullptr;
  char* proxyShown = nullptr;
  char* type = nullptr;
  NI_HDL hdl = -1;
  bool niUp = false;
  bool sslUp = false;
  SSSL_HDL ssl = nullptr;
  bool outOfMemory = false;
  const char* fmt = req->signature_format != nullptr ? req->signature_format : "PKCS7";
  const char* hash = req->signature_hash != nullptr ? req->signature_hash : "SHA256";

  if (support == nullptr || support->funcs[SSF_SUP_SLOT_SsfGetTimeStampReq] == nullptr) {
    SMFUTIL_TRACE(0, trace, "DARADUROZURU does not contain function \"SsfGetTimeStampReq()\"");
    rc = 12;
    goto finish;
  }
  {
    int s = SsfLibGetTimeStampReq(support, fmt, (unsigned int)strlen(fmt), hash, (unsigned int)strlen(hash), 1,
                                  req->signature, (unsigned int)req->signature_len, &query, &queryLen);
    if (s != 0) {
      SMFUTIL_TRACE(0, trace, "SsfLibGetTimeStampReq() == %d", s);
      SmfUtilTraceSsfError(trace, support, s);
      rc = s == SSF_API_NOMEMORY ? -1 : 12;
      goto finish;
    }
  }
  SmfUtilDumpToFiles(trace, req->signature, (size_t)req->signature_len, "signature_for_timestamp_request",
                     "Signature for which the timestamp request is created");
  SmfUtilDumpToFiles(trace, query, queryLen, "timestamp_request", "Timestamp request");

  /* The exchange; everything opened here is closed below, and all of it
   * together may take at most kExchangeMs. */
  smfIExchangeBegin(kExchangeMs);
  try {
    if (req->tsa_url == nullptr || *req->tsa_url == '\0') {
      SMFUTIL_TRACE(0, trace, "API usage error: URL for host not given");
      rc = 2;
      goto cleanup;
    }
    rc = SmfUtilSplitURL(trace, req->tsa_url, &host, &hostShown);
    if (rc != 0)
      goto cleanup;
    /* The authority's address in messages: the rest of a password with an
     * "@" stays in the host, the port or the path of the display URL. */
    const ShownUrl hostMasked(hostShown);
    if (strcasecmp(host->scheme, "http") != 0 && strcasecmp(host->scheme, "https") != 0) {
      SMFUTIL_TRACE(0, trace, "Host-URL \"%s\" specifies an unsupported scheme \"%s\"", hostMasked.c_str(),
                    ShownUrl(host->scheme).c_str());
      rc = 3;
      goto cleanup;
    }
    bool tls = strcasecmp(host->scheme, "https") == 0;
    if (req->proxy_url != nullptr && *req->proxy_url != '\0') {
      rc = SmfUtilSplitURL(trace, req->proxy_url, &proxy, &proxyShown);
      if (rc != 0)
        goto cleanup;
      if (strcasecmp(proxy->scheme, "http") != 0) {
        SMFUTIL_TRACE(0, trace, "Proxy-URL \"%s\" specifies an unsupported scheme \"%s\"",
                      ShownUrl(proxyShown).c_str(), ShownUrl(proxy->scheme).c_str());
        rc = 3;
        goto cleanup;
      }
      if (proxy->user != nullptr || proxy->password != nullptr) {
        SMFUTIL_TRACE(0, trace,
                      "Proxy URL \"%s\" specifies user/password; this code does not support proxy authentication",
                      ShownUrl(proxyShown).c_str());
        rc = 2;
        goto cleanup;
      }
    }
    errno = 0;
    NIERR nrc = NiInit();
    /* The network interface tells an allocation of its own that failed by
     * errno ENOMEM behind its internal error. */
    const bool niInitMemory = nrc == NIEINTERN && errno == ENOMEM;
    if (nrc != 0) {
      SMFUTIL_TRACE(0, trace, "NiInit() == %d (%s)", nrc, NiErrName(nrc));
      rc = niInitMemory ? -1 : 4;
      goto cleanup;
    }
    niUp = true;
    const char* clientPse = tls ? getenv(kClientPseVar) : nullptr;
    if (clientPse != nullptr && *clientPse == '\0')
      clientPse = nullptr;
    if (tls) {
      CTrcHandle tf = SmfUtilGetTraceFile();
      if (tf != nullptr)
        ZorSSLSetTraceFile(tf);
      zorssl_init_params params;
      memset(&params, 0, sizeof params);
      params.size = (int)sizeof params;
      params.flags = clientPse != nullptr ? SSSL_UF_CLIENT_CRED : SSSL_UF_ANON_CRED;
      params.libName = g_crypto_lib;
      if (clientPse != nullptr)
        params.cliPse = clientPse;
      else
        params.anonPse = kAnonPse;
      int src = ZorSSLInit(0, &params, nullptr);
      if (src != 0) {
        /* A refused PSE is named with the reason. */
        const char* why = src == SSSLERR_PSE_ERROR ? ZorISSLLastPseError() : nullptr;
        if (why != nullptr && *why != '\0')
          SMFUTIL_TRACE(0, trace, "Error in SSL initialization: ZorSSLInit() == %d (%s): %s", src, sslName(src), why);
        else
          SMFUTIL_TRACE(0, trace, "Error in SSL initialization: ZorSSLInit() == %d (%s)", src, sslName(src));
        rc = src == SSSLERR_LIB_NOT_FOUND ? 11 : sslResult(src);
        goto cleanup;
      }
      sslUp = true;
    }
    SMFUTIL_URL* target = proxy != nullptr ? proxy : host;
    const char* port = target->port != nullptr && *target->port != '\0' ? target->port : (tls && proxy == nullptr ? "443" : "80");
    const ShownParts targetShown = shownParts(target);
    const bool targetHidden =
        targetShown.host.hidden != 0 || (port == target->port && targetShown.port.hidden != 0);
    bool connectMemory = false;
    if (targetHidden)
      SMFUTIL_TRACE(2, trace, "Connecting to \"%s%s\" without the network interface's trace: the host holds a part "
                    "of the address that is not shown", targetShown.host.mask(), targetShown.host.rest());
    {
      HeldTrace held(targetHidden);
      errno = 0;
      nrc = NiRawHandle(target->host, port, waitMs(kConnectMs), &hdl);
      /* As for NiInit: an allocation of its own that failed. */
      connectMemory = nrc == NIEINTERN && errno == ENOMEM;
    }
    if (nrc != 0) {
      const ShownPart shownPort = port == target->port ? targetShown.port : ShownPart{port, 0};
      SMFUTIL_TRACE(0, trace, "Connection to host/proxy failed: NiRawHandle(\"%s%s\",%s%s) == %d (%s)",
                    targetShown.host.mask(), targetShown.host.rest(), shownPort.mask(), shownPort.rest(), nrc,
                    NiErrName(nrc));
      hdl = -1;
      rc = connectMemory ? -1 : 4;
      goto cleanup;
    }
    SMFUTIL_TRACE(2, trace, "Connected to host/proxy \"%s%s\"", targetShown.host.mask(), targetShown.host.rest());

    if (tls) {
      int role = clientPse != nullptr ? SSSL_ROLE_CLIENT : SSSL_ROLE_ANON_CLIENT;
      int auth = clientPse != nullptr ? SSSL_AUTH_USE_CLIENT_CERT : SSSL_AUTH_ANON_SRVCERT_NO_VERIFY;
      int src = ZorSSLSessionInit(&ssl, role, auth);
      if (src != 0) {
        SMFUTIL_TRACE(0, trace, "Error in SSL session initialization: ZorSSLSessionInit() == %d (%s)", src,
                      sslName(src));
        ssl = nullptr;
        rc = sslResult(src);
        goto cleanup;
      }
      src = ZorSSLSetNiHdl(ssl, hdl);
      if (src != 0) {
        SMFUTIL_TRACE(0, trace, "Error in SSL: ZorSSLSetNiHdl() == %d (%s)", src, sslName(src));
        rc = sslResult(src);
        goto cleanup;
      }
      /* Reads, writes and the handshake wait at most kStallMs for progress. */
      src = ZorSSLSetSessionParam(ssl, SSSL_SPARAM_BLOCKING_TYPE, SSSL_BLOCKTYPE_TIMEOUT, nullptr);
      if (src != 0) {
        SMFUTIL_TRACE(0, trace, "Error in SSL: ZorSSLSetSessionParam() == %d (%s)", src, sslName(src));
        rc = sslResult(src);
        goto cleanup;
      }
      if (proxy != nullptr) {
        const char* hostPort = host->port != nullptr && *host->port != '\0' ? host->port : "443";
        std::string connect = std::string("CONNECT ") + host->host + ":" + hostPort + " HTTP/1.0\r\n\r\n";
        /* The trace shows host and port masked, in the text and in the dump. */
        const ShownParts hostParts = shownParts(host);
        const ShownPart connectPort = hostPort == host->port ? hostParts.port : ShownPart{hostPort, 0};
        SMFUTIL_TRACE(2, trace, "Sending proxy request:\nCONNECT %s%s:%s%s HTTP/1.0\r\n\r\n", hostParts.host.mask(),
                      hostParts.host.rest(), connectPort.mask(), connectPort.rest());
        for (char& ch : connect)
          if ((unsigned char)ch & 0x80)
            ch = '#';
        const char* hostAt = connect.data() + 8;   /* behind "CONNECT " */
        const char* portAt = hostAt + strlen(host->host) + 1;
        SMFUTIL_TRACE(3, trace, "Data given to NiRawWrite for proxy request:");
        SmfUtilHexDump(trace, connect.data(), connect.size(), 0, 2, (const void*)hostAt,
                       (const void*)(hostAt + hostParts.host.hidden), (const void*)portAt,
                       (const void*)(portAt + connectPort.hidden));
        nrc = niWriteAll(hdl, connect.data(), connect.size());
        if (nrc != 0) {
          SMFUTIL_TRACE(0, trace, "Writing proxy request failed: NiRawWrite(%d) == %d (%s)", (int)connect.size(),
                        nrc, NiErrName(nrc));
          exchangeOver(trace);
          rc = 4;
          goto cleanup;
        }
        SMFUTIL_TRACE(2, trace, "Written %d bytes for proxy request", (int)connect.size());
        SMFUTIL_TRACE(2, trace, "Beginning to read data from partner");
        rc = SmfUtilReadHttpResponse(trace, 0, hdl, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0)
          goto cleanup;
      }
      {
        HeldTrace held(shownParts(host).host.hidden != 0);
        src = ZorSSLSetTargetHostname(ssl, host->host);
      }
      if (src != 0) {
        const ShownPart shownHost = shownParts(host).host;
        SMFUTIL_TRACE(0, trace, "Error in SSL: ZorSSLSetTargetHostname(%s%s) == %d (%s)", shownHost.mask(),
                      shownHost.rest(), src, sslName(src));
        rc = sslResult(src);
        goto cleanup;
      }
      if (clientPse == nullptr) {
        src = ZorSSLTargetMatchParam(ssl, "NONE");
        if (src != 0) {
          SMFUTIL_TRACE(0, trace, "Error in SSL: ZorSSLTargetMatchParam() == %d (%s)", src, sslName(src));
          rc = sslResult(src);
          goto cleanup;
        }
      }
      /* The handshake gets what is left of the exchange, at most kStallMs. */
      int handshakeMs = waitMs(kStallMs);
      src = handshakeMs > 0 ? ZorISSLSetHandshakeTimeout(ssl, handshakeMs) : SSSLERR_EWOULDBLOCK;
      if (src != 0) {
        exchangeOver(trace);
        SMFUTIL_TRACE(0, trace, "Error in SSL: ZorISSLSetHandshakeTimeout() == %d (%s)", src, sslName(src));
        rc = sslResult(src);
        goto cleanup;
      }
      src = ZorSSLSessionStart(ssl);
      if (src != 0) {
        SMFUTIL_TRACE(0, trace, "Error in SSL: ZorSSLSessionStart() == %d (%s)", src, sslName(src));
        exchangeOver(trace);
        rc = sslResult(src);
        goto cleanup;
      }
      if (clientPse == nullptr && host->user != nullptr && host->password != nullptr)
        SMFUTIL_TRACE(1, trace,
                      "WARNING: user and password of \"%s\" are sent over TLS to a server whose certificate was not "
                      "verified (anonymous client)",
                      hostMasked.c_str());
    }

    const char* reqTarget = proxy != nullptr ? hostShown : (host->path != nullptr ? host->path : "/");
    /* The request line takes the whole target, however long. */
    std::string header = std::string("POST") + " " + reqTarget;
    header += " HTTP/1.0\r\nUser-Agent: ZOR\r\nAccept-Encoding: \r\n";
    header += std::string("Accept: ") + kReplyType + "\r\n";
    /* Where the authorisation value lies in the header: the dump masks it. */
    size_t authFrom = 0;
    size_t authTo = 0;
    if (host->user != nullptr && host->password != nullptr) {
      std::string cred = std::string(host->user) + ":" + host->password;
      for (char& ch : cred)
        if ((unsigned char)ch & 0x80)
          ch = '@';
      if (cred.find('@') != std::string::npos) {
        SMFUTIL_TRACE(0, trace,
                      "URL includes username/password which leave the pure ASCII character set. This simple HTTP "
                      "client code cannot handle such complex stuff. Contact the server administrator and let her "
                      "give you username and password in ASCII only.");
        rc = 1;
        goto cleanup;
      }
      std::string b64(cred.size() * 2 + 8, '\0');
      size_t n = 0;
      int e = haEncBase64UC(cred.data(), cred.size(), 5, 0, nullptr, &b64[0], b64.size(), &n);
      if (e != 0) {
        SMFUTIL_TRACE(0, trace, "haEncBase64UC() == %d", e);
        rc = 10;
        goto cleanup;
      }
      b64.resize(strnlen(b64.c_str(), n));
      header += "Authorization: ";
      authFrom = header.size();
      header += "Basic " + b64;
      authTo = header.size();
      header += "\r\n";
    }
    header += std::string("Content-Type: ") + kQueryType + "\r\n";
    header += "Content-Length: " + std::to_string(queryLen) + "\r\n\r\n";
    /* The request target as the trace shows it, in the text and in the
     * dump: the display URL masked as messages show it, or the path as a
     * part of the authority's address. */
    const size_t targetAt = 5;   /* behind "POST " */
    const size_t targetLen = strlen(reqTarget);
    size_t hideFrom = 0, hideTo = 0;
    if (proxy != nullptr) {
      if (!hiddenSpan(reqTarget, targetLen, &hideFrom, &hideTo))
        hideFrom = hideTo = 0;
    } else if (reqTarget == host->path) {
      hideTo = shownParts(host).path.hidden;
    }
    if (host->user != nullptr) {
      SMFUTIL_TRACE(2, trace, "Sending header fields:\n%s", "(with authorisation, not traced)");
    } else {
      std::string shown = header;
      if (hideTo > hideFrom)
        shown.replace(targetAt + hideFrom, hideTo - hideFrom, "***");
      SMFUTIL_TRACE(2, trace, "Sending header fields:\n%s", shown.c_str());
    }
    hideFrom += targetAt;
    hideTo += targetAt;
    for (char& ch : header)
      if ((unsigned char)ch & 0x80)
        ch = '#';
    SMFUTIL_TRACE(3, trace, "Data given to NiRawWrite/ZorSSLWrite for header:");
    SmfUtilHexDump(trace, header.data(), header.size(), 0, 2, (const void*)(header.data() + authFrom),
                   (const void*)(header.data() + authTo), (const void*)(header.data() + hideFrom),
                   (const void*)(header.data() + hideTo));
    if (ssl != nullptr) {
      int src = sslWriteAll(ssl, header.data(), header.size());
      if (src != 0) {
        SMFUTIL_TRACE(0, trace, "Writing header failed: ZorSSLWrite(%d) == %d (%s)", (int)header.size(), src,
                      sslName(src));
        exchangeOver(trace);
        rc = sslResult(src);
        goto cleanup;
      }
    } else if ((nrc = niWriteAll(hdl, header.data(), header.size())) != 0) {
      SMFUTIL_TRACE(0, trace, "Writing header failed: NiRawWrite(%d) == %d (%s)", (int)header.size(), nrc,
                    NiErrName(nrc));
      exchangeOver(trace);
      rc = 4;
      goto cleanup;
    }
    SMFUTIL_TRACE(2, trace, "Written %d bytes for header to \"%s\"", (int)header.size(), hostMasked.c_str());
    if (queryLen > 0) {
      SMFUTIL_TRACE(3, trace, "Data given to NiRawWrite/ZorSSLWrite for body:");
      SmfUtilHexDump(trace, query, queryLen, 0, 0);
      if (ssl != nullptr) {
        int src = sslWriteAll(ssl, query, queryLen);
        if (src != 0) {
          SMFUTIL_TRACE(0, trace, "Writing body failed: ZorSSLWrite(%d) == %d (%s)", (int)queryLen, src,
                        sslName(src));
          exchangeOver(trace);
          rc = sslResult(src);
          goto cleanup;
        }
      } else if ((nrc = niWriteAll(hdl, query, queryLen)) != 0) {
        SMFUTIL_TRACE(0, trace, "Writing body failed: NiRawWrite(%d) == %d (%s)", (int)queryLen, nrc,
                      NiErrName(nrc));
        exchangeOver(trace);
        rc = 4;
        goto cleanup;
      }
      SMFUTIL_TRACE(2, trace, "Written %d bytes for body to \"%s\"", (int)queryLen, hostMasked.c_str());
    }
    SMFUTIL_TRACE(2, trace, "Beginning to read data from partner");
    rc = SmfUtilReadHttpResponse(trace, ssl != nullptr, hdl, ssl, &type, &replyLen, &reply);
    if (rc == 0) {
      if (type == nullptr) {
        SMFUTIL_TRACE(0, trace, "Server response does not specify content type, but \"%s\" is expected to be found",
                      kReplyType);
        rc = 7;
      } else if (strcasecmp(type, kReplyType) != 0) {
        SMFUTIL_TRACE(0, trace,
                      "Server response specifies content type in header as \"%s\", but \"%s\" is expected to be "
                      "found",
                      type, kReplyType);
        rc = 7;
      } else {
        SMFUTIL_TRACE(2, trace, "Read proper response of %d bytes", replyLen);
      }
    }
  } catch (...) {
    /* No exception leaves the client: what throws here are the texts of
     * the request, so memory ran out; everything opened is closed below. */
    outOfMemory = true;
    rc = -1;
  }

cleanup:
  smfIExchangeEnd();
  if (ssl != nullptr)
    ZorSSLSessionDone(&ssl);
  if (hdl != -1)
    NiCloseHandle(hdl);
  if (sslUp)
    ZorSSLDone();
  if (niUp)
    NiExit();
  if (host != nullptr)
    SmfUtilFreeURL(host);
  if (proxy != nullptr)
    SmfUtilFreeURL(proxy);
  if (hostShown != nullptr)
    SMFUTIL_FREE(hostShown);
  if (proxyShown != nullptr)
    SMFUTIL_FREE(proxyShown);
  if (type != nullptr)
    SMFUTIL_FREE(type);
  if (rc != 0) {
    SMFUTIL_TRACE(2, trace, "Timestamp request failed");
    goto finish;
  }
  SmfUtilDumpToFiles(trace, reply, (size_t)replyLen, "timestamp_response", "Timestamp response");
  if (support->funcs[SSF_SUP_SLOT_SsfAddTimeStampResp] == nullptr) {
    SMFUTIL_TRACE(0, trace, "DARADUROZURU does not contain function \"SsfAddTimeStampResp()\"");
    rc = 12;
    goto finish;
  }
  {
    const char* pse = req->pse_path != nullptr ? req->pse_path : "";
    const char* pwd = req->pse_password;
    int s = SsfLibAddTimeStampResp(support, fmt, (unsigned int)strlen(fmt), req->signature,
                                   (unsigned int)req->signature_len, query, queryLen, reply, (unsigned int)replyLen,
                                   pse, (unsigned int)strlen(pse), pwd, pwd != nullptr ? (unsigned int)strlen(pwd) : 0,
                                   &tsaInfo, &stamped, &stampedLen);
    if (tsaInfo != nullptr && tsaInfo->sigRcpId != nullptr && tsaInfo->sigRcpIdLen > 0)
      SMFUTIL_TRACE(2, trace, "Timestamp signer info: RcpId = \"%.*s\", uResult = %d", (int)tsaInfo->sigRcpIdLen,
                    (const char*)tsaInfo->sigRcpId, tsaInfo->result);
    if (s != 0) {
      SMFUTIL_TRACE(0, trace, "SsfLibAddTimeStampResp() == %d", s);
      SmfUtilTraceSsfError(trace, support, s);
      rc = s == SSF_API_NOMEMORY ? -1 : 12;
      goto finish;
    }
    SmfUtilDumpToFiles(trace, stamped, stampedLen, "signature_with_timestamp", "Signature with embedded timestamp");
    req->ts_signature = (unsigned char*)SMFUTIL_MALLOC_BYTES(stampedLen > 0 ? stampedLen : 1);
    if (req->ts_signature == nullptr) {
      rc = -1;
      goto finish;
    }
    memcpy(req->ts_signature, stamped, stampedLen);
    req->ts_signature_len = (int)stampedLen;
  }

finish:
  if (query != nullptr)
    SsfLibDELSsfOctetstring(support, &query);
  if (stamped != nullptr)
    SsfLibDELSsfOctetstring(support, &stamped);
  if (tsaInfo != nullptr)
    SsfLibDELSigRcpSsfInfo(support, &tsaInfo);
  if (reply != nullptr)
    SMFUTIL_FREE(reply);
  if (rc == 0) {
    SMFUTIL_TRACE(3, trace, "Output data::\nSignature with timestamp length : %d", req->ts_signature_len);
    SMFUTIL_TRACE(3, trace, "Output signature with timestamp:\n");
    SmfUtilHexDump(trace, req->ts_signature, (size_t)req->ts_signature_len, 0, 0);
  }
  SMFUTIL_ERR* e = req->error;
  if (SmfUtilLowMemory() || outOfMemory) {
    e->rc = -1;
    e->message = (char*)SMFUTIL_LOWMEM_TEXT;
  } else {
    e->rc = rc;
    if (trace->text != nullptr) {
      e->message = dupTracked(trace->text, strlen(trace->text));
      if (e->message == nullptr) {
        e->rc = -1;
        e->message = (char*)SMFUTIL_LOWMEM_TEXT;
      }
    }
  }
  if (trace->text != nullptr) {
    SMFUTIL_FREE(trace->text);
    trace->text = nullptr;
    trace->size = 0;
  }
  SMFUTIL_TRACE(2, trace, "Exiting function \"%s\" with return code %d (message: %s)", "SmfUtilTimestampRequest",
                e->rc, e->message != nullptr ? e->message : "<No message available>");
}

}  // extern "C"
