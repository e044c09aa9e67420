/* Run-time loading of shared libraries: the handle table of 64 loaded
 * libraries (dlux) and the reference-counted table of libraries with a
 * single entry function (dlxx). */
#ifndef DLUX_H
#define DLUX_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int DL_HDL;

#define DL_NO_HDL (-1)
#define DL_MAX_HDLS 64          /* slots of the handle table */
#define DL_MAX_PATH 255         /* characters of a path */
#define DL_MAX_SHARED 32        /* entries of the shared table */
#define DL_SHARED_PATH_LEN 128  /* bytes of a shared-table path, terminator included */

/* Result codes. */
#define DLOK 0
#define DLENOACCESS (-2)        /* dlopen or dlsym failed */
#define DLEINVHDL (-3)          /* invalid handle, or path too long */
#define DLENOHDL (-4)           /* no free slot */
#define DLEUNLOAD (-5)          /* dlclose failed; path not in the shared table */
#define DLEOPTION (-6)          /* option value other than 0 */

/* Mode bits of DlLoadLibEx. */
#define DL_MODE_LAZY 0x001
#define DL_MODE_LAZY2 0x002
#define DL_MODE_NOW 0x004
#define DL_MODE_GLOBAL 0x010
#define DL_MODE_NOLOAD 0x020
#define DL_MODE_NODELETE 0x200

int DlLoadLib(const char* path, DL_HDL* hdl);
int DlLoadLibEx(const char* path, DL_HDL* hdl, int mode);
int DlLoadFunc(DL_HDL hdl, const char* name, void* reserved, void** func);
int DlUnloadLib(DL_HDL* hdl);
/* 1 when the last library that could not be loaded failed for want of
 * memory (the loader's errno ENOMEM or its text), else 0. */
int DlLoadFailedForMemory(void);
int DlSetOption(int value);

/* The entry function of a shared library takes no arguments. */
typedef void* (*DL_ENTRY_FUNC)(void);
void* DlLoadLibShared(const char* entryName, const char* path);
int DlUnloadLibShared(const char* path);

#ifdef __cplusplus
}
#endif

#endif
