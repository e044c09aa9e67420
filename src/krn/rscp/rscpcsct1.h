/* T1 shortcut of activation: for a single-byte pair converted by tables,
 * an input T1 whose cells already hold the output bytes, kept in the table
 * image as a node on the lists of both pages and shared by every later
 * activation of the pair. */
#ifndef RSCPCSCT1_H
#define RSCPCSCT1_H

#include "rscpc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the object may take a T1 shortcut: method tab, control codes
 * tried, own characters ignored, F1 not asked, both pages flagged for
 * shortcuts (or the page 1101). */
int rscpCT1ShortcutApplies(const rscpCObj_t* obj);
/* Finds or builds the pair's shortcut T1 and sets in_no to it; 0, or an
 * RSCPE code (reported with errmask; the table area is rolled back). */
int rscpCT1Shortcut(rscpCObj_t* obj, int errmask);
/* Nodes on a page's input or output list. */
int rscpCT1ShortcutCount(const char* cp, int output);

#ifdef __cplusplus
}
#endif

#endif
