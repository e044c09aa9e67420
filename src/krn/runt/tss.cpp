// Session status record: program, user, client, terminal and process id of
// the running process in a fixed layout of blank-padded fields.
#include "tss.h"

#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fixstr.h"

namespace {

// Field offsets and sizes of the record.
constexpr int kState = 0, kZero16 = 4, kProgram = 6, kProgramLen = 8, kUser = 15, kUserLen = 12;
// From kProgram up to the end of kOsUser the fields follow each other without gaps, with the kind
// letter at 14 between program and user. The process id fills 120 to 123, the end of the 124-byte
// record. Offsets, the initial image below and TSS_RECORD_SIZE can only be changed together.
constexpr int kStateText = 27, kStateTextLen = 20, kLongName = 47, kLongNameLen = 40, kType = 87;
constexpr int kFlag = 89, kZeroByte = 90, kClient = 91, kDisplay = 94, kDisplayLen = 8;
constexpr int kOsUser = 102, kOsUserLen = 16, kPid = 120;



char* field(int off) { return reinterpret_cast<char*>(tsstst) + off; }

// Copied with memcpy because tsstst is a byte array without the alignment a uint16_t access may
// need. The image's first bytes 1, 0 read as state 1 on a little-endian processor.
uint16_t state() {
    uint16_t s;
    memcpy(&s, tsstst + kState, 2);
    return s;
}

void setState(uint16_t s) { memcpy(tsstst + kState, &s, 2); }

// Updates both pid_buffer and the record, whereas TssStorePid sets pid_buffer alone.
void storePid() {
    pid_buffer = static_cast<int>(getpid());
    memcpy(tsstst + kPid, &pid_buffer, 4);
    uint16_t zero = 0;
    memcpy(tsstst + kZero16, &zero, 2);
}

}  // namespace

// The image before TssInit: state 1, kind letter 'D', blank and zero runs.
extern "C" {
int pid_buffer = 0;
unsigned char tsstst[TSS_RECORD_SIZE] = {
    // 0..5: state 1, reserved, 16-bit zero
    1, 0, 0, 0, 0, 0,
    // 6..13 program name, 14 kind letter, 15..30 user and the state text's first bytes
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'D', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ',
    // 31..46 zeros
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 47..54 blanks
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    // 55..86 zeros
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 87, 88 blanks, 89 '0', 90 zero
    ' ', ' ', '0', 0,
    // 91..117 blanks
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ',
    // 118..123 zeros
    0, 0, 0, 0, 0, 0};
}

extern "C" {

void TssStorePid(void) { pid_buffer = static_cast<int>(getpid()); }

// fld needs room for 8 characters. The first of the descriptors 0, 1 and 2 that is a terminal
// supplies the name.
void TssTerminalName(char* fld) {
    if (fld == nullptr) return;
    const char* name = nullptr;
    for (int fd = 0; fd <= 2 && name == nullptr; fd++) name = ttyname(fd);
    if (name == nullptr) {
        memcpy(fld, " no TTY ", 8);
        return;
    }
    if (strncmp(name, "/dev/", 5) == 0) name += 5;
    size_t len = strlen(name);
    // Keeps the end of a long name, where terminals differ: pts/12345 has 9 characters and becomes
    // ts/12345.
    if (len > 8) name += len - 8;
    fixCopyPad(fld, name, 8);
}

// Gathers the fields only in the initial state and sets TSS_STATE_FILLED as the last step, so a
// repeated call does not collect them again.
int TssInit(const char* programName) {
    if (state() == TSS_STATE_INITIAL) {
        fixCopyPad(field(kProgram), programName, kProgramLen);
        storePid();
        memset(field(kLongName), ' ', kLongNameLen);
        tsstst[kZeroByte] = 0;
        memcpy(field(kClient), "000", 3);

        char osUser[64];
        struct passwd* pw = getpwuid(getuid());
        // A user id without an entry in the user database is shown as its number.
        if (pw != nullptr && pw->pw_name != nullptr)
            snprintf(osUser, sizeof osUser, "%s", pw->pw_name);
        else
            snprintf(osUser, sizeof osUser, "%ld", static_cast<long>(getuid()));
        endpwent();
        fixCopyPad(field(kOsUser), osUser, kOsUserLen);

        const char* zu = getenv("ZORUSER");
        if (zu != nullptr) {
            // The length test keeps zu[3] inside the string. 100:BATCH gives client 100 and user
            // BATCH; without a colon at that place the whole value is the user and the client
            // stays 000.
            if (strlen(zu) > 3 && zu[3] == ':') {
                memcpy(field(kClient), zu, 3);
                fixCopyPad(field(kUser), zu + 4, kUserLen);
            } else {
                fixCopyPad(field(kUser), zu, kUserLen);
            }
        } else {
            memcpy(field(kUser), field(kOsUser), kUserLen);
        }
        fixCopyPad(field(kStateText), "noTC", kStateTextLen);
        memcpy(field(kType), "TT", 2);
        tsstst[kFlag] = '0';
        const char* display = getenv("DISPLAY");
        if (display != nullptr)
            fixCopyPad(field(kDisplay), display, kDisplayLen);
        else
            TssTerminalName(field(kDisplay));
        setState(TSS_STATE_FILLED);
    }
    // Done in every state, so a later call can still supply a program name that is blank; a name
    // already present is kept.
    if (fixIsBlank(field(kProgram), kProgramLen)) fixCopyPad(field(kProgram), programName, kProgramLen);
    return 0;
}

int TssGetPid(void) {
    if (state() == TSS_STATE_INITIAL) return TssInit(nullptr);
    storePid();
    return pid_buffer;
}

// Acts only on a filled record, so a call before TssInit or a second call changes nothing. The
// blanks go in before the program name, because the name takes just 8 of the 40 characters.
void TssSetRunning(void) {
    if (state() != TSS_STATE_FILLED) return;
    memset(field(kLongName), ' ', kLongNameLen);
    memcpy(field(kLongName), field(kProgram), kProgramLen);
    memset(field(kStateText), ' ', kStateTextLen);
    memcpy(field(kType), "sa", 2);
    setState(TSS_STATE_RUNNING);
}

}  // extern "C"
