// Continuous local time.
//
// Mode "on" keeps a table of intervals of constant offset (UTC minus local
// time) from 1900 up to the last switch within five years. Inside the last
// hour before and the first hour after a switch back (the offset grows) the
// local time is bent to run at half speed, so it rises by one hour over the
// two hours and never repeats. Mode "old" finds the switch near the time
// asked for on each call and maps a window of twice the switch size around
// it to the hour before the switch at half speed.
#include "contloct.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


namespace {

constexpr int64_t kSmallest = INT64_MIN;
constexpr int64_t kLargest = INT64_MAX;
constexpr int64_t kTableStart = -2207520000LL;   // 18 January 1900 UTC
constexpr int64_t kLookAhead = 157680000LL;      // 5 x 365 days
// Probe distance of the search for a switch. It must stay shorter than the time between two
// switches: a probe that lands on the same state again does not see what happened in between.
constexpr int64_t kStep = 2592000LL;             // 30 days
constexpr int kStaticEntries = 200;

ContLoctParamFunc g_lookup = nullptr;
ContLoctMode g_mode = CONTLOCT_MODE_UNSET;

ContLoctTraceFunc g_traceFunc = nullptr;
void* g_traceHdl = nullptr;
int g_traceLevel = 1;

// The time table: static part first, then the heap.
ContLoctInterval g_static[kStaticEntries];
ContLoctInterval* g_table = g_static;
int g_capacity = kStaticEntries;
int g_count = 0;
bool g_built = false;
unsigned g_noZoneCount = 0;

// Window of the old mode: [start, end); end <= start means none cached.
struct Window {
    int64_t start = 0;
    int64_t end = 0;
};
// Old mode windows, one for each of localtime_cont, localtime_cont_r and ContLoctMktime, so that
// calls of one do not displace the window of another. An empty window counts as a miss, so times
// away from a switch are worked out again on each call.
Window g_winStatic, g_winReentrant, g_winMktime;

struct tm g_tmStatic;    // result of localtime_cont in modes 2, 3, 4
struct tm g_tmOn;        // result of localtime_cont in mode 1
bool g_inLocaltimeCont = false;
char g_ctimeBuf[64];

// A macro rather than a function, so that the arguments, often calls that format a time, are not
// evaluated while tracing is off. The level must be greater than minLevel: with the initial level
// 1 just the messages of minLevel 0 appear.
#define CL_TRACE(minLevel, ...)                                               \
    do {                                                                      \
        if (g_traceFunc != nullptr && g_traceHdl != nullptr && g_traceLevel > (minLevel)) \
            g_traceFunc(g_traceHdl, __VA_ARGS__);                             \
    } while (0)

// Same condition as in CL_TRACE, for callers that must prepare values before they trace.
bool tracing(int minLevel) { return g_traceFunc != nullptr && g_traceHdl != nullptr && g_traceLevel > minLevel; }

// UTC minus local time at t, or false when t cannot be converted.
bool localInfo(int64_t t, struct tm* local, int64_t* offset) {
    time_t tt = static_cast<time_t>(t);
    struct tm gm;
    // Both results describe the same instant, so their difference as plain calendar times is the
    // offset. It is negative east of Greenwich: -3600 for Central European winter time, -7200 for
    // its summer time.
    if (localtime_r(&tt, local) == nullptr || gmtime_r(&tt, &gm) == nullptr) return false;
    *offset = ContLoctTmDiff(&gm, local);
    return true;
}

// Resolves the mode on first use and keeps it until ContLoctInit sets it back to unset, so a
// parameter value that changes later has no effect before that.
ContLoctMode currentMode() {
    if (g_mode != CONTLOCT_MODE_UNSET) return g_mode;
    // Only an installed look-up is asked: a program that never set up the
    // parameter store must not have it built (and its messages written) by
    // its first time stamp. No look-up means the default mode.
    const char* v = g_lookup ? g_lookup(CONTLOCT_PARAM_NAME, 0) : nullptr;
    if (v == nullptr || strcmp(v, "on") == 0)
        g_mode = CONTLOCT_MODE_ON;
    else if (strcmp(v, "old") == 0)
        g_mode = CONTLOCT_MODE_OLD;
    else if (strcmp(v, "off") == 0)
        g_mode = CONTLOCT_MODE_OFF;
    else if (strcmp(v, "utc") == 0)
        g_mode = CONTLOCT_MODE_UTC;
    else {
        g_mode = CONTLOCT_MODE_UTC;
        CL_TRACE(0, "localtime_cont: illegal value \"%s\" of %s, using utc\n", v, CONTLOCT_PARAM_NAME);
    }
    return g_mode;
}

// Appends an interval; grows the table by half when it is full. false when
// the table cannot grow (the last entry then ends the table).
bool appendInterval(const ContLoctInterval& iv) {
    if (g_count == g_capacity) {
        // 200 entries grow to 300, then 450. The result goes to p first because a failed realloc
        // leaves the old block valid, and the table must stay usable.
        int newCap = g_capacity + g_capacity / 2;
        ContLoctInterval* p;
        if (g_table == g_static) {
            p = static_cast<ContLoctInterval*>(malloc(sizeof(ContLoctInterval) * newCap));
            if (p != nullptr) memcpy(p, g_static, sizeof g_static);
        } else {
            p = static_cast<ContLoctInterval*>(realloc(g_table, sizeof(ContLoctInterval) * newCap));
        }
        if (p == nullptr) {
            // The last interval now covers all later times with its own offset, so a look-up
            // beyond it still finds an entry.
            g_table[g_count - 1].end = kLargest;
            return false;
        }
        g_table = p;
        g_capacity = newCap;
    }
    g_table[g_count++] = iv;
    return true;
}

// Chains the results of ContLoctGetNextSwitch into intervals without gaps: each one ends at the
// last second before a switch and the next starts one second later. findInterval relies on this
// order.
void buildTable() {
    // Set before the work starts, so a failed build is not tried again. The table then stays empty
    // and ContLoctLocaltimeCont_R falls back to UTC.
    g_built = true;
    g_count = 0;
    int64_t t = kTableStart;
    struct tm probe;
    int64_t off;
    if (!localInfo(t, &probe, &off)) {
        t = 0;
        CL_TRACE(1, "localtime_cont: no time stamps before 1.1.1970 possible\n");
    }
    for (;;) {
        time_t last;
        int isDst = ContLoctGetNextSwitch(static_cast<time_t>(t), &last);
        struct tm local, gm;
        if (isDst < 0 || !localInfo(t, &local, &off)) {
            CL_TRACE(0, "localtime_cont: error creating time table.\n");
            g_count = 0;
            return;
        }
        ContLoctInterval iv;
        // The first interval reaches back without limit, so times before the start of the table
        // use its first offset.
        iv.start = g_count == 0 ? kSmallest : t;
        iv.end = static_cast<int64_t>(last);
        iv.offset = off;
        iv.isDst = isDst;
        if (tracing(2)) {
            time_t tt = static_cast<time_t>(t);
            char b1[48], b2[48];
            gmtime_r(&tt, &gm);
            CL_TRACE(2, "UTF %s - local %s, time offset %d\n", ContLoctFormatTm(&gm, b1),
                     ContLoctFormatTm(&local, b2), static_cast<int>(off));
        }
        CL_TRACE(1, "time Map [%d]: %ld - %ld , offset = %d   %s\n", g_count, static_cast<long>(iv.start),
                 static_cast<long>(iv.end), static_cast<int>(iv.offset), isDst > 0 ? "dst" : "non dst");
        if (!appendInterval(iv)) return;
        // ContLoctGetNextSwitch reports this value when it finds no further switch. Leaving here
        // also keeps the addition below from overflowing.
        if (iv.end == kLargest) return;
        t = iv.end + 1;
    }
}

void ensureTable() {
    if (!g_built) buildTable();
}

// Binary search over closed intervals: both start and end belong to the entry. An empty table
// gives -1.
int findInterval(int64_t t) {
    if (g_count == 0) return -1;
    int lo = 0, hi = g_count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (t < g_table[mid].start)
            hi = mid - 1;
        else if (t > g_table[mid].end)
            lo = mid + 1;
        else
            return mid;
    }
    return -1;
}

// Finds the window of the old mode for t. Returns 0 and sets *w (w->end <=
// w->start: no switch near), or -1 when a conversion failed.
int computeWindow(int64_t t, Window* w) {
    w->start = w->end = 0;
    // Keeps the probe two hours earlier above zero; times this early count as having no switch
    // near.
    if (t <= 7200) return 0;
    struct tm lt, other;
    int64_t off, offOther;
    if (!localInfo(t, &lt, &off)) return -1;
    // Looks ahead from daylight-saving time and back from standard time, so that the pair can
    // enclose only a change from the first to the second. Two hours are enough to reach a one-hour
    // switch from anywhere in its window.
    int64_t near = lt.tm_isdst > 0 ? t + 7200 : t - 7200;
    if (!localInfo(near, &other, &offOther)) return -1;
    if ((lt.tm_isdst > 0) == (other.tm_isdst > 0)) return 0;
    // The switch lies between the daylight-saving time and the other one.
    int64_t dstSide = lt.tm_isdst > 0 ? t : near;
    int64_t stdSide = lt.tm_isdst > 0 ? near : t;
    int64_t offDst = lt.tm_isdst > 0 ? off : offOther;
    int64_t offStd = lt.tm_isdst > 0 ? offOther : off;
    int64_t size = offStd - offDst;   // the hour given back
    if (size <= 0) return 0;           // a switch forward: native time jumps
    // First second of standard time: minute steps, then second steps.
    int64_t lo = dstSide, hi = stdSide;   // isDst(lo) > 0, isDst(hi) == 0
    struct tm probe;
    int64_t poff;
    // lo stays in daylight-saving time and hi in standard time. Over the two hours this takes up
    // to 120 minute steps, then up to 60 second steps, and leaves hi on the first second of
    // standard time.
    while (hi - lo > 60) {
        int64_t m = lo + 60;
        if (!localInfo(m, &probe, &poff)) return -1;
        if (probe.tm_isdst > 0) lo = m; else hi = m;
    }
    while (hi - lo > 1) {
        int64_t m = lo + 1;
        if (!localInfo(m, &probe, &poff)) return -1;
        if (probe.tm_isdst > 0) lo = m; else hi = m;
    }
    // For a switch at S that gives back 3600 seconds, the window is S - 3600 up to, but not
    // including, S + 3600.
    w->start = hi - size;
    w->end = hi + size;
    return 0;
}

bool inWindow(const Window& w, int64_t t) { return w.end > w.start && t >= w.start && t < w.end; }

// Old mode conversion with the given window cache.
struct tm* oldModeConvert(int64_t t, struct tm* result, Window* cache) {
    if (!inWindow(*cache, t)) {
        Window w;
        if (computeWindow(t, &w) != 0) {
            errno = ERANGE;
            return nullptr;
        }
        *cache = w;
    }
    time_t native = static_cast<time_t>(t);
    // With a switch at S and a size of 3600, t = S + 1800 becomes S - 3600 + 5400 / 2 = S - 900.
    // The last second of the window maps to S - 1, so the whole window reads as daylight-saving
    // time and native time takes over right after it.
    if (inWindow(*cache, t)) native = static_cast<time_t>(cache->start + (t - cache->start) / 2);
    return localtime_r(&native, result);
}

}  // namespace

extern "C" {

// Counts the days of the full years before each date, with their leap days, and adds the day of
// the year, so differences across New Year come out right. 1 January 2024 00:00 minus 31 December
// 2023 23:00 is 365 - 364 = 1 day and -23 hours, which is 3600 seconds. tm_isdst is ignored.
long ContLoctTmDiff(const struct tm* a, const struct tm* b) {
    auto days = [](const struct tm* x) {
        long y = static_cast<long>(x->tm_year) + 1900 - 1;
        return y * 365 + y / 4 - y / 100 + y / 400 + x->tm_yday;
    };
    long d = days(a) - days(b);
    return ((d * 24 + (a->tm_hour - b->tm_hour)) * 60 + (a->tm_min - b->tm_min)) * 60 + (a->tm_sec - b->tm_sec);
}

char* ContLoctFormatTm(const struct tm* tm, char* buf) {
    if (buf == nullptr) return nullptr;
    if (tm == nullptr) {
        strcpy(buf, "NULL");
        return buf;
    }
    // The remainders keep fields with wild values short enough for the 40 bytes the caller
    // provides.
    snprintf(buf, 40, "%02d.%02d.%4d  %02d:%02d:%02d %s", tm->tm_mday % 100, (tm->tm_mon + 1) % 100,
             (tm->tm_year + 1900) % 100000, tm->tm_hour % 100, tm->tm_min % 100, tm->tm_sec % 100,
             tm->tm_isdst > 0 ? "dst" : tm->tm_isdst == 0 ? "non dst" : "dst not def");
    return buf;
}

int ContLoctGetNextSwitch(time_t t0, time_t* lastSecond) {
    int64_t t = static_cast<int64_t>(t0);
    // The limit counts from now, not from t0. A t0 less than one step before it, or after it, is
    // reported as having no further switch.
    int64_t limit = static_cast<int64_t>(time(nullptr)) + kLookAhead;
    struct tm lt;
    int64_t off;
    if (!localInfo(t, &lt, &off)) {
        if (t >= 0) return -1;
        CL_TRACE(0, "ContLoctGetNextSwitch: no time stamps before 1.1.1970 possible\n");
        t = 0;
        if (!localInfo(t, &lt, &off)) return -1;
    }
    int isDst = lt.tm_isdst > 0 ? 1 : 0;
    // A state is the daylight-saving flag together with the offset, so a zone that changes its
    // standard offset without daylight-saving time counts as a switch too.
    auto same = [&](int64_t x, bool* ok) {
        struct tm p;
        int64_t o;
        *ok = localInfo(x, &p, &o);
        if (!*ok) return false;
        return (p.tm_isdst > 0 ? 1 : 0) == isDst && o == off;
    };
    int64_t lo = t, hi = t;
    bool found = false;
    while (hi <= limit - kStep) {
        int64_t next = hi + kStep;
        bool ok;
        bool s = same(next, &ok);
        if (!ok) return -1;
        if (!s) {
            lo = hi;
            hi = next;
            found = true;
            break;
        }
        hi = next;
    }
    if (!found) {
        CL_TRACE(1, "ContLoctGetNextSwitch: did not find next DST switch\n");
        if (lastSecond) *lastSecond = static_cast<time_t>(kLargest);
        return isDst;
    }
    // Bisection with lo in the old state and hi in the new one. 30 days shrink to one second in
    // about 22 rounds, and lo ends as the last second before the switch.
    while (hi - lo > 1) {
        int64_t m = lo + (hi - lo) / 2;
        bool ok;
        bool s = same(m, &ok);
        if (!ok) return -1;
        if (s) lo = m; else hi = m;
    }
    if (lastSecond) *lastSecond = static_cast<time_t>(lo);
    if (tracing(0)) {
        struct tm sw;
        int64_t o;
        char b[48];
        if (localInfo(hi, &sw, &o))
            CL_TRACE(0, "ContLoctGetNextSwitch: next switch: %s, isDst=%d, offset=%ld, time table index %d\n",
                     ContLoctFormatTm(&sw, b), isDst, static_cast<long>(o), g_count);
    }
    return isDst;
}

struct tm* ContLoctLocaltimeCont_R(const time_t* tp, struct tm* result) {
    if (result == nullptr) return nullptr;
    // A null time gives a cleared result here, whereas localtime_cont_r returns null for it in the
    // other modes.
    if (tp == nullptr) {
        memset(result, 0, sizeof *result);
        return result;
    }
    int64_t t = static_cast<int64_t>(*tp);
    // Time zero is shown as 1 January 1970 00:00:00 in any zone and does not need the table.
    if (t == 0) return gmtime_r(tp, result);
    ensureTable();
    int i = findInterval(t);
    if (i < 0) {
        // Traces the first such call and then every 40th, so a missing table does not flood the
        // trace.
        if (g_noZoneCount++ % 40 == 0)
            CL_TRACE(0, "ContLoctLocaltimeCont_R: No time zone information, switch to UTC\n");
        if (gmtime_r(tp, result) == nullptr) return nullptr;
        result->tm_isdst = 0;
        return result;
    }
    const ContLoctInterval& iv = g_table[i];
    int64_t L;
    if (__builtin_sub_overflow(t, iv.offset, &L)) {
        errno = EOVERFLOW;
        return nullptr;
    }
    // First hour after a switch back at S, offset going from -7200 to -3600: L moves halfway
    // towards the old local time of the switch. At t = S, 02:00 becomes 02:30; at S + 3600 both
    // agree on 03:00. At a switch forward the offset shrinks and the condition cannot hold. The
    // first interval is excluded, as it has no predecessor.
    if (i > 0 && t < iv.start + iv.offset - g_table[i - 1].offset)
        L = L + (iv.start - g_table[i - 1].offset - L) / 2;
    // Last hour before a switch back: half of the time already run in that hour is taken off. At S
    // - 3600 the clock shows 02:00 and at S - 1 it shows 02:29:59, which joins the 02:30 reached
    // at S.
    if (i + 1 < g_count && iv.end + iv.offset - g_table[i + 1].offset < t)
        L = L - (L + g_table[i + 1].offset - iv.end) / 2;
    time_t lt = static_cast<time_t>(L);
    if (gmtime_r(&lt, result) == nullptr) return nullptr;
    // gmtime_r was given a shifted time and reports no daylight-saving time, so the flag comes
    // from the interval.
    result->tm_isdst = static_cast<int>(iv.isDst);
    if (tracing(1)) {
        struct tm gm, nat;
        char b1[48], b2[48], b3[48];
        gmtime_r(tp, &gm);
        const struct tm* np = localtime_r(tp, &nat);
        CL_TRACE(1, "Time: %ld, UTC %s - local continous %s - local native %s\n", static_cast<long>(t),
                 ContLoctFormatTm(&gm, b1), ContLoctFormatTm(result, b2), ContLoctFormatTm(np, b3));
    }
    return result;
}

struct tm* localtime_cont_r(const time_t* tp, struct tm* result) {
    if (result == nullptr) return nullptr;
    switch (currentMode()) {
    case CONTLOCT_MODE_OLD:
        if (tp == nullptr) return nullptr;
        return oldModeConvert(static_cast<int64_t>(*tp), result, &g_winReentrant);
    case CONTLOCT_MODE_UTC:
        return tp ? gmtime_r(tp, result) : nullptr;
    case CONTLOCT_MODE_OFF:
        return tp ? localtime_r(tp, result) : nullptr;
    default:
        return ContLoctLocaltimeCont_R(tp, result);
    }
}

struct tm* localtime_cont(const time_t* tp) {
    switch (currentMode()) {
    case CONTLOCT_MODE_OLD: {
        // A nested call, for example from a signal handler or a callback, gets the last stored
        // result instead of entering the conversion again.
        if (g_inLocaltimeCont) {
            fprintf(stderr, "Recursive call of localtime_cont at %lu\n",
                    static_cast<unsigned long>(tp ? *tp : 0));
            return &g_tmStatic;
        }
        if (tp == nullptr) return nullptr;
        g_inLocaltimeCont = true;
        // Converted into a local buffer first, so a failure leaves the previous static result
        // intact.
        struct tm tmp;
        struct tm* r = oldModeConvert(static_cast<int64_t>(*tp), &tmp, &g_winStatic);
        if (r != nullptr) g_tmStatic = tmp;
        g_inLocaltimeCont = false;
        return r ? &g_tmStatic : nullptr;
    }
    case CONTLOCT_MODE_UTC:
        return tp ? gmtime_r(tp, &g_tmStatic) : nullptr;
    case CONTLOCT_MODE_OFF:
        return tp ? localtime_r(tp, &g_tmStatic) : nullptr;
    default:
        return ContLoctLocaltimeCont_R(tp, &g_tmOn);
    }
}

char* ctime_cont_r(const time_t* tp, char* buf) {
    struct tm tmv;
    if (buf == nullptr || localtime_cont_r(tp, &tmv) == nullptr) return nullptr;
    return asctime_r(&tmv, buf);
}

char* ctime_cont(const time_t* tp) { return ctime_cont_r(tp, g_ctimeBuf); }

// Inverse of the conversions above. mktime normalises the caller's structure and yields the native
// time, which is then stretched back to double length near a switch back.
time_t ContLoctMktime(struct tm* tmp) {
    if (tmp == nullptr) return static_cast<time_t>(-1);
    struct tm input = *tmp;
    time_t tt = mktime(tmp);
    int64_t t = static_cast<int64_t>(tt);
    switch (currentMode()) {
    case CONTLOCT_MODE_ON: {
        ensureTable();
        int i = findInterval(t);
        if (i < 0) {
            CL_TRACE(1, "ContLoctMktime: No time zone information\n");
            return tt;
        }
        const ContLoctInterval& iv = g_table[i];
        if (i > 0) {
            int64_t d = iv.offset - g_table[i - 1].offset;
            // For a switch at S with d = 3600, 02:45 standard time is natively S + 2700 and
            // becomes S + 1800, which ContLoctLocaltimeCont_R shows as 02:45. 02:15 gives S -
            // 1800, so the result may lie before the switch.
            if (iv.start <= t && t < iv.start + d) t = 2 * t - iv.start - d;
        }
        if (i + 1 < g_count) {
            int64_t d = g_table[i + 1].offset - iv.offset;
            // The same for the daylight-saving reading: 02:45 is natively S - 900 and becomes 2(S
            // - 900) + 3600 - S = S + 1800. Both readings of the repeated hour thus yield the same
            // time.
            if (iv.end - d < t && t <= iv.end) t = 2 * t + d - g_table[i + 1].start;
        }
        if (tracing(1)) {
            time_t back = static_cast<time_t>(t);
            struct tm rev;
            char b1[48], b2[48];
            const struct tm* r = ContLoctLocaltimeCont_R(&back, &rev);
            CL_TRACE(1, "mktime: %ld,  input %s - reverse check %s\n", static_cast<long>(t),
                     ContLoctFormatTm(&input, b1), ContLoctFormatTm(r, b2));
        }
        return static_cast<time_t>(t);
    }
    case CONTLOCT_MODE_OLD: {
        if (!inWindow(g_winMktime, t)) {
            Window w;
            if (computeWindow(t, &w) != 0) {
                fprintf(stderr, "mktime_cont: got NULL from localtime(&t)\n");
                return 0;
            }
            g_winMktime = w;
            if (!inWindow(w, t)) return tt;
        }
        // Starts from the saved input because mktime may have changed the caller's fields. The
        // flag is forced since oldModeConvert shows the whole window as daylight-saving time;
        // 02:45 gives S - 900, and doubling its distance from the window start gives S + 1800.
        struct tm forced = input;
        forced.tm_isdst = 1;
        int64_t t2 = static_cast<int64_t>(mktime(&forced));
        return static_cast<time_t>(2 * t2 - g_winMktime.start);
    }
    default:
        return tt;
    }
}

// Forgets the mode and the cached windows, then converts the current time once so that the
// parameter is read and, in mode on, the table is built now. A table that already exists is kept.
void ContLoctInit(ContLoctParamFunc lookup) {
    g_lookup = lookup;
    g_mode = CONTLOCT_MODE_UNSET;
    g_winStatic = g_winReentrant = g_winMktime = Window();
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_cont_r(&now, &tmv);
}

// Tracing needs both a function and a handle; a null in either one turns it off.
void ContLoctSetTraceFunc(ContLoctTraceFunc func, void* hdl) {
    g_traceFunc = func;
    g_traceHdl = hdl;
}

void ContLoctSetTraceLevel(int level) { g_traceLevel = level; }

long ContLoctGetOffset(time_t t) {
    if (t == 0) t = time(nullptr);
    ensureTable();
    int i = findInterval(static_cast<int64_t>(t));
    // The plain offset of the interval, without the bending around a switch back. When the table
    // has no entry, the native offset is used, and 0 if that fails too.
    if (i >= 0) return static_cast<long>(g_table[i].offset);
    struct tm lt;
    int64_t off;
    return localInfo(static_cast<int64_t>(t), &lt, &off) ? static_cast<long>(off) : 0;
}

// Does not build the table, so the result is -1 until a conversion in mode on, ContLoctGetOffset
// or another table user has done so.
int ContLoctGetTimezoneIndex(time_t t) { return findInterval(static_cast<int64_t>(t)); }

// Resolves the mode if it is still unset, so this call may be the one that asks the look-up.
const char* ContLoctModeName(void) {
    switch (currentMode()) {
    case CONTLOCT_MODE_OLD: return "old";
    case CONTLOCT_MODE_OFF: return "off";
    case CONTLOCT_MODE_UTC: return "utc";
    default: return "on";
    }
}

}  // extern "C"
