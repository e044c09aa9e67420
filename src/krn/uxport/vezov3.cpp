// UTF-16 wrappers of the service, host and user databases and of directory
// reading; results go to static records overwritten by the next call.
#include "vezov.h"

#include <errno.h>
#include <netdb.h>
#include <pwd.h>
#include <string.h>

#include "u16utf8.h"

// Looks up services, hosts, users and directory entries through the system's functions and returns
// their text as UTF-16. Names in the arguments are converted to UTF-8 in local buffers, the system
// call runs, and a converter copies its record into static storage of the same shape. The pointers
// in a returned record lead into those static buffers, so callers must copy what they want to keep
// and must not free it. The buffers are shared by all callers without a lock. A failed conversion
// yields null in place of a half-filled record, except in plain directory reading, which moves on
// to the next name.
#define VEZOV_FILE "vezov3.cpp"

namespace {

// Decodes one field; a null field stays null. False after a report.
bool Field(ZOR_UTF16* buf, ZOR_UTF16** out, const char* text, size_t capacity, const char* function,
           const char* bufName, const char* limitName) {
  if (text == nullptr) {
    *out = nullptr;
    return true;
  }
  // On failure the output pointer keeps its former value, so callers must give up the whole
  // record.
  if (vezovFromUtf8(buf, text, capacity, function, bufName, limitName) < 0) return false;
  *out = buf;
  return true;
}

// Decodes a null-terminated alias list into the rows of width units.
template <size_t width>
bool Aliases(ZOR_UTF16 (&rows)[MAX_ALIASES][width], ZOR_UTF16** out, char** aliases, const char* function,
             const char* bufName, const char* limitName) {
  int n = 0;
  for (; aliases && aliases[n]; ++n) {
    // Checked before row n is written. Exactly MAX_ALIASES names are accepted, since the pointer
    // array has one slot more for the closing null.
    if (n == MAX_ALIASES) {
      u16TraceArrayTooSmall("MAX_ALIASES", function, bufName, VEZOV_FILE, __LINE__);
      errno = ENAMETOOLONG;
      return false;
    }
    if (vezovFromUtf8(rows[n], aliases[n], width, function, bufName, limitName) < 0) return false;
    out[n] = rows[n];
  }
  out[n] = nullptr;
  return true;
}

// Backing store of the one service record; g_serv points into these buffers, and each lookup by
// port or by name reuses them.
ZOR_UTF16 s_name_buf[MAX_SERVNAME_LN];
ZOR_UTF16 s_aliases_buf[MAX_ALIASES][MAX_SERVNAME_LN];
ZOR_UTF16* s_aliases[MAX_ALIASES + 1];
ZOR_UTF16 s_proto_buf[MAX_SERVPROTONAME_LN];
servent_U16 g_serv;

// Passes a failed lookup through as null. The chain below stops at the first field that does not
// fit, which may leave g_serv partly overwritten, but then its address is not returned.
servent_U16* ConvertServ(const servent* s, const char* function) {
  if (s == nullptr) return nullptr;
  // Copied unchanged, so the port stays in network byte order as the system delivers it.
  g_serv.s_port = s->s_port;
  if (!Field(s_name_buf, &g_serv.s_name, s->s_name, MAX_SERVNAME_LN, function, "s_name_buf", "MAX_SERVNAME_LN") ||
      !Aliases(s_aliases_buf, s_aliases, s->s_aliases, function, "s_aliases_buf",
               "MAX_SERVNAME_LN") ||
      !Field(s_proto_buf, &g_serv.s_proto, s->s_proto, MAX_SERVPROTONAME_LN, function, "s_proto_buf",
             "MAX_SERVPROTONAME_LN"))
    return nullptr;
  g_serv.s_aliases = s_aliases;
  return &g_serv;
}

// Converts the protocol argument into s_proto_char; false after a report.
bool ProtoArg(char* s_proto_char, const ZOR_UTF16* proto, const char** out, const char* function) {
  *out = nullptr;
  // No protocol is a valid request: the null is passed on and the lookup then matches any
  // protocol.
  if (proto == nullptr) return true;
  if (vezovToUtf8(s_proto_char, proto, MAX_SERVPROTONAME_LN, function, "s_proto_char", "MAX_SERVPROTONAME_LN") != 0)
    return false;
  *out = s_proto_char;
  return true;
}

// Backing store of the one host record, shared by the lookups by name and by address and by the
// enumeration.
ZOR_UTF16 h_name_buf[MAX_HOSTNAME_LN];
ZOR_UTF16 h_aliases_buf[MAX_ALIASES][MAX_HOSTNAME_LN];
ZOR_UTF16* h_aliases[MAX_ALIASES + 1];
// Addresses are raw bytes rather than text, so they are copied without conversion and have no
// terminator; h_length tells their size.
char h_addr_list_buf[MAX_ADDRESSES][MAX_IPADDR_LN];
char* h_addr_list[MAX_ADDRESSES + 1];
hostent_U16 g_host;

hostent_U16* ConvertHost(const hostent* h, const char* function) {
  if (h == nullptr) return nullptr;
  // One length applies to every address of the record, so this single test covers each memcpy
  // below. IPv4 addresses have 4 bytes and IPv6 addresses 16.
  if (h->h_length < 0 || h->h_length > MAX_IPADDR_LN) {
    u16TraceArrayTooSmall("MAX_IPADDR_LN", function, "h_length", VEZOV_FILE, __LINE__);
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (!Field(h_name_buf, &g_host.h_name, h->h_name, MAX_HOSTNAME_LN, function, "h_name_buf", "MAX_HOSTNAME_LN") ||
      !Aliases(h_aliases_buf, h_aliases, h->h_aliases, function, "h_aliases_buf",
               "MAX_HOSTNAME_LN"))
    return nullptr;
  int n = 0;
  for (; h->h_addr_list && h->h_addr_list[n]; ++n) {
    // As with the aliases, the limit is tested before the row is used, and the extra pointer slot
    // takes the closing null.
    if (n == MAX_ADDRESSES) {
      u16TraceArrayTooSmall("MAX_ADDRESSES", function, "h_addr_list_buf", VEZOV_FILE, __LINE__);
      errno = ENAMETOOLONG;
      return nullptr;
    }
    memcpy(h_addr_list_buf[n], h->h_addr_list[n], static_cast<size_t>(h->h_length));
    h_addr_list[n] = h_addr_list_buf[n];
  }
  h_addr_list[n] = nullptr;
  g_host.h_aliases = h_aliases;
  g_host.h_addrtype = h->h_addrtype;
  g_host.h_length = h->h_length;
  g_host.h_addr_list = h_addr_list;
  return &g_host;
}

// Backing store of the one user record; each text field has a buffer and a limit of its own.
ZOR_UTF16 pw_name_buf[MAX_PWNAME_LN];
ZOR_UTF16 pw_passwd_buf[MAX_PWPASSWD_LN];
ZOR_UTF16 pw_gecos_buf[MAX_PWGECOS_LN];
ZOR_UTF16 pw_dir_buf[MAX_PWDIR_LN];
ZOR_UTF16 pw_shell_buf[MAX_PWSHELL_LN];
passwd_U16 g_pw;

// The numeric ids are copied as they are, then the text fields one after the other. A single field
// that cannot be converted makes the whole lookup return null.
passwd_U16* ConvertPw(const passwd* p, const char* function) {
  if (p == nullptr) return nullptr;
  g_pw.pw_uid = p->pw_uid;
  g_pw.pw_gid = p->pw_gid;
  if (!Field(pw_name_buf, &g_pw.pw_name, p->pw_name, MAX_PWNAME_LN, function, "pw_name_buf", "MAX_PWNAME_LN") ||
      !Field(pw_passwd_buf, &g_pw.pw_passwd, p->pw_passwd, MAX_PWPASSWD_LN, function, "pw_passwd_buf",
             "MAX_PWPASSWD_LN") ||
      !Field(pw_gecos_buf, &g_pw.pw_gecos, p->pw_gecos, MAX_PWGECOS_LN, function, "pw_gecos_buf",
             "MAX_PWGECOS_LN") ||
      !Field(pw_dir_buf, &g_pw.pw_dir, p->pw_dir, MAX_PWDIR_LN, function, "pw_dir_buf", "MAX_PWDIR_LN") ||
      !Field(pw_shell_buf, &g_pw.pw_shell, p->pw_shell, MAX_PWSHELL_LN, function, "pw_shell_buf",
             "MAX_PWSHELL_LN"))
    return nullptr;
  return &g_pw;
}

// One entry serves all directory streams, so reading a second directory overwrites the entry from
// the first.
dirent_U16 g_dirent;

}  // namespace

extern "C" {

servent_U16* getservbyportU16(int port, const ZOR_UTF16* proto) {
  char s_proto_char[MAX_SERVPROTONAME_LN];
  const char* p;
  // Afterwards p is either null or points into s_proto_char, which therefore has to live until the
  // lookup is done.
  if (!ProtoArg(s_proto_char, proto, &p, "getservbyportU16")) return nullptr;
  return ConvertServ(getservbyport(port, p), "getservbyportU16");
}

servent_U16* getservbynameU16(const ZOR_UTF16* name, const ZOR_UTF16* proto) {
  char c_name[MAX_SERVNAME_LN];
  char s_proto_char[MAX_SERVPROTONAME_LN];
  const char* p;
  if (name == nullptr) return nullptr;
  if (vezovToUtf8(c_name, name, sizeof c_name, "getservbynameU16", "c_name", "MAX_SERVNAME_LN") != 0) return nullptr;
  if (!ProtoArg(s_proto_char, proto, &p, "getservbynameU16")) return nullptr;
  return ConvertServ(getservbyname(c_name, p), "getservbynameU16");
}

hostent_U16* gethostbynameU16(const ZOR_UTF16* name) {
  char cname[MAX_HOSTNAME_LN];
  if (name == nullptr) return nullptr;
  if (vezovToUtf8(cname, name, sizeof cname, "gethostbynameU16", "cname", "MAX_HOSTNAME_LN") != 0) return nullptr;
  return ConvertHost(gethostbyname(cname), "gethostbynameU16");
}

hostent_U16* gethostentU16(void) { return ConvertHost(gethostent(), "gethostentU16"); }

// The address is binary and goes to the system untouched; only the resulting record needs
// conversion.
hostent_U16* gethostbyaddrU16(const void* addr, socklen_t len, int type) {
  return ConvertHost(gethostbyaddr(addr, len, type), "gethostbyaddrU16");
}

passwd_U16* getpwuidU16(uid_t uid) { return ConvertPw(getpwuid(uid), "getpwuidU16"); }

passwd_U16* getpwnamU16(const ZOR_UTF16* name) {
  char cname[MAX_PWNAME_LN];
  if (name == nullptr) return nullptr;
  if (vezovToUtf8(cname, name, sizeof cname, "getpwnamU16", "cname", "MAX_PWNAME_LN") != 0) return nullptr;
  return ConvertPw(getpwnam(cname), "getpwnamU16");
}

dirent_U16* readdirU16(DIR* dir) {
  if (dir == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  // A name that cannot be converted is reported (errno EILSEQ or
  // ENAMETOOLONG, left set) and passed over, so that a listing loop that
  // ends at the first null still sees every later name; null is the end of
  // the directory (or a failed readdir) only.
  for (;;) {
    struct dirent* e = readdir(dir);
    if (e == nullptr) return nullptr;
    // Written before the name is converted, so a name that is passed over leaves its number here
    // until the next entry replaces it.
    g_dirent.d_ino = e->d_ino;
    if (vezovFromUtf8(g_dirent.d_name, e->d_name, MAX_PATH_LN, "readdirU16", "d_name", "MAX_PATH_LN") >= 0)
      return &g_dirent;
  }
}

// Returns an error number instead of -1 and fills the caller's own entry, so results do not share
// g_dirent. The name field must have room for MAX_PATH_LN units.
int readdir_rU16(DIR* dir, dirent_U16* entry, dirent_U16** result) {
  // readdir on one stream is safe where streams are not shared; the
  // system's readdir_r is deprecated for its fixed name size.
  if (dir == nullptr || entry == nullptr || result == nullptr) {
    // Clears the result where there is one, so a caller that looks only at the pointer sees no
    // entry.
    if (result) *result = nullptr;
    return EBADF;
  }
  // readdir returns null both at the end and on an error, and sets errno only for the error.
  // Starting from 0, the end of the directory returns 0 with a null result.
  errno = 0;
  struct dirent* e = readdir(dir);
  if (e == nullptr) {
    *result = nullptr;
    return errno;
  }
  entry->d_ino = e->d_ino;
  // Unlike readdirU16, this stops at a name that cannot be converted and returns the reason; the
  // stream has already moved past it, so the next call reads the following entry.
  if (vezovFromUtf8(entry->d_name, e->d_name, MAX_PATH_LN, "readdir_rU16", "d_name", "MAX_PATH_LN") < 0) {
    *result = nullptr;
    return errno;
  }
  *result = entry;
  return 0;
}

}  // extern "C"
