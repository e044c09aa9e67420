/* Built-in tables of the release module: executables, aliases, patches and
 * the supported environment. The rows describe this build: the programs it
 * contains and the corrections it carries, each with the number of the note
 * (work item) under which it was made. */
#include "zorrel.h"

extern "C" {

// Holds the constant tables that the release module searches and prints. Executables are addressed
// by position, aliases are searched by name, and patch rows are walked in order, with the last
// matching row supplying the patch number. Each table ends in its own kind of closing entry, which
// the loops or the row count rely on, so new rows go before it.
#define FREE_ROW {"", ""}

// The position is the executable index, so replace a free row rather than insert one. Free rows
// use empty strings, not null, because zorrelExeName reads the first character.
const ZORREL_EXE zorrelExeTable[ZORREL_EXE_COUNT + 1] = {
  /*  0 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /*  5 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 10 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 15 */ FREE_ROW,
  /* 16 */ {"ZORMUV", "ZORMUV -version"},
  /* 17 */ FREE_ROW, FREE_ROW, FREE_ROW,
  /* 20 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 25 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 30 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 35 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 40 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 45 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 50 */ FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW, FREE_ROW,
  /* 55 */ {"unknown", ""},
  /* closing row */ {nullptr, nullptr},
};

// Both lookups stop at the empty short_name.
const ZORREL_ALIAS zorrelAliasTable[] = {
  {"zormuv", "ZORMUV"},
  {"", ""},
};

// These rows apply to program 16 alone, whatever the database.
#define ZORMUV_FIX(no, text, note) {0, no, ZORREL_EXE_ZORMUV, 0, "ALL", note, 0, text}
// These rows reach every executable index.
#define KERNEL_FIX(no, text, note) {0, no, ZORREL_EXE_ANY, 0, "ALL", note, 0, text}

// Keep patch numbers ascending and texts within 70 characters, where zorrelFormatPatchLine cuts
// them.
const ZORREL_PATCH zorrelPatchTable[] = {
  ZORMUV_FIX(1, "ZORMUV: -f value longer than its 4,351-byte buffer is refused", 2),
  ZORMUV_FIX(2, "ZORMUV: -p keeps only the permission bits of its value", 9),
  ZORMUV_FIX(3, "ZORMUV: RunApi restores the previous log manager and output", 2),
  KERNEL_FIX(4, "Affinity: CPU numbers from 64 on and negative numbers handled", 2),
  ZORMUV_FIX(5, "ZORMUV: extraction never writes outside the target directory", 3),
  ZORMUV_FIX(6, "ZORMUV: path check strips only a drive prefix, keeps dir./f", 3),
  ZORMUV_FIX(7, "ZORMUV: failed append restores the archive's original length", 3),
  ZORMUV_FIX(8, "ZORMUV: append to a missing file writes the header", 3),
  ZORMUV_FIX(9, "ZORMUV: file that shrinks or grows while read is reported", 3),
  ZORMUV_FIX(10, "ZORMUV: reader checks last block, total size and block length", 3),
  ZORMUV_FIX(11, "ZORMUV: the archive never includes itself", 3),
  ZORMUV_FIX(12, "ZORMUV: unknown record type at the first entry is refused", 3),
  ZORMUV_FIX(13, "ZORMUV: names too long for the reader are refused at create", 3),
  ZORMUV_FIX(14, "ZORMUV: merge checks both headers and truncates on failure", 3),
  ZORMUV_FIX(15, "ZORMUV: test run matching no member ends with exit code 29", 3),
  ZORMUV_FIX(16, "ZORMUV: failed create removes only the regular file it made", 9),
  ZORMUV_FIX(17, "ZORMUV: deep trees archived with bounded stack and descriptors", 9),
  ZORMUV_FIX(18, "ZORMUV: extraction into write-only directories (0333, 0733)", 9),
  ZORMUV_FIX(19, "ZORMUV: old-format entry naming the archive itself is refused", 9),
  ZORMUV_FIX(20, "ZORMUV: names colliding after code-page substitution refused", 9),
  ZORMUV_FIX(21, "ZORMUV: list of a cut-off archive ends like the test command", 9),
  ZORMUV_FIX(22, "ZORMUV: an existing extraction root keeps its mode and time", 9),
  ZORMUV_FIX(23, "ZORMUV: existing link with the same target is no error", 9),
  /* closing row */ {0, 0, 0, 0, nullptr, 0, 0, nullptr},
};

// Leaves out the closing row, which gives 23 here.
const int zorrelPatchRowCount = (int)(sizeof zorrelPatchTable / sizeof zorrelPatchTable[0]) - 1;

// zorrelPrintInfo joins these in a 512-byte buffer at 34 bytes each after a 30-byte label:
// fourteen entries would still fit with 506.
const char* const zorrelDbReleases[] = {
  "700", "710", "701", "702", "703", "711", "720", "730", "731", "732", nullptr,
};

// The bare "Linux" makes zorrelCheckSupported accept other versions too, such as "Linux 5.4".
const char* const zorrelOsReleases[] = {
  "Linux 2.6", "Linux 3", "Linux", nullptr,
};

}  /* extern "C" */
