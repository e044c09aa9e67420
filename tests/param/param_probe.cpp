// Drives the profile parameter store for the Python checks.
//
//   param_probe [OPTIONS] [-- ARG...] [:: COMMAND...]
//     --noargv        do not register the command line
//     --start         register it with zorargvStartProfile
//     --quiet         zorparamQuiet first
//     --pair=N=V      one pair of the program's pair list (repeatable)
//     --onlynew       the pairs only add new names
//     --plant=VICTIM  before the start, put links to VICTIM under the names
//                     the merged start profile may take
//     --locale=NAME   setlocale(LC_ALL, NAME) first ("" for the environment's)
//   ARG...            the command line handed over (argv[0] is "probe")
//   COMMAND...        get N | levels N | size N | bool N | count | args |
//                     iter PREFIX | buildpath D F P | reinit PATH |
//                     contloct (mode without a look-up) |
//                     contloct-store (with a look-up that asks the store) |
//                     lincheck | messages | kept (the start-up check's result) |
//                     sysctl N | memdef DEF VAL N | pid
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "contloct.h"
#include "lincheck.h"
#include "zorparam.h"

static const char* show(const char* s) { return s != nullptr ? s : "(null)"; }

// The look-up a program that set up the store gives continuous local time.
static const char* storeLookup(const char* name, int) { return zorparamGetValue(name); }

int main(int argc, char** argv) {
    bool noargv = false, start = false, onlyNew = false;
    std::vector<std::string> pairText;
    std::vector<std::string> planted;
    std::string victim;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0 && strcmp(argv[i], "::") != 0; i++) {
        std::string a = argv[i];
        if (a == "--noargv") noargv = true;
        else if (a == "--start") start = true;
        else if (a == "--quiet") zorparamQuiet();
        else if (a == "--onlynew") onlyNew = true;
        else if (a.rfind("--pair=", 0) == 0) pairText.push_back(a.substr(7));
        else if (a.rfind("--plant=", 0) == 0) victim = a.substr(8);
        else if (a.rfind("--locale=", 0) == 0 && setlocale(LC_ALL, a.c_str() + 9) == nullptr) {
            fprintf(stderr, "probe: no locale %s\n", a.c_str() + 9);
            return 2;
        }
    }
    std::vector<char*> args = {const_cast<char*>("probe")};
    if (i < argc && strcmp(argv[i], "--") == 0)
        for (i++; i < argc && strcmp(argv[i], "::") != 0; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (i < argc) i++;   // "::"

    std::vector<ZorParamPair> pairs;
    std::vector<std::string> names, values;
    names.reserve(pairText.size());
    values.reserve(pairText.size());
    for (const std::string& p : pairText) {
        size_t eq = p.find('=');
        names.push_back(p.substr(0, eq));
        values.push_back(eq == std::string::npos ? "" : p.substr(eq + 1));
    }
    for (size_t k = 0; k < names.size(); k++) pairs.push_back({names[k].c_str(), values[k].c_str()});
    pairs.push_back({nullptr, nullptr});
    if (!pairText.empty()) printf("setpairs %d\n", zorparamSetPairs(pairs.data(), onlyNew ? 1 : 0));

    if (!victim.empty()) {
        time_t now = time(nullptr);
        for (time_t t = now; t <= now + 2; t++)
            for (int n = 0; n < 2; n++) {
                char name[128];
                snprintf(name, sizeof name, "/tmp/%d_%ld_%d.pfl", static_cast<int>(getpid()), static_cast<long>(t), n);
                if (symlink(victim.c_str(), name) == 0) planted.push_back(name);
            }
    }
    int nargs = static_cast<int>(args.size()) - 1;
    if (start)
        zorargvStartProfile(nargs, args.data());
    else if (!noargv)
        zorargv(nargs, args.data());
    for (const std::string& p : planted) unlink(p.c_str());

    for (; i < argc; i++) {
        std::string c = argv[i];
        if (c == "get" && i + 1 < argc) {
            printf("get %s = %s\n", argv[i + 1], show(zorparamGetValue(argv[i + 1])));
            i++;
        } else if (c == "levels" && i + 1 < argc) {
            char *l11, *l13, *l21, *l23, *l24, *l31, *l32, *l33, *l34, *v;
            char f24, f34;
            zorparamGetLevels(argv[i + 1], &l11, &l13, &l21, &l23, &l24, &f24, &l31, &l32, &l33, &l34, &f34, &v);
            printf("levels %s 11=%s|13=%s|21=%s|23=%s|24=%s|f24=%d|31=%s|32=%s|33=%s|34=%s|f34=%d|eff=%s\n", argv[i + 1],
                   show(l11), show(l13), show(l21), show(l23), show(l24), f24, show(l31), show(l32), show(l33), show(l34),
                   f34, show(v));
            i++;
        } else if (c == "size" && i + 1 < argc) {
            long long b = -7;
            int r = zorparamGetSize(argv[i + 1], &b);
            printf("size %s %d %lld\n", argv[i + 1], r, b);
            i++;
        } else if (c == "bool" && i + 1 < argc) {
            printf("bool %s %d\n", argv[i + 1], zorparamGetBool(argv[i + 1]));
            i++;
        } else if (c == "count") {
            printf("count %d\n", zorparamGetCount());
        } else if (c == "args") {
            int n;
            char** v;
            zorparamGetArgs(&n, &v);
            printf("args %d", n);
            for (int k = 0; k < n; k++) printf(" [%s]", v[k]);
            printf("\n");
        } else if (c == "iter" && i + 1 < argc) {
            zorparamIterStart(argv[i + 1]);
            char *name, *nv, *def;
            for (int r; (r = zorparamIterNextExp(&name, &nv, &def)) != 0;)
                printf("iter %d %s new=%s def=%s\n", r, name, show(nv), show(def));
            i++;
        } else if (c == "buildpath" && i + 3 < argc) {
            char out[64];
            int r = zorparamBuildPath(argv[i + 1], argv[i + 2], argv[i + 3][0] ? argv[i + 3] : nullptr, out, sizeof out);
            printf("buildpath %d %s\n", r, r == 0 ? out : "");
            i += 3;
        } else if (c == "reinit" && i + 1 < argc) {
            zorparamReinit(argv[i + 1]);
            printf("reinit\n");
            i++;
        } else if (c == "contloct" || c == "contloct-store") {
            if (c == "contloct-store") ContLoctInit(storeLookup);
            time_t t = 0;
            struct tm tmv;
            localtime_cont_r(&t, &tmv);
            printf("contloct %s\n", ContLoctModeName());
        } else if (c == "lincheck") {
            char* text;
            while (LinCheckNextMessage(&text) != 0) free(text);   // what the store's build left
            printf("lincheck rc %d\n", LINCheckMemorySettings());
            int swap = 0, tmpfs = 0;
            int phys = LinGetMemoryInfo(&swap, &tmpfs);
            printf("memory %d %d %d\n", phys, swap, tmpfs);
            for (int k; (k = LinCheckNextMessage(&text)) != 0;) {
                printf("<<<%d\n%s>>>\n", k, text);
                free(text);
            }
        } else if (c == "sysctl" && i + 1 < argc) {
            unsigned long v = 0;
            int r = LinSysctlRead(argv[i + 1], &v);
            printf("sysctl %d %lu\n", r, v);
            i++;
        } else if (c == "memdef" && i + 3 < argc) {
            char out[64] = "";
            int r = LinCheckMemoryDefaults(argv[i + 1], argv[i + 2], argv[i + 3], out);
            printf("memdef %s %d %s\n", argv[i + 3], r, out);
            i += 3;
        } else if (c == "messages") {
            char* text;
            for (int k; (k = LinCheckNextMessage(&text)) != 0;) {
                printf("<<<%d\n%s>>>\n", k, text);
                free(text);
            }
        } else if (c == "kept") {
            printf("kept rc %d\n", LinCheckMemorySettingsResult());
        } else if (c == "pid") {
            printf("pid %d\n", static_cast<int>(getpid()));
        } else {
            fprintf(stderr, "probe: unknown command %s\n", c.c_str());
            return 2;
        }
    }
    // The texts still collected stay reachable from the check's lists; they
    // are not fetched here, since fetching would run a check the store only
    // noted.
    return 0;
}
