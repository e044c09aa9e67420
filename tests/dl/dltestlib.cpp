// Small shared library for the loader tests: entry functions that yield a
// table or nothing, and a call counter.
static int g_calls = 0;
static int g_table[4] = {1, 2, 3, 4};

extern "C" __attribute__((visibility("default"))) void* dltest_entry_table(void) {
    ++g_calls;
    return g_table;
}
extern "C" __attribute__((visibility("default"))) void* dltest_entry_null(void) {
    ++g_calls;
    return nullptr;
}
extern "C" __attribute__((visibility("default"))) int dltest_calls(void) { return g_calls; }
