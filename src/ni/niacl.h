/* Network interface, access-control lists of listen handles: the calls by
 * handle number and their forms on the handle record. */
#ifndef NIACL_H
#define NIACL_H

#include "nixxpub.h"

#ifdef __cplusplus
extern "C" {
#endif

NIERR NiAclCreate(NI_HDL hdl, const char* pAclString, const char* pAclFile);
NIERR NiAclDelete(NI_HDL hdl);
NIERR NiAclFlush(NI_HDL hdl);
NIERR NiAclGetStatus(NI_HDL hdl);
NIERR NiAclCheckAddr(NI_HDL hdl, const NI_NODEADDR* pNodeAddr);
NIERR NiAclDump(NI_HDL hdl, CTrcHandle* ppTF, char* pBuffer, int len);

NIERR NiIAclCreate(NITAB* pHdl, const char* pAclString, const char* pAclFile, uint8_t defaultDeny);
NIERR NiIAclDelete(NITAB* pHdl);
NIERR NiIAclFlush(NITAB* pHdl);
NIERR NiIAclGetStatus(NITAB* pHdl);
NIERR NiIAclCheckAddr(NITAB* pHdl, const NI_NODEADDR* pNodeAddr);
NIERR NiIAclDump(NITAB* pHdl, CTrcHandle* ppTF, char* pBuffer, int len);
NIERR NiIAclParseString(NITAB* pHdl, char* text);
NIERR NiIAclReadFile(NITAB* pHdl, const char* pFileName);
/* Releases a listen record's list (close). */
void NiIAclRelease(NITAB* pHdl);

#ifdef __cplusplus
}
#endif

#endif
