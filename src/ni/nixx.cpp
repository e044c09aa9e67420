/* Network interface, public calls: client and server constructors, accept,
 * read/write/peek/check on handles, handle accessors and switches, the
 * public parameter calls, close, and error helpers. Each checks the handle
 * and its arguments in a fixed order and hands the work to the internal
 * layer. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "errrec.h"
#include "nibuf.h"
#include "nixxpub.h"
#include "zorstr.h"

namespace {
// Location name passed with a line number to the error and trace helpers, so a message can be led
// back to the check that raised it.
const char* const kFile = "nixx";

// Reports a failed argument check: the text of the failed condition goes into the message, and the
// result of NiIErrWarn is passed on, so that a check can be written as one return statement.
NIERR invalAt(int line, const char* fn, const char* what) {
    return NiIErrWarn(kFile, line, NIEINVAL, "%s: parameter invalid (%s)", fn, what);
}
/* Stamped with the caller's line: the check that failed. */
#define inval(fn, what) invalAt(__LINE__, fn, what)

// Turns a handle number into its table record. The callers here take nullptr as a handle that was
// refused, and leave at once with NIEINVAL or with the neutral value of their return type.
NITAB* checkAt(int line, NI_HDL hdl, const char* fn) {
    return NiICheckHdl(hdl, fn, kFile, line, true);
}
/* Stamped with the caller's line. */
#define check(hdl, fn) checkAt(__LINE__, hdl, fn)

// Refuses both kinds of listen handle for calls that work on a connection. It fills *rc only when
// it returns true; callers leave their rc uninitialised and must not read it after false. Listen
// records keep their sockets in lis, while the calls guarded here go on to use con or the
// connection functions.
bool refuseListenAt(int line, NITAB* h, const char* fn, NIERR* rc) {
    if (h->mType == NI_LISTEN) {
        *rc = invalAt(line, fn, "pHdl->mType == NI_LISTEN");
        return true;
    }
    if (h->mType == NI_RI_LISTEN) {
        *rc = invalAt(line, fn, "pHdl->mType == NI_RI_LISTEN");
        return true;
    }
    return false;
}
/* Stamped with the caller's line. */
#define refuseListen(...) refuseListenAt(__LINE__, __VA_ARGS__)

/* A connect that failed because one of the library's allocations failed
 * leaves errno ENOMEM behind its internal error. */
NIERR leaveNoMemory(NIERR rc) {
    // Both conditions are needed: NIEINTERN has other causes too, and a noted allocation failure
    // matters only if the connect ended with it. The note is cleared on each way out, so the next
    // connect does not inherit it.
    if (rc == NIEINTERN && NiINoMemoryNoted()) errno = ENOMEM;
    NiIClearNoMemory();
    return rc;
}

/* stamps: own checks */
NIERR clientHost(const char* fn, const char* host, const char* serv, unsigned proto, int raw, int timeout,
                 CTrcHandle* trc, NI_HDL* pHandle, int buffered = 0) {
    // The argument checks come before the first write to *pHandle. A refused call therefore leaves
    // the caller's variable as it was, while a connect that fails later leaves -1 in it.
    if (host == nullptr) return inval(fn, "pHostName == NULL");
    if (serv == nullptr) return inval(fn, "pServName == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    *pHandle = -1;
    NITAB* h = nullptr;
    // Drops a note left by an earlier call, so that leaveNoMemory judges this connect alone.
    NiIClearNoMemory();
    NIERR rc = NiBufIConnect(host, serv, nullptr, 0, proto, timeout, raw, buffered, trc, &h);
    // A buffered connect may still be under way. The caller then gets the handle together with
    // NIECONN_PENDING and has to keep both. For an unbuffered handle the same code counts as a
    // failure and *pHandle stays -1.
    if (rc == 0 || (buffered && rc == NIECONN_PENDING)) *pHandle = h->mHdl;
    return leaveNoMemory(rc);
}

/* stamps: own checks */
NIERR clientAddr(const char* fn, const NI_NODEADDR* addr, int servNo, unsigned proto, int raw, int timeout,
                 CTrcHandle* trc, NI_HDL* pHandle, int buffered = 0) {
    // Same order as in clientHost: the checks run first, then *pHandle is set to -1, then the
    // connect is made.
    if (addr == nullptr) return inval(fn, "pNodeAddr == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    /* A port is 16 bits: a larger number must not reach another port. */
    if (servNo < 0 || servNo > 0xFFFF) return inval(fn, "servNo < 0 || servNo > 0xFFFF");
    *pHandle = -1;
    NITAB* h = nullptr;
    NiIClearNoMemory();
    // Host and service name are null because the address and port take their place. The port is
    // given in host order and converted here, after the range check has made sure that the cast to
    // 16 bits loses nothing.
    NIERR rc = NiBufIConnect(nullptr, nullptr, addr, NiHtons((uint16_t)servNo), proto, timeout, raw, buffered, trc, &h);
    if (rc == 0 || (buffered && rc == NIECONN_PENDING)) *pHandle = h->mHdl;
    return leaveNoMemory(rc);
}

// Common end of the server constructors. It dereferences pServNo and pHandle without a check, so
// each caller must have tested them. *pServNo is in host order both ways: it is read as the wanted
// port and, after success, overwritten with the port NiIListen left in p. On failure it keeps the
// caller's value and *pHandle is -1.
NIERR server(const NI_NODEADDR* addr, uint16_t* pServNo, unsigned proto, NI_HDL* pHandle, int buffered = 0) {
    *pHandle = -1;
    // The listen call works on a local copy in network order, so a failed listen cannot leave a
    // swapped or half-set port with the caller.
    uint16_t p = NiHtons(*pServNo);
    NITAB* h = nullptr;
    NIERR rc = NiIListen(addr, &p, proto, buffered, 0, &h);
    if (rc != 0) return rc;
    *pHandle = h->mHdl;
    *pServNo = NiNtohs(p);
    return 0;
}
}  // namespace

extern "C" {

/* ---------------- constructors ---------------- */

NIERR NiHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle) {
    // The client constructors differ only in the constants they pass: protocol 0 where the caller
    // names none, raw 1 in the Raw forms, and a last argument of 1 in the Buf forms, which
    // otherwise defaults to 0.
    return clientHost("NiHandle", pHostName, pServName, 0, 0, timeout, nullptr, pHandle);
}
NIERR NiRawHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle) {
    return clientHost("NiRawHandle", pHostName, pServName, 0, 1, timeout, nullptr, pHandle);
}
NIERR NiHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout, NI_HDL* pHandle) {
    return clientHost("NiHandleForProto", pHostName, pServName, protocol, 0, timeout, nullptr, pHandle);
}
NIERR NiRawHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                          NI_HDL* pHandle) {
    return clientHost("NiRawHandleForProto", pHostName, pServName, protocol, 1, timeout, nullptr, pHandle);
}
NIERR NiHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle) {
    // The ForAddr forms take the port as an int, so that clientAddr can still see a number beyond
    // 16 bits and refuse it instead of receiving it already cut.
    return clientAddr("NiHandleForAddr", pNodeAddr, servNo, 0, 0, timeout, nullptr, pHandle);
}
NIERR NiRawHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle) {
    return clientAddr("NiRawHandleForAddr", pNodeAddr, servNo, 0, 1, timeout, nullptr, pHandle);
}

/* stamps: own checks */
static NIERR serverByName(const char* fn, const char* pServName, NI_HDL* pHandle, int buffered) {
    if (pServName == nullptr) return inval(fn, "pServName == NULL");
    // The limit counts the terminating zero: a name of NI_MAX_SERVNAME_LEN - 1 characters is the
    // longest one accepted.
    if (strlen(pServName) >= NI_MAX_SERVNAME_LEN) return inval(fn, "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    /* The checks have passed: no handle until the listen succeeds, also
     * when the service is unknown. */
    *pHandle = -1;
    uint16_t p = 0;
    // The service name is resolved before anything is opened; an unknown service ends here with
    // the lookup's own code.
    NIERR rc = NiIGetServNo(pServName, &p, 0, tf);
    if (rc != 0) return rc;
    // The lookup delivers network order, but server() expects host order and converts again.
    // Without this step the port would be swapped twice. The port that server() writes back ends
    // in this local and is dropped, as the caller asked by name.
    uint16_t host = NiNtohs(p);
    return server(nullptr, &host, 0, pHandle, buffered);
}

NIERR NiServerHandle(const char* pServName, NI_HDL* pHandle) {
    return serverByName("NiServerHandle", pServName, pHandle, 0);
}
NIERR NiBufServerHandle(const char* pServName, NI_HDL* pHandle) {
    return serverByName("NiBufServerHandle", pServName, pHandle, 1);
}
NIERR NiBufServerHandleForPort(uint16_t* pServNo, NI_HDL* pHandle) {
    static const char* const fn = "NiBufServerHandleForPort";
    // The pointers are tested here because server() reads *pServNo and writes *pHandle without
    // looking.
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    return server(nullptr, pServNo, 0, pHandle, 1);
}
NIERR NiBufServerHandleForAddr(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, NI_HDL* pHandle) {
    static const char* const fn = "NiBufServerHandleForAddr";
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    // A null pNodeAddr is not refused. It reaches the listen call in the same way as in the forms
    // that take no address.
    return server(pNodeAddr, pServNo, 0, pHandle, 1);
}

NIERR NiBufHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle) {
    return clientHost("NiBufHandle", pHostName, pServName, 0, 0, timeout, nullptr, pHandle, 1);
}
NIERR NiBufRawHandle(const char* pHostName, const char* pServName, int timeout, NI_HDL* pHandle) {
    return clientHost("NiBufRawHandle", pHostName, pServName, 0, 1, timeout, nullptr, pHandle, 1);
}
NIERR NiBufHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                          NI_HDL* pHandle) {
    return clientHost("NiBufHandleForProto", pHostName, pServName, protocol, 0, timeout, nullptr, pHandle, 1);
}
NIERR NiBufRawHandleForProto(const char* pHostName, const char* pServName, unsigned protocol, int timeout,
                             NI_HDL* pHandle) {
    return clientHost("NiBufRawHandleForProto", pHostName, pServName, protocol, 1, timeout, nullptr, pHandle, 1);
}
NIERR NiBufHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle) {
    return clientAddr("NiBufHandleForAddr", pNodeAddr, servNo, 0, 0, timeout, nullptr, pHandle, 1);
}
NIERR NiBufRawHandleForAddr(const NI_NODEADDR* pNodeAddr, int servNo, int timeout, NI_HDL* pHandle) {
    return clientAddr("NiBufRawHandleForAddr", pNodeAddr, servNo, 0, 1, timeout, nullptr, pHandle, 1);
}
// talkMode and buffered are compared with exact values. Whatever is not NI_RAW_IO means message
// mode, and a buffered value of 2 gives an unbuffered handle. NiServerHandleEx differs: there, a
// nonzero buffered value switches buffering on.
NIERR NiHandleEx(const char* pHostName, const char* pServName, unsigned protocol, unsigned char talkMode,
                 unsigned char buffered, int timeout, CTrcHandle* traceFile, NI_HDL* pHandle) {
    return clientHost("NiHandleEx", pHostName, pServName, protocol, talkMode == NI_RAW_IO, timeout, traceFile, pHandle,
                      buffered == 1);
}
NIERR NiHandleForAddrEx(const NI_NODEADDR* pNodeAddr, int servNo, unsigned protocol, unsigned char talkMode,
                        unsigned char buffered, int timeout, CTrcHandle* traceFile, NI_HDL* pHandle) {
    return clientAddr("NiHandleForAddrEx", pNodeAddr, servNo, protocol, talkMode == NI_RAW_IO, timeout, traceFile,
                      pHandle, buffered == 1);
}

NIERR NiServerHandleForPort(uint16_t* pServNo, NI_HDL* pHandle) {
    static const char* const fn = "NiServerHandleForPort";
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    return server(nullptr, pServNo, 0, pHandle);
}

NIERR NiServerHandleForAddr(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, NI_HDL* pHandle) {
    static const char* const fn = "NiServerHandleForAddr";
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    return server(pNodeAddr, pServNo, 0, pHandle);
}

NIERR NiServerHandleEx(const NI_NODEADDR* pNodeAddr, uint16_t* pServNo, unsigned protocol, int buffered,
                       NI_HDL* pHandle) {
    static const char* const fn = "NiServerHandleEx";
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    // Only the three lowest bits may be set, so 8 is refused, while 0 passes as no particular
    // family.
    if (protocol & ~7u)
        return inval(fn, "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0");
    // The local family is accepted only as an addition to another one: alone it is refused,
    // together with IPv4 it passes.
    if (protocol == NI_PROTO_FAM_LOCAL) return inval(fn, "protocol == NI_PROTO_FAM_LOCAL");
    // With the local family among the bits the caller must name the port. Local plus IPv4 with
    // port 0 is refused; the same bits with port 3200 go on to the listen call.
    if ((protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == 0)
        return inval(fn, "(protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS");
    // Reduced to 0 or 1, the two values the other server constructors pass.
    return server(pNodeAddr, pServNo, protocol, pHandle, buffered ? 1 : 0);
}

// Accepts on three kinds of handle, told apart in a fixed order: a pseudo listen handle, a
// buffered connection that is sent handles, and a real listen handle. *pOutHandle is not preset to
// -1 as in the constructors, so callers should go by the return code and not by the handle.
NIERR NiAcceptEx2(NI_HDL listenHdl, int timeout, CTrcHandle* traceFile, NI_HDL* pOutHandle, NI_NODEADDR* pPeerAddr,
                  uint16_t* pPeerPort) {
    static const char* const fn = "NiAcceptEx2";
    NITAB* l = check(listenHdl, fn);
    if (l == nullptr) return NIEINVAL;
    if (pOutHandle == nullptr) return inval(fn, "pOutHandle == NULL");
    // The pseudo listen accept gets the listen record alone. No handle and no peer are stored for
    // the caller; the return code is the whole answer.
    if (l->mType == NI_RI_LISTEN) return NiIRiSrvAccept(l);
    // The type is tested along with mpBuf so that a listen handle takes the normal accept below
    // whether or not it has a buffer extension.
    if (l->mType != NI_LISTEN && l->mpBuf != nullptr) {
        /* A buffered local connection hands over handles of another process. */
        NIERR rc = NiBufGetSentHdl(listenHdl, timeout, pOutHandle);
        if (rc != 0) return rc;
        // The received handle came over a local connection, so the peer is reported as the local
        // address with port 0.
        if (pPeerAddr != nullptr) *pPeerAddr = NI_ADDR_LOCAL_INIT;
        if (pPeerPort != nullptr) *pPeerPort = 0;
        return 0;
    }
    // What is left here is a connection or other handle without a buffer extension, which has
    // nothing to accept.
    if (l->mType != NI_LISTEN)
        return inval(fn, "pListenHdl->mType != NI_LISTEN && pListenHdl->mType != NI_RI_LISTEN");
    NITAB* h = nullptr;
    NIERR rc = NiIAccept(l, timeout, traceFile, &h);
    if (rc != 0) return rc;
    *pOutHandle = h->mHdl;
    // Peer address and port are optional and are copied from the record the accept has filled. The
    // record keeps the port in network order, the caller gets host order.
    if (pPeerAddr != nullptr) *pPeerAddr = h->con.mPeerAddr;
    if (pPeerPort != nullptr) *pPeerPort = NiNtohs(h->con.mPeerPort);
    return 0;
}

NIERR NiAcceptEx(NI_HDL listenHdl, int timeout, NI_HDL* pOutHandle, NI_NODEADDR* pPeerAddr, uint16_t* pPeerPort) {
    return NiAcceptEx2(listenHdl, timeout, nullptr, pOutHandle, pPeerAddr, pPeerPort);
}

/* ---------------- read, write, peek, check ---------------- */

/* stamps: own checks */
static NIERR readCall(const char* fn, NI_HDL hdl, unsigned char* pBuffer, int bufferLen, int timeout,
                      unsigned int* pRead, int mode) {
    // Shared body of NiRead and NiRawRead. The mode decides whether the data is treated as
    // messages, and with it whether the buffer extension takes part.
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // A null buffer is allowed together with length 0.
    if (pBuffer == nullptr && bufferLen != 0) return inval(fn, "pBuffer == NULL && bufferLen != 0");
    if (bufferLen < 0) return inval(fn, "bufferLen < 0");
    if (pRead == nullptr) return inval(fn, "pRead == NULL");
    if (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_LISTEN");
    uint32_t n = 0;
    // A message read on a handle with a buffer extension belongs to that layer entirely. A raw
    // read goes past it to the socket even if the extension exists.
    if (mode == NI_MESG_IO && NiBufIFuncs(h) != nullptr) {
        NIERR rc = NiBufIFuncs(h)->read(h, (NIBUF_HDL*)h->mpBuf, pBuffer, (uint32_t)bufferLen, timeout, &n);
        *pRead = n;
        return rc;
    }
    // The count is stored for the caller before the result is looked at, so it is also set when
    // the read fails part of the way.
    NIERR rc = NiIRead(h, pBuffer, (uint32_t)bufferLen, timeout, mode, &n);
    *pRead = n;
    // Raw data is not interpreted, and after a failed read there is no message to inspect.
    if (rc != 0 || mode == NI_RAW_IO) return rc;
    // The message is inspected in the caller's buffer, and the step may change its length, which
    // is why *pRead is written a second time.
    NIERR code = 0;
    rc = NiBufIProcMsg(h, pBuffer, &n, timeout, &code, nullptr);
    *pRead = n;
    // NIEOPCODE is internal and is not passed on. The caller sees the code the message carried or,
    // when that is 0, NIEPING. A read can thus return nonzero although the connection is in order.
    if (rc == NIEOPCODE) return code != 0 ? code : NIEPING;
    return rc;
}

NIERR NiRead(NI_HDL hdl, unsigned char* pBuffer, int bufferLen, int timeout, unsigned int* pRead) {
    return readCall("NiRead", hdl, pBuffer, bufferLen, timeout, pRead, NI_MESG_IO);
}

NIERR NiRawRead(NI_HDL hdl, unsigned char* pBuffer, int bufferLen, int timeout, unsigned int* pRead) {
    return readCall("NiRawRead", hdl, pBuffer, bufferLen, timeout, pRead, NI_RAW_IO);
}

NIERR NiWrite(NI_HDL hdl, const char* pData, int dataLen, int timeout, unsigned int* pWritten) {
    static const char* const fn = "NiWrite";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pData == nullptr && dataLen != 0) return inval(fn, "pData == NULL && dataLen != 0");
    if (dataLen < 0) return inval(fn, "dataLen < 0");
    // The buffered write comes before the test of pWritten: on a buffered handle the count is
    // optional, on other handles a null pWritten is refused.
    if (NiBufIFuncs(h) != nullptr) {
        uint32_t w = 0;
        NIERR brc = NiBufIFuncs(h)->write(h, (NIBUF_HDL*)h->mpBuf, (const unsigned char*)pData, (uint32_t)dataLen,
                                          timeout, &w);
        if (pWritten != nullptr) *pWritten = w;
        return brc;
    }
    if (pWritten == nullptr) return inval(fn, "pWritten == NULL");
    if (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_LISTEN");
    uint32_t n = 0;
    // As in the read path, the count is stored whatever the result, so a caller can tell after a
    // timeout how much has been taken.
    NIERR rc = NiIWrite(h, (const unsigned char*)pData, (uint32_t)dataLen, timeout, NI_MESG_IO, &n);
    *pWritten = n;
    return rc;
}

NIERR NiRawWrite(NI_HDL hdl, const char* pData, int dataLen, int timeout, unsigned int* pWritten) {
    static const char* const fn = "NiRawWrite";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // An empty raw write is refused, whereas NiWrite accepts dataLen 0 and passes it on.
    if (pData == nullptr || dataLen == 0) return inval(fn, "pData == NULL");
    if (dataLen < 0) return inval(fn, "dataLen < 0");
    if (pWritten == nullptr) return inval(fn, "pWritten == NULL");
    if (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_LISTEN");
    uint32_t n = 0;
    NIERR rc = NiIWrite(h, (const unsigned char*)pData, (uint32_t)dataLen, timeout, NI_RAW_IO, &n);
    *pWritten = n;
    return rc;
}

// Asks the other side for its version: sends a version request, then waits for the answer with an
// ordinary NiRead. The timeout applies to the send and to the read separately, so a call may take
// about twice as long. Data already waiting on the handle would be read in place of the answer.
NIERR NiGetPeerVersion(NI_HDL hdl, int timeout, int* pPeerVersion) {
    static const char* const fn = "NiGetPeerVersion";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pPeerVersion == nullptr) return inval(fn, "pPeerVersion == NULL");
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    // Raised before the request goes out, so that it is already set when the answer comes in. The
    // error paths below lower it again, except for the read timeout.
    h->mVersionReq = 1;
    rc = NiBufISendMsg(h, timeout, NI_OPCODE_VERSION_REQ, nullptr, 0);
    if (rc != 0) {
        // errno is saved first, because the calls that follow may change it before it is traced.
        int err = errno;
        h->mVersionReq = 0;
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiBufISendMsg failed for hdl %d (rc=%d; %d)\n", fn, hdl, rc,
                  err);
        // A send that timed out is turned into NIEINTERN. NIETIMEOUT from this call therefore has
        // one meaning: the request was sent and the answer has not come yet.
        if (rc == NIETIMEOUT) {
            NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: send timed out for hdl %d (%dms)", fn, hdl, timeout);
            return NIEINTERN;
        }
        return rc == NIETOO_BIG ? NIEINTERN : rc;
    }
    // Much larger than the one byte expected, so that an unexpected message is read and then
    // reported by its length.
    unsigned char buffer[1024];
    unsigned int got = 0;
    rc = NiRead(hdl, buffer, (int)sizeof buffer, timeout, &got);
    // mVersionReq stays set here: the request is out and its answer may still arrive.
    if (rc == NIETIMEOUT) {
        // A handle with its own trace switched on logs at level 1; for the others the message goes
        // to a higher level.
        NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 3, "%s: hdl %d read timed out (%dms)\n", fn, hdl, timeout);
        return NIETIMEOUT;
    }
    if (rc != 0) {
        h->mVersionReq = 0;
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiRead failed for hdl %d (rc=%d)\n", fn, hdl, rc);
        // Just these three codes are passed on, since they tell the caller something about the
        // connection or the handle. Others, such as NIEPING when a different message arrived
        // first, become NIEINTERN.
        if (rc == NIECONN_BROKEN || rc == NIECONN_REFUSED || rc == NIEINVAL) return rc;
        return NIEINTERN;
    }
    // The answer is exactly one byte, so the version lies between 0 and 255. An empty message is
    // refused here too, which keeps buffer[0] from being read unset.
    if (got != 1) {
        h->mVersionReq = 0;
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: wrong data length received (%d; hdl %d)", fn, (int)got,
                  hdl);
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: wrong data length received (%d; hdl %d)\n", fn, (int)got, hdl);
        return NIEINTERN;
    }
    *pPeerVersion = buffer[0];
    NiITrc(NiIHdlTrc(h), h->mTrace ? 1 : 2, "%s: hdl %d peer version %d\n", fn, hdl, *pPeerVersion);
    return 0;
}

// Waits until the handle is ready for reading or writing. The handle type is sorted out first,
// then direct decides who answers: 0 asks the buffer extension if there is one, another value asks
// the socket itself.
NIERR NiPeekEx(NI_HDL hdl, int mode, unsigned char direct, int timeout) {
    static const char* const fn = "NiPeekEx";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (mode != NI_READ && mode != NI_WRITE) return inval(fn, "mode != NI_READ && mode != NI_WRITE");
    // For a listen handle, ready to read means that a connection is waiting. NIEINVAL from the
    // inner call becomes NIEINTERN, because the caller's own arguments have already passed.
    if (h->mType == NI_LISTEN) {
        if (mode == NI_READ) {
            NIERR rc = NiIPeekListen(h, timeout, nullptr);
            return rc == NIEINVAL ? NIEINTERN : rc;
        }
        // A listen handle never becomes writable. The answer is the one for not ready, NIETIMEOUT,
        // given at once without waiting, so a caller that loops on timeouts would spin here.
        NiITrcErr(tf, kFile, __LINE__, "%s: invalid call for listen hdl %d\n", fn, hdl);
        return NIETIMEOUT;
    }
    if (h->mType == NI_RI_LISTEN) {
        if (mode == NI_READ) return NiIRiSrvPeek(h);
        NiITrcErr(tf, kFile, __LINE__, "%s: invalid call for pseudo listen hdl %d\n", fn, hdl);
        return NIETIMEOUT;
    }
    // The extension has to be asked because it stands between caller and socket, and the socket
    // alone does not show what it holds. The length it reports is not used.
    if (direct == 0 && NiBufIFuncs(h) != nullptr) {
        uint32_t len = 0;
        return NiBufIFuncs(h)->peek(h, (NIBUF_HDL*)h->mpBuf, timeout, &len, mode == NI_READ);
    }
    return NiIPeek(h, mode == NI_READ ? SI_PEEK_RD : SI_CONSTS.peekWr, timeout);
}

// The plain forms pass direct 0 and respect the buffer extension; the Sock forms pass 1 and look
// at the socket only. On a handle without an extension both give the same answer.
NIERR NiReadPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 0, timeout); }
NIERR NiWritePeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 0, timeout); }
NIERR NiSockReadPeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_READ, 1, timeout); }
NIERR NiSockWritePeek(NI_HDL hdl, int timeout) { return NiPeekEx(hdl, NI_WRITE, 1, timeout); }

NIERR NiCheckEx(NI_HDL hdl, int timeout, unsigned char ping, unsigned int* pSent) {
    static const char* const fn = "NiCheckEx";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    // Set before the check runs, and only for a ping value of exactly 1; the value itself is
    // passed on unchanged. Parameter 51 in setHdlParam sets the same field.
    if (ping == 1) h->mCheckStatus = 1;
    return NiICheck(h, timeout, ping, pSent);
}

NIERR NiCheck2(NI_HDL hdl, int timeout, int* pFailCount) {
    static const char* const fn = "NiCheck2";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pFailCount == nullptr) return inval(fn, "pFailCount == NULL");
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    return NiICheck2(h, timeout, pFailCount);
}

NIERR NiCheck2Cancel(NI_HDL hdl) {
    static const char* const fn = "NiCheck2Cancel";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    return NiICheck2Cancel(h);
}

// Returns -1 for an invalid or listening handle, so that 0 can mean that nothing is pending. rc is
// there because refuseListen needs a place for its code; it is not used. NiWritePending works
// alike, with 0 as the direction.
int NiReadPending(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiReadPending");
    NIERR rc;
    if (h == nullptr || refuseListen(h, "NiReadPending", &rc)) return -1;
    return (int)NiIPendingLen(h, 1, 0);
}

int NiWritePending(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiWritePending");
    NIERR rc;
    if (h == nullptr || refuseListen(h, "NiWritePending", &rc)) return -1;
    return (int)NiIPendingLen(h, 0, 0);
}

NIERR NiShutdownHandle(NI_HDL hdl, unsigned int howto) {
    static const char* const fn = "NiShutdownHandle";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // Compared with the three known values one by one, so a combination or an unknown number does
    // not reach the shutdown.
    if (howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR)
        return inval(fn, "howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR");
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    return NiIShutdownHandle(h, (int)howto);
}

// Gives out the descriptor behind a handle, which stays the property of the handle. *pSocketNo is
// -1 from the pointer check on until a valid descriptor has been found.
NIERR NiHdlToSock(NI_HDL hdl, int* pSocketNo) {
    static const char* const fn = "NiHdlToSock";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pSocketNo == nullptr) return inval(fn, "pSocketNo == NULL");
    *pSocketNo = -1;
    if (h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_RI_LISTEN");
    // A connect still under way is checked first, with NI_BLOCK as the timeout, so this call can
    // wait. If the check fails, no descriptor is given out; NIESERV_USED is reported as
    // NIECONN_REFUSED.
    if (h->mType == NI_CONN_WAIT) {
        NIERR rc = NiICheckPendConnection(h, NI_BLOCK, 1);
        if (rc != 0) return rc == NIESERV_USED ? NIECONN_REFUSED : rc;
    }
    // A listen handle can hold an IP socket and a local one, but there is room for one number: the
    // IP socket wins, and the local one is returned only when there is no IP socket.
    if (h->mType == NI_LISTEN) {
        if (h->lis.mIPSocket.descriptor != NI_INVALID_SOCK)
            *pSocketNo = h->lis.mIPSocket.descriptor;
        else if (h->lis.mUDSocket.descriptor != NI_INVALID_SOCK)
            *pSocketNo = h->lis.mUDSocket.descriptor;
        else
            return inval(fn, "pHdl->lis.mIPSocket.socketNo == NI_INVALID_SOCK && pHdl->lis.mUDSocket.socketNo == NI_INVALID_SOCK");
        return 0;
    }
    if (h->con.mSocket.descriptor == NI_INVALID_SOCK) return inval(fn, "pHdl->con.mSocket.socketNo == NI_INVALID_SOCK");
    *pSocketNo = h->con.mSocket.descriptor;
    return 0;
}

NIERR NiHdlToSocket(NI_HDL hdl, int* pSocketNo) { return NiHdlToSock(hdl, pSocketNo); }

void NiWait(int milliSec) {
    static const char* const fn = "NiWait";
    if (milliSec < 0) {
        inval(fn, "milliSec < 0");
        return;
    }
    NiITrc(tf, 2, "%s: sleep (%dms) ...\n", fn, milliSec);
    // A select without sets has nothing to wait for but its timeout, which makes it a sleep.
    // NIETIMEOUT is therefore the expected result, and another code means that the wait did not
    // run its course.
    NIERR rc = NiISelect(nullptr, nullptr, milliSec, nullptr);
    if (rc != NIETIMEOUT) NiITrcErr(tf, kFile, __LINE__, "%s: NiISelect failed (rc=%d;to=%dms)\n", fn, rc, milliSec);
}

// Makes sure an error record exists for rc without covering a better one. An existing record is
// kept when it already describes the failure; otherwise a new one is written. rc is returned
// unchanged in each case, so the call can stand in a return statement.
NIERR NiErrSet(NIERR rc) {
    if (ErrIsSet()) {
        if (rc == NIEVTL_FAILURE || rc == NIEROUT_VTL_FAILURE) {
            /* The secure network layer has described the failure: keep its
             * texts, only the code and the component become ours. */
            if (ErrReplace(ERR_FLD_RC, (int)rc) == ERR_OK &&
                ErrReplace(ERR_FLD_COMPONENT, NI_COMPNAME_STR) == ERR_OK)
                return rc;
        } else {
            /* A record made under another location text belongs to someone
             * else; an NI record for the same code already says it all. */
            if (strcmp(ErrGetFld(ERR_FLD_LOCATION), ErrGetExtraText()) != 0) return rc;
            const char* code = ErrGetFld(ERR_FLD_RC);
            // The empty test matters because strtol gives 0 for an empty text, which would match
            // an rc of 0. With a code field of "-5" and rc -5 under our component name, the record
            // stays as it is.
            if (strcmp(ErrGetFld(ERR_FLD_COMPONENT), NI_COMPNAME_STR) == 0 && code[0] != 0 &&
                strtol(code, nullptr, 10) == (long)rc)
                return rc;
        }
    }
    NiISetErr(nullptr, 0, rc, nullptr, "%s", "NiErrSet");
    return rc;
}

/* ---------------- accessors ---------------- */

NIERR NiCloseHandle(NI_HDL hdl) {
    static const char* const fn = "NiCloseHandle";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // Both datagram types are refused here and in NiCloseHandleKP; a handle of these types cannot
    // be closed through the public close calls.
    if (h->mType == NI_DG_UNCONNECTED) return inval(fn, "pHdl->mType == NI_DG_UNCONNECTED");
    if (h->mType == NI_DG_CONNECTED) return inval(fn, "pHdl->mType == NI_DG_CONNECTED");
    return NiICloseHandle(h, 1);
}

NIERR NiCloseHandleKP(NI_HDL hdl) {
    static const char* const fn = "NiCloseHandleKP";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (h->mType == NI_DG_UNCONNECTED) return inval(fn, "pHdl->mType == NI_DG_UNCONNECTED");
    if (h->mType == NI_DG_CONNECTED) return inval(fn, "pHdl->mType == NI_DG_CONNECTED");
    // The second argument is the one difference from NiCloseHandle, which passes 1. The checks of
    // the two functions should be kept the same.
    return NiICloseHandle(h, 0);
}

NIERR NiGetSiSocket(NI_HDL hdl, SI_SOCK* pSocket) {
    static const char* const fn = "NiGetSiSocket";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pSocket == nullptr) return inval(fn, "pSocket == NULL");
    // A pending connection is refused, not waited for as in NiHdlToSock.
    if (h->mType == NI_CONN_WAIT) return inval(fn, "pHdl->mType == NI_CONN_WAIT");
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    if (h->con.mSocket.descriptor == NI_INVALID_SOCK) return inval(fn, "pHdl->con.mSocket.socketNo == NI_INVALID_SOCK");
    *pSocket = h->con.mSocket;
    return 0;
}

NIERR NiHdlGetStatus(NI_HDL hdl) {
    static const char* const fn = "NiHdlGetStatus";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    return NiIHdlGetStatus(h);
}

NIERR NiHdlSetBlockmode(NI_HDL hdl, unsigned char blocking) {
    NITAB* h = check(hdl, "NiHdlSetBlockmode");
    if (h == nullptr) return NIEINVAL;
    // Listen handles are let through on purpose of the check order: there is no refuseListen here,
    // so their blocking mode can be set too. The flag is reduced to 0 or 1.
    return NiIBlockMode(h, blocking ? 1 : 0, 1);
}

NIERR NiSetSingleRead(NI_HDL hdl, unsigned char flag) {
    static const char* const fn = "NiSetSingleRead";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    NIERR rc;
    if (refuseListen(h, fn, &rc)) return rc;
    // Stored as given, not reduced to 0 or 1, and NiGetSingleRead returns the same number. Setting
    // parameter 50 through setHdlParam also ends here.
    h->mSingleRead = flag;
    NiITrc(NiIHdlTrc(h), 2, "%s: switch %s SINGLE READ MODE for hdl %d/sock %d\n", "NiSetSingleRead",
           flag ? "on" : "off", hdl, h->con.mSocket.descriptor);
    return 0;
}

NIERR NiHdlGetName(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, char* pText, int textLen) {
    static const char* const fn = "NiHdlGetName";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    *pServNo = 0;
    uint16_t p = 0;
    NIERR rc = 0;
    // A listen handle may have two sockets, and the outputs are split between them: the text comes
    // from the local socket, the address from the IP socket.
    if (h->mType == NI_LISTEN) {
        // Emptied first, so that the caller has a valid string even when there is no local socket
        // to describe.
        if (pText != nullptr && textLen > 0) pText[0] = 0;
        if (pText != nullptr && h->lis.mUDSocket.descriptor != NI_INVALID_SOCK) {
            rc = NiIGetSockName(h, &h->lis.mUDSocket, nullptr, &p, pText, textLen, 1);
            if (rc != 0) return rc;
        }
        // Both queries share p. The IP query runs second, so its port is the one reported when
        // both sockets exist. If neither pText nor pNodeAddr is given, no socket is asked and the
        // port is 0.
        if (pNodeAddr != nullptr && h->lis.mIPSocket.descriptor != NI_INVALID_SOCK) {
            rc = NiIGetSockName(h, &h->lis.mIPSocket, pNodeAddr, &p, nullptr, 0, 1);
            if (rc != 0) return rc;
        }
        *pServNo = NiNtohs(p);
        return 0;
    }
    rc = NiIGetSockName(h, &h->con.mSocket, pNodeAddr, &p, pText, textLen, 1);
    if (rc == 0) *pServNo = NiNtohs(p);
    return rc;
}

NIERR NiHdlGetPeer(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo, char* pText, int textLen) {
    static const char* const fn = "NiHdlGetPeer";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    NIERR rc;
    // Cleared only after the listen types have been refused, so a refused call does not touch the
    // caller's port.
    if (refuseListen(h, fn, &rc)) return rc;
    *pServNo = 0;
    uint16_t p = 0;
    // Asks the socket for its peer. NiHdlGetSavedPeer answers the same question from the record
    // without touching the socket.
    rc = NiIGetPeerName(h, &h->con.mSocket, pNodeAddr, &p, pText, textLen, 1);
    if (rc == 0) *pServNo = NiNtohs(p);
    return rc;
}

NIERR NiHdlDump(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiHdlDump");
    if (h == nullptr) return NIEINVAL;
    return NiIHdlDump(h, nullptr, 0);
}

NIERR NiHdlDump2(NI_HDL hdl, char* pBuffer, int bufferLen) {
    static const char* const fn = "NiHdlDump2";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    // A null buffer has to be refused here, because it is what NiHdlDump passes to the same inner
    // function to ask for a dump without one.
    if (pBuffer == nullptr) return inval(fn, "pBuffer == NULL");
    return NiIHdlDump(h, pBuffer, bufferLen);
}

void NiHdlDumpAll(void) { NiIWalkNitab(NiIHdlDump3, nullptr); }

void NiHdlTraceAllOff(void) {
    // One callback serves both directions. The wanted trace value reaches it through the pointer,
    // 0 here and 1 in NiHdlTraceAllOn.
    uint8_t v = 0;
    NiIWalkNitab(NiIHdlResetTrace, &v);
}

void NiHdlTraceAllOn(void) {
    uint8_t v = 1;
    NiIWalkNitab(NiIHdlResetTrace, &v);
}

// The low three bits of a handle are not part of the table index: handles 40 to 47 would all
// belong to index 5. The handle is checked first, so an outdated number gives -1 and not the index
// of a reused entry.
int NiGetHdlTblIdx(NI_HDL hdl) { return check(hdl, "NiGetHdlTblIdx") != nullptr ? hdl >> 3 : -1; }

int64_t NiHdlGetStartTime(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiHdlGetStartTime");
    return h != nullptr ? h->mStartTime : 0;
}

// Returns the type number of the record unchanged, or 0 for a handle that was refused.
int NiHdlGetConStat(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiHdlGetConStat");
    return h != nullptr ? h->mType : 0;
}

// Handle check and listen refusal in one step for the accessors below. The line is handed through,
// so that a message names the accessor and not this helper. After nullptr the accessors return 0,
// which is also a valid count; the value alone does not show an error.
static NITAB* conCheckAt(int line, NI_HDL hdl, const char* fn) {
    NITAB* h = checkAt(line, hdl, fn);
    NIERR rc;
    if (h == nullptr || refuseListenAt(line, h, fn, &rc)) return nullptr;
    return h;
}
/* Stamped with the caller's line. */
#define conCheck(...) conCheckAt(__LINE__, __VA_ARGS__)

uint32_t NiHdlGetInMsgs(NI_HDL hdl) {
    NITAB* h = conCheck(hdl, "NiHdlGetInMsgs");
    return h != nullptr ? h->mInMsgs : 0;
}
uint32_t NiHdlGetOutMsgs(NI_HDL hdl) {
    NITAB* h = conCheck(hdl, "NiHdlGetOutMsgs");
    return h != nullptr ? h->mOutMsgs : 0;
}
uint64_t NiHdlGetInOctets(NI_HDL hdl) {
    NITAB* h = conCheck(hdl, "NiHdlGetInOctets");
    return h != nullptr ? h->mInOctets : 0;
}
uint64_t NiHdlGetOutOctets(NI_HDL hdl) {
    NITAB* h = conCheck(hdl, "NiHdlGetOutOctets");
    return h != nullptr ? h->mOutOctets : 0;
}
int NiGetSingleRead(NI_HDL hdl) {
    NITAB* h = conCheck(hdl, "NiGetSingleRead");
    return h != nullptr ? h->mSingleRead : 0;
}
int NiHdlGetTrace(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiHdlGetTrace");
    return h != nullptr ? h->mTrace : 0;
}
NIERR NiHdlSetTrace(NI_HDL hdl, unsigned char on) {
    NITAB* h = check(hdl, "NiHdlSetTrace");
    if (h == nullptr) return NIEINVAL;
    // Stored as given. Pass 1 to switch the trace on: some places test for nonzero, but
    // setHdlParam compares with 1.
    h->mTrace = on;
    return 0;
}
int NiHdlGetBlockmode(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiHdlGetBlockmode");
    return h != nullptr ? h->mBlockMode : 0;
}

NIERR NiHdlGetSavedPeer(NI_HDL hdl, NI_NODEADDR* pNodeAddr, uint16_t* pServNo) {
    static const char* const fn = "NiHdlGetSavedPeer";
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (pNodeAddr == nullptr) return inval(fn, "pNodeAddr == NULL");
    if (pServNo == nullptr) return inval(fn, "pServNo == NULL");
    NIERR rc;
    // Listen handles are refused because the saved peer is kept in the connection part of the
    // record.
    if (refuseListen(h, fn, &rc)) return rc;
    *pNodeAddr = h->con.mPeerAddr;
    *pServNo = NiNtohs(h->con.mPeerPort);
    return 0;
}

// The reverse of NiHdlToSock, by a linear search through the handle table. The first entry that
// uses the descriptor wins.
NIERR NiSockToHdl(int socketNo, NI_HDL* pHandle) {
    static const char* const fn = "NiSockToHdl";
    // Refused before the search, so that a negative number cannot match a record whose descriptor
    // field holds no open socket.
    if (socketNo < 0) return inval(fn, "socketNo < 0");
    if (pHandle == nullptr) return inval(fn, "pHandle == NULL");
    *pHandle = -1;
    // Before the table exists nitab is null; the loop is then skipped and the descriptor counts as
    // not found.
    for (int i = 0; nitab != nullptr && i < ni_max_hdls; ++i) {
        NITAB* h = &nitab[i];
        // Entries whose type has none of the upper four bits set are passed over, and so are
        // pseudo listen handles, for which NiHdlToSock has no descriptor either.
        if ((h->mType & 0xF0) == 0 || h->mType == NI_RI_LISTEN) continue;
        // The type decides which part of the record may be read. For a listen handle either of its
        // two sockets counts as a match.
        bool mine = h->mType == NI_LISTEN
                        ? (h->lis.mIPSocket.descriptor == socketNo || h->lis.mUDSocket.descriptor == socketNo)
                        : h->con.mSocket.descriptor == socketNo;
        if (mine) {
            *pHandle = h->mHdl;
            return 0;
        }
    }
    return NiIErrTrc(kFile, __LINE__, NIEINVAL, "%s: sock %d not found", fn, socketNo);
}


// Packs the int into the typed record that NiSetParamEx expects. The type follows from the
// parameter number, so a new parameter needs a case here and, if it is to be readable, one in
// NiGetParam.
NIERR NiSetParam(int param, int value) {
    static const char* const fn = "NiSetParam";
    NI_PARAM_DATA p;
    memset(&p, 0, sizeof p);
    p.param = (uint8_t)param;
    // The switch looks at the full int and not at the byte already stored, so a number that fits
    // only in its low byte ends in the default branch.
    switch (param) {
    case NIP_PORTRANGE: case NIP_CONNLOCAL: case NIP_TRACE_ALL:
        // The value is cut to the width of its type without a message. For the one-byte parameters
        // 256 arrives as 0, and for the port limits 65536 does too, so callers must keep to the
        // range.
        p.datatype = NI_DT_BOOL;
        p.value.bool_val = (uint8_t)value;
        break;
    case NIP_MAXPORT: case NIP_MINPORT:
        p.datatype = NI_DT_USHORT;
        p.value.ushort_val = (uint16_t)value;
        break;
    case NIP_HBUF_CMD:
        p.datatype = NI_DT_RAW;
        p.value.raw_val = (uint8_t)value;
        break;
    case NIP_HSBUF_INDEX: case NIP_FRAGTEST: case NIP_QTEST:
        p.datatype = NI_DT_UINT;
        p.value.uint_val = (uint32_t)value;
        break;
    default:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: param %d unknown", fn, param);
        NiITrcErr(tf, kFile, __LINE__, "%s: param %d unknown\n", fn, param);
        return NIEINVAL;
    }
    return NiSetParamEx(&p);
}

// Reads a parameter as an int, with -1 for failure. The switch serves to refuse unknown numbers
// and to note how wide the value is. NIP_NI_VERSION is accepted here but not by NiSetParam.
int NiGetParam(unsigned int param) {
    static const char* const fn = "NiGetParam";
    int width;
    switch (param) {
    case NIP_PORTRANGE: case NIP_HBUF_CMD: case NIP_CONNLOCAL: case NIP_TRACE_ALL: width = 1; break;
    case NIP_MAXPORT: case NIP_MINPORT: width = 2; break;
    case NIP_HSBUF_INDEX: case NIP_NI_VERSION: case NIP_FRAGTEST: case NIP_QTEST: width = 4; break;
    default:
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: param %d unknown", fn, (int)param);
        return -1;
    }
    NI_PARAM_DATA p;
    memset(&p, 0, sizeof p);
    p.param = (uint8_t)param;
    NIERR rc = NiGetParamEx(&p);
    if (rc != 0) {
        NiITrcErr(tf, kFile, __LINE__, "%s: NiGetParamEx failed (rc=%d;param=%d)\n", fn, rc, (int)param);
        return -1;
    }
    // The width picks the member to read. Booleans are read through raw_val like the other
    // one-byte values.
    return width == 1 ? p.value.raw_val : width == 2 ? p.value.ushort_val : (int)p.value.uint_val;
}

// Tells which protocol families a handle serves, as a set of bits; 0 stands for unknown or failed.
// A listen handle can have several bits, a connection has one at most.
unsigned NiGetHdlProto(NI_HDL hdl) {
    NITAB* h = check(hdl, "NiGetHdlProto");
    if (h == nullptr) return 0;
    if (h->mType == NI_LISTEN) {
        // The bit for the local socket is collected first and added to whatever the IP socket
        // yields.
        unsigned bits = h->lis.mUDSocket.descriptor != NI_INVALID_SOCK ? NI_PROTO_FAM_LOCAL : 0;
        if (h->lis.mIPSocket.descriptor == NI_INVALID_SOCK) return bits;
        // The family numbers are those of Linux: 1 is local, 2 is IPv4 and 10 is IPv6. From here
        // on the socket is taken as IPv6, which may serve IPv4 as well, so the address it is bound
        // to has to decide.
        if (h->lis.mIPSocket.family == 2) return bits | NI_PROTO_FAM_IPv4;
        NI_NODEADDR a;
        uint16_t p = 0;
        NIERR rc = NiIGetSockName(h, &h->lis.mIPSocket, &a, &p, nullptr, 0, 1);
        if (rc != 0) {
            NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: NiIGetSockName for hdl %d failed (rc=%d)\n", "NiGetHdlProto",
                      hdl, rc);
            // Without the bound address the set would be incomplete, so the local bit is given up
            // too.
            return 0;
        }
        static const unsigned char zero[16] = {0};
        // The order of the tests matters. A nonzero byte among the first eight rules out a mapped
        // address and the wildcard. A mapped address serves IPv4 only. Sixteen zero bytes are the
        // wildcard and count for both families. What remains, such as fifteen zero bytes and a
        // final 1, is plain IPv6.
        if (memcmp(a.addr, zero, 8) != 0) return bits | NI_PROTO_FAM_IPv6;
        if (NiIsIPv4Mapped(&a)) return bits | NI_PROTO_FAM_IPv4;
        if (memcmp(a.addr, zero, 16) == 0) return bits | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
        return bits | NI_PROTO_FAM_IPv6;
    }
    switch (h->con.mSocket.family) {
    case 1: return NI_PROTO_FAM_LOCAL;
    case 2: return NI_PROTO_FAM_IPv4;
    // An IPv6 socket that talks to a mapped address carries IPv4 traffic and is reported as IPv4.
    case 10: return NiIsIPv4Mapped(&h->con.mPeerAddr) ? NI_PROTO_FAM_IPv4 : NI_PROTO_FAM_IPv6;
    default: return 0;
    }
}

// Finds out by trial how many sockets can be open at once, up to count. It holds them all open
// together before closing them, so for a moment other code may find no descriptor free. The result
// holds for the moment of the call and does not include sockets already open.
int NiGetMaxSockets(int count) {
    static const char* const fn = "NiGetMaxSockets";
    if (count <= 0) return 0;
    SI_SOCK* socks = (SI_SOCK*)calloc((size_t)count, sizeof(SI_SOCK));
    if (socks == nullptr) {
        unsigned long bytes = (unsigned long)count * sizeof(SI_SOCK);
        NiISetErr(kFile, __LINE__, NIEINTERN, nullptr, "%s: malloc failed for %lu bytes", fn, bytes);
        NiITrc(tf, 1, "%s: malloc failed for %lu bytes (%d)\n", fn, bytes, count);
        return -1;
    }
    int n = 0;
    while (n < count && SiSocketIPv4(SI_SOCK_STREAM, &socks[n]) == SI_OK) ++n;
    // Just the n sockets that were opened are closed. If the 61st of 100 attempts fails, n is 60
    // and entries 0 to 59 are closed; the failed entry is left alone.
    for (int i = 0; i < n; ++i) SiClose(&socks[i]);
    free(socks);
    return n;
}

}  // extern "C"

/* The record forms under the name of the member the caller called: the int
 * forms report as themselves, not as the record form they use. */
/* stamps: own checks */
static NIERR getHdlParam(const char* fn, NI_HDL hdl, NI_PARAM_DATA* p) {
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (p == nullptr) return inval(fn, "pParamData == NULL");
    if (h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_RI_LISTEN");
    if (NiBufIFuncs(h) != nullptr) {
        NIERR brc = NiBufIFuncs(h)->getParam(h, (NIBUF_HDL*)h->mpBuf, p);
        // A result of 1 means that the extension does not know the parameter, so the general ones
        // below are tried. Other results, 0 included, are final.
        if (brc != 1) return brc;
    }
    if (p->param == 50) {
        p->datatype = NI_DT_BOOL;
        // A listen handle has no single read mode, so it reports 0 instead of an error.
        p->value.raw_val = h->mType == NI_LISTEN ? 0 : h->mSingleRead;
        return 0;
    }
    NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, p->param, hdl);
    NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid param %d for hdl %d\n", fn, p->param, hdl);
    return NIEINVAL;
}

/* stamps: own checks */
static NIERR setHdlParam(const char* fn, NI_HDL hdl, NI_PARAM_DATA* p) {
    NITAB* h = check(hdl, fn);
    if (h == nullptr) return NIEINVAL;
    if (p == nullptr) return inval(fn, "pParamData == NULL");
    if (h->mType == NI_RI_LISTEN) return inval(fn, "pHdl->mType == NI_RI_LISTEN");
    // The extension is asked first, as in getHdlParam, and 1 again means that it leaves the
    // parameter to the code below.
    if (NiBufIFuncs(h) != nullptr) {
        NIERR brc = NiBufIFuncs(h)->setParam(h, (NIBUF_HDL*)h->mpBuf, p);
        if (brc != 1) return brc;
    }
    // Datatype and value of the record are not looked at: naming this parameter is enough to set
    // the flag.
    if (p->param == 51) {
        h->mCheckStatus = 1;
        return 0;
    }
    // Buffering can be switched on here but not off, since only NI_BUFSTAT_ON is accepted.
    // Datatype and value are tested before the handle type, and the extension is created last,
    // when nothing is left to refuse.
    if (p->param == NIHP_BUFSTAT) {
        if (p->datatype != NI_DT_RAW) return inval(fn, "pParamData->datatype != NI_DT_RAW");
        if (p->value.raw_val != NI_BUFSTAT_ON) return inval(fn, "pParamData->value.raw_val != NI_BUFSTAT_ON");
        /* A listen handle has no stream of its own to buffer. */
        if (h->mType == NI_LISTEN) return inval(fn, "pHdl->mType == NI_LISTEN");
        NiITrcWarn(NiIHdlTrc(h), kFile, __LINE__, "%s: call may cause problems with select sets (hdl %d)\n", fn, hdl);
        /* A failure to create the extension is reported, not hidden. */
        NIERR rc = NiBufIHdlInit(h);
        if (rc != 0) return rc;
        NiITrc(NiIHdlTrc(h), h->mTrace == 1 ? 1 : 2, "%s: hdl %d, bufstat %d\n", fn, hdl, p->value.raw_val);
        return 0;
    }
    if (p->param == 50) {
        if (p->datatype != NI_DT_BOOL) return inval(fn, "pParamData->datatype != NI_DT_BOOL");
        // NiSetSingleRead checks the handle once more and also refuses a listen handle, so that
        // case needs no test here.
        return NiSetSingleRead(hdl, p->value.raw_val);
    }
    NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, p->param, hdl);
    NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid param %d for hdl %d\n", fn, p->param, hdl);
    return NIEINVAL;
}

extern "C" {

NIERR NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA* p) {
    return getHdlParam("NiGetHdlParamEx", hdl, p);
}

NIERR NiSetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA* p) {
    return setHdlParam("NiSetHdlParamEx", hdl, p);
}

NIERR NiGetHdlParam(NI_HDL hdl, int param, int* pValue) {
    static const char* const fn = "NiGetHdlParam";
    if (pValue == nullptr) return inval(fn, "pValue == NULL");
    /* The record holds the number in a byte: a number beyond it is no
     * parameter, not the one its low byte names. */
    if (param < 0 || param > 0xFF) {
        // The handle is still checked first, so that a bad handle is reported as such and not as a
        // bad parameter.
        NITAB* h = check(hdl, fn);
        if (h == nullptr) return NIEINVAL;
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, param, hdl);
        NiITrcErr(NiIHdlTrc(h), kFile, __LINE__, "%s: invalid param %d for hdl %d\n", fn, param, hdl);
        return NIEINVAL;
    }
    NI_PARAM_DATA p;
    memset(&p, 0, sizeof p);
    p.param = (uint8_t)param;
    NIERR rc = getHdlParam(fn, hdl, &p);
    if (rc != 0) return rc;
    // Each number is read from the member that fits its type: 50 is a single byte, 64 and 65 are
    // full unsigned values. Reading the wrong member would give a wrong number without an error.
    if (param == 50) {
        *pValue = p.value.raw_val;
        return 0;
    }
    if (param == 64 || param == 65) {
        *pValue = (int)p.value.uint_val;
        return 0;
    }
    /* The other parameters are read through NiGetHdlParamEx only. */
    NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, param, hdl);
    return NIEINVAL;
}

NIERR NiSetHdlParam(NI_HDL hdl, int param, int* pValue) {
    static const char* const fn = "NiSetHdlParam";
    if (pValue == nullptr) return inval(fn, "pValue == NULL");
    NI_PARAM_DATA p;
    memset(&p, 0, sizeof p);
    p.param = (uint8_t)param;
    // The tests use the full int. 316 has the low byte 60 but matches no branch, so the byte
    // already stored in the record does no harm. 50 and 51 are not accepted here; they are set
    // through NiSetHdlParamEx.
    if (param == 60 || param == 61 || param == 62) {
        p.datatype = NI_DT_RAW;
        p.value.raw_val = (uint8_t)*pValue;
    } else if (param == 63) {
        // Here the pointer itself is the value, not the int behind it. What pValue points to must
        // stay valid at least until the call returns.
        p.datatype = 8;
        p.value.voidptr_val = (void*)pValue;
    } else if (param == 64 || param == 65 || param == 66) {
        // 64 and 65 can also be read back through NiGetHdlParam; 66 can only be set in this form.
        p.datatype = NI_DT_UINT;
        p.value.uint_val = (uint32_t)*pValue;
    } else {
        // An unknown number is refused before the handle has been looked at, so this error says
        // nothing about whether hdl is valid.
        NiISetErr(kFile, __LINE__, NIEINVAL, nullptr, "%s: invalid param %d for hdl %d", fn, param, hdl);
        return NIEINVAL;
    }
    return setHdlParam(fn, hdl, &p);
}

}  // extern "C"
