/* Host and service name buffers: the abstract buffer classes, the entry
 * states, and the three cache implementations behind them. */
#ifndef NIXXHS_H
#define NIXXHS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "nixxi.h"

#define STAT_SLOT_FREE    0
#define STAT_UNKNOWN_ADDR 1
#define STAT_UNKNOWN_NAME 2
#define STAT_VALID_ADDR   4
#define STAT_VALID_NAME   8

/* Lookup modes. */
#define NI_HS_MODE_ALL   0
#define NI_HS_MODE_CACHE 1
#define NI_HS_MODE_NOBUF 2

#define NI_HS_MAX_TIMEOUT 86400u
#define NI_HS_NOT_CACHED (-1001)

/* The caches' clock: seconds since the epoch by which entries are stamped
 * and aged. Tests put their own clock here; NULL goes back to the
 * system's. */
typedef int64_t (*NiHSClockFunc)(void);
void NiHSSetClock(NiHSClockFunc f);
int64_t NiHSNow(void);

const char* NiHSStateName(int state);
unsigned int NiHSGetTime(void* buffer);
unsigned int NiHSTimeDiff(unsigned int start, unsigned int now);
/* Writes the level-1 line of a timed operating-system lookup when the
 * elapsed time exceeds the limit; nameForm: '%s' quoting of the text. */
void NiHSTraceTimed(const char* fn, const char* what, bool nameForm, bool ok, unsigned start,
                    unsigned limit, void* buffer);

/* Cache helpers shared by the implementations; what they record carries
 * the caller's source file and line. */
/* Records and traces a second Init of a cache; returns NIECALL. */
int NiHSInitTwice(const char* file, int line, const char* fn);
/* A zeroed table of n entries (tracing its size under `what`); NULL after
 * recording and tracing a failed allocation. */
void* NiHSAllocTable(unsigned n, size_t entrySize, const char* what, const char* file, int line,
                     const char* fn);
/* Whether name is shorter than limit; a longer one is warned about in the
 * trace as a `what` too long for the buffer. */
bool NiHSNameFits(const char* name, int limit, const char* what, CTrcHandle trc, const char* file, int line,
                  const char* fn);
/* Whether text is made of decimal digits only (and not empty); *value gets
 * its value, held at 65,536 for every number above the largest port. */
bool NiHSDigitsOnly(const char* text, unsigned long* value);
/* Hands one formatted dump line of length len to the caller's buffer and
 * moves the cursor on, or records NIETOO_SMALL when it does not fit. */
int NiHSDumpLine(const char* text, int len, char* buf, unsigned size, unsigned* cursor, char* pDone,
                 const char* file, int line, const char* fn);

class NIHSIMPL {
 public:
    NiHSTimeFunc timeFunc = nullptr;
    int64_t stamp;
    unsigned int indexSize = 0;
    unsigned int traceLimit = 0;

    NIHSIMPL() : stamp(NiHSNow()) {}
    virtual ~NIHSIMPL() {}
    virtual int SetIndexSize(unsigned entries) = 0;
    virtual int SetTimeFunc(NiHSTimeFunc f) {
        timeFunc = f;
        return 0;
    }
    virtual int Flush() = 0;
    virtual int startDump() = 0;
    virtual int endDump() { return 0; }
    /* Starts and stops a timed lookup (0 when not timed). */
    unsigned timerStart() { return traceLimit != 0 ? NiHSGetTime(this) : 0; }
};

class NIHIMPL : public NIHSIMPL {
 public:
    unsigned int tValid = 0, tUnknownName = 0, tUnknownAddr = 0;
    virtual int dumpHostLine(char* buf, unsigned size, char* pDone, int format) = 0;
    virtual int Init(unsigned entries, unsigned valid, unsigned unknownName, unsigned unknownAddr) = 0;
    virtual int GetNodeAddr(const char* name, NI_NODEADDR* out, int mode, unsigned protocol,
                            CTrcHandle trc) = 0;
    virtual int GetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                            CTrcHandle trc) = 0;
    virtual int setHostInvalid(const char* name, CTrcHandle trc) = 0;
    virtual int setHostEntry(const char* name, const char* addrText, int type, unsigned stamp,
                             unsigned protocol) = 0;

 protected:
    /* An entry outlives its timeout: valid entries use tValid, negative
     * ones the timeout of what was not found. */
    template <class E>
    bool expired(const E& e, int64_t t) const {
        unsigned to = (e.state & (STAT_VALID_ADDR | STAT_VALID_NAME)) ? tValid
                      : (e.state & STAT_UNKNOWN_NAME)                 ? tUnknownName
                                                                      : tUnknownAddr;
        return e.stamp + (int64_t)to < t;
    }
};

/* Operating-system service entry as traced by traceServEntry. */
struct NI_SERV_ENTRY {
    const char* name;
    char** aliases;
    uint16_t port;  /* network order */
    const char* proto;
};

class NISIMPL : public NIHSIMPL {
 public:
    unsigned int tValid = 0, tUnknownName = 0, tUnknownPort = 0;
    virtual int dumpServLine(char* buf, unsigned size, char* pDone, int format) = 0;
    virtual int Init(unsigned entries, unsigned valid, unsigned unknownName, unsigned unknownPort) = 0;
    virtual int GetServNo(const char* name, uint16_t* port, int mode, CTrcHandle trc) = 0;
    virtual int GetServName(uint16_t port, char* buf, int size, int mode, CTrcHandle trc) = 0;
    virtual int traceServEntry(const NI_SERV_ENTRY* e, int level);
};

/* ---- service cache ---- */
class NISIMPL_LINEAR : public NISIMPL {
 public:
    struct Entry {
        unsigned char state;
        char name[NI_MAX_SERVNAME_LEN];
        uint16_t port;
        int64_t expiry;
    };
    Entry* entries = nullptr;
    unsigned int count = 0;
    unsigned int cursor = 0;

    ~NISIMPL_LINEAR() override;
    int SetIndexSize(unsigned entries) override;
    int Flush() override;
    int startDump() override {
        cursor = 0;
        return 0;
    }
    int dumpServLine(char* buf, unsigned size, char* pDone, int format) override;
    int Init(unsigned entries, unsigned valid, unsigned unknownName, unsigned unknownPort) override;
    int GetServNo(const char* name, uint16_t* port, int mode, CTrcHandle trc) override;
    int GetServName(uint16_t port, char* buf, int size, int mode, CTrcHandle trc) override;

 private:
    void store(int expired, const char* name, uint16_t port, unsigned char state);
    void compact();
};

/* ---- IPv4 host cache ---- */
class NIHIMPL_LINEAR : public NIHIMPL {
 public:
    struct Entry {
        unsigned char state;
        char name[NI_HOSTNAME_ROOM];
        unsigned char ipv4[4];
        int64_t stamp;
    };
    Entry* entries = nullptr;
    unsigned int count = 0;
    unsigned int cursor = 0;

    ~NIHIMPL_LINEAR() override;
    int SetIndexSize(unsigned entries) override;
    int Flush() override;
    int startDump() override {
        cursor = 0;
        return 0;
    }
    int dumpHostLine(char* buf, unsigned size, char* pDone, int format) override;
    int Init(unsigned entries, unsigned valid, unsigned unknownName, unsigned unknownAddr) override;
    int GetNodeAddr(const char* name, NI_NODEADDR* out, int mode, unsigned protocol,
                    CTrcHandle trc) override;
    int GetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                    CTrcHandle trc) override;
    int setHostInvalid(const char* name, CTrcHandle trc) override;
    int setHostEntry(const char* name, const char* addrText, int type, unsigned stamp,
                     unsigned protocol) override;

 private:
    bool inUse(int mode) const { return indexSize != 0 && tValid != 0 && mode != NI_HS_MODE_NOBUF; }
    Entry* slotFor(int expiredIdx);
    void compact();
};

/* ---- IPv4/IPv6 host cache with address policy ---- */
class NIHIMPL_LINEAR6 : public NIHIMPL {
 public:
    struct Rule {
        int prefix;
        NI_NODEADDR addr;
        NI_NODEADDR mask;
        int preference;
    };
    struct Entry {
        unsigned char state;
        char name[NI_HOSTNAME_ROOM];
        NI_NODEADDR addr;
        int64_t stamp;
    };
    static const int kMaxRules = 20;
    Rule* policy = nullptr;
    Entry* entries = nullptr;
    unsigned int bound = 0;
    unsigned int cursor = 0;
    int ruleCount = 0;

    ~NIHIMPL_LINEAR6() override;
    int SetIndexSize(unsigned entries) override;
    int Flush() override;
    int startDump() override {
        cursor = 0;
        return 0;
    }
    int dumpHostLine(char* buf, unsigned size, char* pDone, int format) override;
    int Init(unsigned entries, unsigned valid, unsigned unknownName, unsigned unknownAddr) override;
    int GetNodeAddr(const char* name, NI_NODEADDR* out, int mode, unsigned protocol,
                    CTrcHandle trc) override;
    int GetHostName(const NI_NODEADDR* addr, char* buf, int size, char fq, int mode,
                    CTrcHandle trc) override;
    int setHostInvalid(const char* name, CTrcHandle trc) override;
    int setHostEntry(const char* name, const char* addrText, int type, unsigned stamp,
                     unsigned protocol) override;

    int InitPolicy();
    int addPolicyRule(const char* text);
    int OSLookupNameToAddr(const char* name, NI_NODEADDR* out, unsigned protocol, CTrcHandle trc);
    int CacheLookupNameToAddr(const char* name, NI_NODEADDR* out, CTrcHandle trc);
    int CacheLookupAddrToName(const NI_NODEADDR* addr, char* buf, int size, char fq, CTrcHandle trc);
    void CacheAddName(const char* name, const NI_NODEADDR* addr, int state);
    void AddAddress(const NI_NODEADDR* addr, const char* name, int state);
    void Compact();

 private:
    bool inUse(int mode) const { return indexSize != 0 && tValid != 0 && mode != NI_HS_MODE_NOBUF; }
    void storeEntry(const char* name, const NI_NODEADDR* addr, int state);
};

/* The process's buffers (NULL while absent). */
extern NIHIMPL* niHostBuf;
extern NISIMPL* niServBuf;

/* Installs caller-made buffers. */
NIERR NiIHSBufInit2(NIHIMPL* host, NISIMPL* serv);

#endif
