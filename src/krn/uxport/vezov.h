/* UTF-16 wrappers of system and library calls: each converts its text
 * arguments to bounded UTF-8 buffers, calls the system function and converts
 * text results back to UTF-16 (static records or caller-owned memory). Also
 * the command-line and environment converters, the exec family, the tracked
 * putenvU16/getenvU16 pair and the alignment check for casts to UTF-16.
 * Not thread-safe: the static records and tables are shared without locks. */
#ifndef VEZOV_H
#define VEZOV_H

#include <dirent.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include "u16aux.h"
#include "zortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Length limits: bytes for UTF-8 arguments, units for UTF-16 results. */
#define MAX_PATH_LN 4097
#define MAX_DB_ERROR_LN 5120
#define MAX_FORMATSTR_LN 256
#define MAX_TIMESTR_LN 256
#define MAX_COMMAND_LN 2048
#define MAX_ENV_LN 256
#define MAX_SYM_LN 256
#define MAX_MODE_LN 64
#define MAX_FILENAME_LN 512
#define MAX_SERVNAME_LN 32
#define MAX_SERVPROTONAME_LN 8
#define MAX_ALIASES 64
#define MAX_HOSTNAME_LN 256
#define MAX_IPADDR_LN 16
#define MAX_ADDRESSES 64
#define MAX_PWNAME_LN 1024
#define MAX_PWPASSWD_LN 1024
#define MAX_PWGECOS_LN 1024
#define MAX_PWSHELL_LN 1024
#define MAX_PWDIR_LN 4097
#define MAX_PARAM_NUMBER 64

/* Initial capacity of the putenvU16 and getenvU16 tables, and the growth step. */
#define VEZOV_ENV_TABLE_SIZE 128

struct servent_U16 {
  ZOR_UTF16* s_name;
  ZOR_UTF16** s_aliases;
  int s_port; /* as the system gives it (network byte order) */
  ZOR_UTF16* s_proto;
};

struct hostent_U16 {
  ZOR_UTF16* h_name;
  ZOR_UTF16** h_aliases;
  int h_addrtype;
  int h_length;
  char** h_addr_list; /* bytes, not text */
};

struct passwd_U16 {
  ZOR_UTF16* pw_name;
  ZOR_UTF16* pw_passwd;
  uid_t pw_uid;
  gid_t pw_gid;
  ZOR_UTF16* pw_gecos;
  ZOR_UTF16* pw_dir;
  ZOR_UTF16* pw_shell;
};

struct dirent_U16 {
  uint64_t d_ino;
  ZOR_UTF16 d_name[MAX_PATH_LN];
};

/* Argument and result conversions shared by the wrappers. Arguments are
 * encoded with surrogate pairs joined into four-byte sequences. A result of
 * -1 means the text was reported (too long: ENAMETOOLONG; invalid: EILSEQ). */
int vezovToUtf8(char* buf, const ZOR_UTF16* text, size_t size, const char* function, const char* bufName,
                const char* limitName);
long vezovFromUtf8(ZOR_UTF16* buf, const char* text, size_t capacity, const char* function,
                   const char* bufName, const char* limitName);
/* UTF-8 encoder of the wrappers: like u16ToUtf8, but a high surrogate
 * followed by a low one becomes one four-byte sequence; a lone surrogate is
 * written as three bytes. Whole characters only; size when it did not fit. */
size_t vezovU16ToUtf8(char* dst, const ZOR_UTF16* src, size_t size);

/* File system and process. */
ZOR_UTF16* getcwdU16(ZOR_UTF16* buf, size_t count);
ZOR_UTF16* dlerrorU16(void);
int mkdirU16(const ZOR_UTF16* path, mode_t mode);
int chmodU16(const ZOR_UTF16* path, mode_t mode);
int chdirU16(const ZOR_UTF16* path);
int accessU16(const ZOR_UTF16* path, int mode);
int removeU16(const ZOR_UTF16* path);
DIR* opendirU16(const ZOR_UTF16* path);
void* dlopenU16(const ZOR_UTF16* path, int flags);
int renameU16(const ZOR_UTF16* from, const ZOR_UTF16* to);
void* dlsymU16(void* handle, const ZOR_UTF16* name);
int systemU16(const ZOR_UTF16* command);
FILE* fopenU16(const ZOR_UTF16* path, const ZOR_UTF16* mode);
int openU16(const ZOR_UTF16* path, int flags, ...);
size_t strftimeU16(ZOR_UTF16* dst, size_t max, const ZOR_UTF16* format, const struct tm* tm);

/* Environment. putenvU16 keeps the strings it hands to putenv in a table and
 * frees those no longer in the environment when the table fills; a
 * getenvU16 result stays valid until 128 further results were recorded. */
int putenvU16(const ZOR_UTF16* string);
ZOR_UTF16* getenvU16(const ZOR_UTF16* name);

/* Name services and directories; the static records are overwritten by the
 * next call of the same wrapper. */
struct servent_U16* getservbyportU16(int port, const ZOR_UTF16* proto);
struct servent_U16* getservbynameU16(const ZOR_UTF16* name, const ZOR_UTF16* proto);
struct hostent_U16* gethostbynameU16(const ZOR_UTF16* name);
struct hostent_U16* gethostentU16(void);
struct hostent_U16* gethostbyaddrU16(const void* addr, socklen_t len, int type);
struct passwd_U16* getpwuidU16(uid_t uid);
struct passwd_U16* getpwnamU16(const ZOR_UTF16* name);
/* readdirU16 reports a name that is not valid UTF-8 (or too long), sets
 * errno (EILSEQ, ENAMETOOLONG) and goes on with the next entry: null is the
 * end of the directory. Set errno to 0 before a listing and check it after
 * to learn whether a name was passed over. readdir_rU16 returns the error
 * code for such a name (result null); the next call goes on after it. */
struct dirent_U16* readdirU16(DIR* dir);
int readdir_rU16(DIR* dir, struct dirent_U16* entry, struct dirent_U16** result);

/* Exec family; the list forms take at most 63 arguments before the null. */
int execvU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[]);
int execvpU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[]);
int execveU16(const ZOR_UTF16* path, ZOR_UTF16* const argv[], ZOR_UTF16* const envp[]);
int vexeclU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args);
int vexeclpU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args);
/* After the null ending the arguments comes the environment array. */
int vexecleU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, va_list args);
int execlU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...);
int execlpU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...);
int execleU16(const ZOR_UTF16* path, const ZOR_UTF16* arg, ...);

/* Returns pointer; an odd one is reported on standard error and aborts the
 * process unless ZORCASTRAW2UCCHK is "0". */
ZOR_UTF16* vezov_cast_raw2uc(void* pointer, const ZOR_UTF16* file, unsigned line);

/* New null-terminated arrays of UTF-16 strings; end the process (255) on a
 * failed allocation or an invalid argument; invalid environment strings are
 * reported and dropped. */
ZOR_UTF16** vezovConvertCmdline(int argc, char** argv);
ZOR_UTF16** vezovConvertEnvp(char** envp);
ZOR_UTF16** vezovConvertEnviron(void);
int vezovFreeStringArray(ZOR_UTF16** array);

void vezovSetU16Trace(U16_TRACE_FUNC func, int level);
void vezovSetU16TraceFunc(U16_TRACE_FUNC func);

#ifdef __cplusplus
}
#endif

/* Sun RPC XDR of a UTF-16 string: on the wire a UTF-8 xdr_string. */
#ifdef __cplusplus
extern "C" {
#endif
struct __rpc_xdr;
int xdr_stringU16(struct __rpc_xdr* xdrs, ZOR_UTF16** sp, unsigned maxsize);
#ifdef __cplusplus
}
#endif

#endif
