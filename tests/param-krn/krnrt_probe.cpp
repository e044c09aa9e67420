// Drives the kernel runtime layer (storage blocks, runtime errors, message
// codes, session status record) for the Python checks; each run is one
// process, since runtime errors and message codes end it.
//
//   krnrt_probe COMMAND [ARG...]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "abstor.h"
#include "tss.h"

static void onRabax(const char* module, const char* id, int line, const char* ident, const char* const* params,
                    int count) {
    printf("RABAX module=%s id=%s line>0=%d ident=%s count=%d", module, id, line > 0, ident != nullptr ? "yes" : "no",
           count);
    for (int i = 0; i < count; i++) printf(" [%s]", params[i]);
    printf("\n");
    fflush(stdout);
}

static void stats(const char* label) {
    long b, n, mb, mn;
    rstg_stat(&b, &n, &mb, &mn);
    printf("%s blocks=%ld bytes=%ld max=%ld/%ld\n", label, b, n, mb, mn);
}

static void dumpTss() {
    for (int i = 0; i < TSS_RECORD_SIZE; i++) printf("%02x", tsstst[i]);
    printf("\n");
}

// The blocks of "damage", kept here as well: a damaged link cuts the list,
// and the blocks behind the cut are still the probe's, not lost.
void* g_damageBlocks[3];

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    ab_rabax_set_callback(onRabax);
    const char* cmd = argv[1];
    if (strcmp(cmd, "trailer") == 0) {
        unsigned char* p = static_cast<unsigned char*>(rstg_get(1, 7, "t", 16, 'x'));
        printf("check %d\n", rstg_check());
        p[16] = 0;   // one byte past the data: the trailer
        printf("check %d\n", rstg_check());
        fflush(stdout);
        rstg_free(0, p, RSTG_FREE_ONE);
        printf("not reached\n");
        return 0;
    }
    if (strcmp(cmd, "destroyed") == 0) {
        rstg_get(1, 7, "a", 8, 0);
        unsigned char* b = static_cast<unsigned char*>(rstg_get(1, 7, "b", 8, 0));
        rstg_get(1, 7, "c", 8, 0);
        b[8] = 'z';
        rstg_free(1, nullptr, RSTG_FREE_ANYTAG);
        printf("not reached\n");
        return 0;
    }
    if (strcmp(cmd, "damage") == 0 && argc > 3) {
        // damage FIELD OP: three blocks a, b, c (c newest); FIELD is one
        // header field of b (or of c for "next"), overwritten with a wild
        // value ("neighbour": c's next, with b the target); OP is check, free
        // or realloc (the target alone) or list (free all).
        g_damageBlocks[0] = rstg_get(1, 7, "a", 8, 0);
        unsigned char* b = static_cast<unsigned char*>(rstg_get(1, 7, "b", 8, 0));
        unsigned char* c = static_cast<unsigned char*>(rstg_get(1, 7, "c", 8, 0));
        g_damageBlocks[1] = b;
        g_damageBlocks[2] = c;
        const char* field = argv[2];
        static unsigned char foreign[64];
        unsigned char* target = b;
        if (strcmp(field, "trailerptr") == 0) memset(b - 24, 0x41, 8);
        else if (strcmp(field, "next") == 0) memset(c - 16, 0x41, 8), target = c;
        else if (strcmp(field, "nextnull") == 0) memset(c - 16, 0, 8), target = c;
        else if (strcmp(field, "neighbour") == 0) memset(c - 16, 0x41, 8);
        else if (strcmp(field, "prev") == 0) b[-1] = 0x41;
        else if (strcmp(field, "magic") == 0) b[-40] ^= 1;
        else if (strcmp(field, "foreign") == 0) target = foreign + 40;
        else if (strcmp(field, "double") == 0) rstg_free(0, b, RSTG_FREE_ONE);   // b is freed twice
        printf("check %d\n", rstg_check());
        fflush(stdout);
        if (strcmp(argv[3], "free") == 0) rstg_free(0, target, RSTG_FREE_ONE);
        else if (strcmp(argv[3], "list") == 0) rstg_free(1, nullptr, RSTG_FREE_ANYTAG);
        else if (strcmp(argv[3], "realloc") == 0) rstg_realloc(target, 100, 0);
        else return 0;
        printf("not reached\n");
        return 0;
    }
    if (strcmp(cmd, "toomuch") == 0) {
        rstg_get(1, 0, "big", RSTG_MAX_LENGTH + 1, 0);
        printf("not reached\n");
        return 0;
    }
    if (strcmp(cmd, "realloc") == 0) {
        unsigned char* p = static_cast<unsigned char*>(rstg_get(1, 0, "r", 4, 'a'));
        p = static_cast<unsigned char*>(rstg_realloc(p, 4096, 'b'));
        printf("grown %c%c %c%c check %d\n", p[0], p[3], p[4], p[4095], rstg_check());
        stats("after");
        p[4096] = 1;
        fflush(stdout);
        rstg_realloc(p, 10, 0);
        printf("not reached\n");
        return 0;
    }
    if (strcmp(cmd, "stats") == 0) {
        stats("start");
        printf("zero %s\n", rstg_get(1, 0, "z", 0, 0) == nullptr ? "null" : "block");
        stats("zero");
        unsigned char* d = static_cast<unsigned char*>(rstg_get(4, 1, "d", 10, 0xAB));
        unsigned char* e = static_cast<unsigned char*>(rstg_get(6, 2, "e", 20, RSTG_NO_FILL));
        rstg_get(1, 1, "f", 30, 0);
        rstg_get(8, 3, "g", 40, 0);
        printf("fill %02x %02x\n", d[0], d[9]);
        (void)e;
        stats("four");
        rstg_free(4, nullptr, RSTG_FREE_ANYTAG);   // d and e carry bit 2
        stats("mask4");
        rstg_free(8, nullptr, 2);                  // tag 2 but no bit 8 left: nothing
        stats("tag2");
        rstg_free(0xFF, nullptr, 3);
        stats("tag3");
        printf("check %d\n", rstg_check());
        return 0;
    }
    if (strcmp(cmd, "assert") == 0) {
        ab_rabax_assert("mod", 42, "@(#)ident");
        return 0;
    }
    if (strcmp(cmd, "params") == 0) {
        ab_rabax_param(1, "%d-%s", 5, "x");
        ab_rabax_param(9, "%s", "last");
        ab_rabax_param(10, "%s", "ignored");
        ab_rabax_param(2, "%s", std::string(300, 'L').c_str());
        ab_rabax_raise("mod", "SOME_ERROR", 7, "@(#)ident");
        return 0;
    }
    if (strcmp(cmd, "msgcode") == 0 && argc >= 5) {
        const char* p[3] = {argc > 5 ? argv[5] : nullptr, argc > 6 ? argv[6] : nullptr, argc > 7 ? argv[7] : nullptr};
        int n = argc - 5;
        ab_msgcode(atoi(argv[2]), argv[3], atoi(argv[4]), n, p[0], p[0] ? static_cast<int>(strlen(p[0])) : 0, p[1],
                   p[1] ? static_cast<int>(strlen(p[1])) : 0, p[2], p[2] ? static_cast<int>(strlen(p[2])) : 0);
        printf("returned\n");
        return 0;
    }
    if (strcmp(cmd, "currency") == 0 && argc >= 4) {
        printf("currency %d\n", ab_currency_decimals(argv[2], atoi(argv[3])));
        return 0;
    }
    if (strcmp(cmd, "tss") == 0) {
        dumpTss();
        TssSetRunning();   // no effect before TssInit
        dumpTss();
        printf("init %d\n", TssInit(argc > 2 ? argv[2] : "prog"));
        dumpTss();
        printf("pid %d %d\n", TssGetPid(), pid_buffer);
        TssInit("other");   // a second call changes nothing
        dumpTss();
        TssSetRunning();
        dumpTss();
        return 0;
    }
    if (strcmp(cmd, "pad") == 0) {
        // The blank-padding copy over a text, a cut text, an empty and a null one.
        struct { const char* text; int length; } cases[] = {{"ab", 4}, {"abcdef", 3}, {"", 2}, {nullptr, 4}, {nullptr, 0}};
        for (const auto& c : cases) {
            char field[8];
            memset(field, '*', sizeof field);
            ab_copy_pad(field, c.text, c.length);
            printf("pad [%.8s]\n", field);
        }
        return 0;
    }
    if (strcmp(cmd, "stubs") == 0) {
        // Before the start-up check, then the placeholders and the release
        // record accessor.
        printf("codepage %.4s\n", ab_sysinfo + 128);
        int out = 7;
        long outl = 7;
        ab_nop();
        int r0 = ab_nop0(), r1 = ab_nop1(), ro = ab_nop0out(&out), rl = ab_nop0outl(&outl), rn = ab_nop0out(nullptr);
        printf("nop %d %d %d %d %d %d %d same %d\n", r0, r1, ro, out, rl, static_cast<int>(outl), rn,
               ab_nopglobal() == ab_nopglobal() && ab_nopglobal() != nullptr);
        printf("relinfo %s\n", ab_relinfo_field(0) == nullptr ? "(null)" : "set");
        static const AbRelRecord recs[] = {{"721"}, {"patch 5"}, {"kernel"}, {nullptr}};
        ab_relinfo = const_cast<AbRelRecord*>(recs);
        for (int n : {-1, 0, 1, 2, 3, 9}) {
            const char* t = ab_relinfo_field(n);
            printf("relinfo %d %s\n", n, t != nullptr ? t : "(null)");
        }
        return 0;
    }
    if (strcmp(cmd, "startup") == 0) {
        ab_startup_check(0);
        printf("version %x\nsysinfo %.32s|%.4s|%.3s\nsystext %.20s|\n", ab_version, ab_sysinfo, ab_sysinfo + 128,
               ab_sysinfo + 132, ab_systext());
        return 0;
    }
    return 2;
}
