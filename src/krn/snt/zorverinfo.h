/* Version records: the four "#[%]ZOR" texts every program of this family
 * carries in its read-only data, and the reader that finds them in a file. */
#ifndef ZORVERINFO_H
#define ZORVERINFO_H

#ifdef __cplusplus
extern "C" {
#endif

#define VERINFO_MARKER "#[%]ZOR"

/* This program's own records, complete with their marker. */
extern const char verInfoFileVersionRecord[];
extern const char verInfoProductVersionRecord[];
extern const char verInfoPlatformRecord[];
extern const char verInfoSpecialBuildRecord[];

/* Finds the four records in the file at path (null: this program's values).
 * 1 when the file holds all four; every output is then a malloc'ed text
 * that the caller frees (an output passed as null is skipped, but its
 * record must still be there); 0 with all outputs null otherwise, also when
 * the file cannot be read (a directory, a device, a read error). */
int VerInfoGetFileVersion(const char* path, char** fileVersion, char** productVersion, char** platform,
                          char** specialBuild);

#ifdef __cplusplus
}
#endif

#endif
