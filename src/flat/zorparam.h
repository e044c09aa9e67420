/* Profile parameter store: named settings answered with their effective
 * text. The store builds itself on the first query from the built-in
 * defaults, a pair list handed in by the program, the default profile
 * DEFAULT.PFL, the instance profile and command-line arguments; values may
 * refer to other parameters "$(name)", to environment variables "%(name)",
 * to the system number "$$", and may be computed paths "(Default)". Every
 * record keeps each stage (level) of its value. */
#ifndef ZORPARAM_H
#define ZORPARAM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the built-in table; the table ends with a row of two NULLs. */
typedef struct ZorParamDefault {
    const char* name;
    const char* def;
} ZorParamDefault;

/* One record of the working array. Levels share text until set on their
 * own; the effective value always equals level 34. */
typedef struct ZorParamRec {
    char* name;
    char* lev11;       /* built-in default, or "(not_in_zorparam.c)" */
    char* lev12;       /* program's pair list */
    char* lev13;       /* level 11 expanded */
    char* lev21;       /* DEFAULT.PFL (or the pair list for new names) */
    char* lev23;       /* level 21 after "$$" */
    char* lev24;       /* level 23 expanded */
    char expanded24;   /* 1 once level 24 is final */
    char* lev31;       /* instance profile (or the pair list) */
    char* lev32;       /* command line */
    char* lev33;       /* level 32 after "$$" */
    char* lev34;       /* level 33 expanded */
    char expanded34;   /* 1 once level 34 is final */
    char* value;       /* effective value */
} ZorParamRec;

/* A {name, value} pair of the program's pair list. */
typedef struct ZorParamPair {
    const char* name;
    const char* value;
} ZorParamPair;

/* Alias table row: an argument ALIAS=value sets the parameter. */
typedef struct ZorParamAlias {
    const char* alias;
    const char* param;
} ZorParamAlias;

/* Path table row: a "(Default)" parameter is first part, separator, second part. */
typedef struct ZorParamPath {
    const char* param;
    const char* part1;
    const char* part2;
} ZorParamPath;

#define ZORPARAM_NOT_IN_TABLE "(not_in_zorparam.c)"
#define ZORPARAM_DEFAULT_MARK "(Default)"
#define ZORPARAM_POOL_BLOCK 8192
#define ZORPARAM_MAX_DEPTH 50
#define ZORPARAM_MAX_CMDLINE_PAIRS 20

/* Built-in tables (generated). */
extern ZorParamDefault zorparamDefaults[];
extern const int zorparamDefaultCount;
extern const ZorParamAlias zorparamAliases[];
extern const int zorparamAliasCount;
extern ZorParamPath zorparamPaths[];
extern const int zorparamPathCount;

typedef ZorParamRec* (*ZorParamLookupHook)(const char* key, ZorParamRec* records);
typedef int (*ZorParamCountHook)(void);
typedef ZorParamRec* (*ZorParamIndexHook)(int index);

/* Registration (before the first query). */
void zorargv(int argc, char** argv);
void zorargvStartProfile(int argc, char** argv);
int zorparamSetPairs(const ZorParamPair* pairs, int onlyNew);
void zorparamQuiet(void);
/* 1 once the program has handed its arguments to the store (zorargv). */
int zorparamArgvCalled(void);
void zorparamSetLookupHook(ZorParamLookupHook hook);
void zorparamSetCountHook(ZorParamCountHook hook);
void zorparamSetIndexHook(ZorParamIndexHook hook);
void zorparamSetIterArray(ZorParamRec* records);

/* Building and levels. */
void zorparamInit(void);
void zorparamReinit(const char* profilePath);
void zorparamSetLevel(ZorParamRec* rec, char* text, int level);
char* zorparamStrSave(const char* text);

/* Queries. */
char* zorparamGetValue(const char* name);
ZorParamRec* zorparamGetRec(const char* name);
void zorparamGetLevels(const char* name, char** lev11, char** lev13, char** lev21, char** lev23, char** lev24,
                       char* expanded24, char** lev31, char** lev32, char** lev33, char** lev34, char* expanded34,
                       char** value);
char* zorparamGetDefault(const char* name);
char* zorparamGetDefaultPfl(const char* name);
/* 0 and the size in bytes; -1 for an unknown name and for a value that is
 * no size (negative, or beyond the range of long long). */
int zorparamGetSize(const char* name, long long* bytes);
int zorparamGetBool(const char* name);
int zorparamParseBool(const char* text);
int zorparamIsBool(const char* text);
int zorparamGetCount(void);
ZorParamRec* zorparamGetRecByIndex(int index);
void zorparamGetArgs(int* argc, char*** argv);
int zorparamBuildPath(const char* dir, const char* file, const char* platform, char* out, size_t size);

/* Iteration in name order. */
void zorparamIterStart(const char* prefix);
void zorparamIterStartAll(void);
int zorparamIterNextExp(char** name, char** newValue, char** def);
int zorparamIterNextRaw(char** name, char** newValue, char** def);
int zorparamIterNextEff(char** name, char** newValue, char** def);

#ifdef __cplusplus
}
#endif

#endif
