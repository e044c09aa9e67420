/* Identification and check hooks of the national-language module; in this
 * build the hooks have nothing to do. */
#ifndef NLSMCHK_H
#define NLSMCHK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The module's identification (what-string). */
const char* nlsmchkIdent(void);
/* Hooks without effect: 0. */
int nlsmchkInit(void);
int nlsmchkCheck(void);
/* Does nothing. */
void nlsmchkExit(void);

#ifdef __cplusplus
}
#endif

#endif
