/* Preloaded into zormuv by the walk tests (LD_PRELOAD): the listing of the
 * directory opened (opendir) under exactly the name ZOR_GHOST_DIR, or listed
 * through a descriptor of that directory (fdopendir), yields one
 * more name, ZOR_GHOST_NAME, that does not exist: a file deleted between the
 * listing and the look at it, every time. The name comes after
 * ZOR_GHOST_AT real entries (0: first; more than the directory holds: after
 * the last one), once per opening of the directory. Every other listing is
 * the C library's. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { SLOTS = 64 };

/* The listings of ZOR_GHOST_DIR that are open: entries handed out so far,
 * and whether the ghost was among them. */
static struct {
    DIR* dir;
    long given;
    int ghostGiven;
} g_slots[SLOTS];

static struct dirent g_ghost;
static struct dirent64 g_ghost64;

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

static long GhostAt(void)
{
    const char* at = getenv("ZOR_GHOST_AT");
    return at != NULL ? atol(at) : 0;
}

static const char* GhostName(void)
{
    const char* name = getenv("ZOR_GHOST_NAME");
    return name != NULL && *name != '\0' ? name : "ghost";
}

static int SlotOf(DIR* dir)
{
    for (int i = 0; i < SLOTS; ++i)
        if (dir != NULL && g_slots[i].dir == dir)
            return i;
    return -1;
}

static void Watch(DIR* dir)
{
    for (int i = 0; i < SLOTS; ++i)
        if (g_slots[i].dir == NULL) {
            g_slots[i].dir = dir;
            g_slots[i].given = 0;
            g_slots[i].ghostGiven = 0;
            break;
        }
}

DIR* opendir(const char* name)
{
    DIR* (*real)(const char*) = (DIR * (*)(const char*)) Next("opendir");
    DIR* dir = real(name);
    const char* ghostDir = getenv("ZOR_GHOST_DIR");
    if (dir != NULL && ghostDir != NULL && strcmp(name, ghostDir) == 0)
        Watch(dir);
    return dir;
}

DIR* fdopendir(int fd)
{
    DIR* (*real)(int) = (DIR * (*)(int)) Next("fdopendir");
    DIR* dir = real(fd);
    const char* ghostDir = getenv("ZOR_GHOST_DIR");
    struct stat mine, ghost;
    if (dir != NULL && ghostDir != NULL && fstat(fd, &mine) == 0 && stat(ghostDir, &ghost) == 0 &&
        mine.st_dev == ghost.st_dev && mine.st_ino == ghost.st_ino)
        Watch(dir);
    return dir;
}

int closedir(DIR* dir)
{
    int (*real)(DIR*) = (int (*)(DIR*))Next("closedir");
    int slot = SlotOf(dir);
    if (slot >= 0)
        g_slots[slot].dir = NULL;
    return real(dir);
}

void rewinddir(DIR* dir)
{
    void (*real)(DIR*) = (void (*)(DIR*))Next("rewinddir");
    int slot = SlotOf(dir);
    if (slot >= 0) {
        g_slots[slot].given = 0;
        g_slots[slot].ghostGiven = 0;
    }
    real(dir);
}

/* The one body of readdir and readdir64, for either entry type: the ghost
 * once its place has come, or when the real listing ends without it. */
#define GHOST_READDIR(function, type, ghost)                                   \
    type* function(DIR* dir)                                                   \
    {                                                                          \
        type* (*real)(DIR*) = (type * (*)(DIR*)) Next(#function);              \
        int slot = SlotOf(dir);                                                \
        type* entry = NULL;                                                    \
        if (slot < 0 || g_slots[slot].ghostGiven || g_slots[slot].given < GhostAt()) { \
            entry = real(dir);                                                 \
            if (entry != NULL || slot < 0 || g_slots[slot].ghostGiven) {       \
                if (entry != NULL && slot >= 0)                                \
                    ++g_slots[slot].given;                                     \
                return entry;                                                  \
            }                                                                  \
        }                                                                      \
        g_slots[slot].ghostGiven = 1;                                          \
        memset(&ghost, 0, sizeof ghost);                                       \
        ghost.d_ino = 1;                                                       \
        ghost.d_type = DT_REG;                                                 \
        strncpy(ghost.d_name, GhostName(), sizeof ghost.d_name - 1);           \
        return &ghost;                                                         \
    }

GHOST_READDIR(readdir, struct dirent, g_ghost)
GHOST_READDIR(readdir64, struct dirent64, g_ghost64)
