// Identification and check hooks of the national-language module.
#include "nlsmchk.h"

extern "C" {

const char* nlsmchkIdent(void) { return "@(#) $Id: //zor/krn/uxport/nlsmchk.cpp#1 $ ZORMUV national-language check"; }

int nlsmchkInit(void) { return 0; }

int nlsmchkCheck(void) { return 0; }

void nlsmchkExit(void) {}

}  // extern "C"
