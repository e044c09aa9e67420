/* Socket layer, internal: the trace writer shared by the socket calls, the
 * descriptor passing and the select sets, and the system address built
 * from an address-and-port form. */
#ifndef SIXXI_H
#define SIXXI_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/socket.h>

#include "sixx.h"

/* Writes one trace line at level; error lines carry the source file (its
 * base name without extension) and line as their location. */
void SiTrcV(const char* source, int line, int level, bool error, const char* fmt, va_list ap);

/* Trace line of the socket calls and descriptor passing; an error line is
 * stamped with the caller's source file and line (SiUxTrc). */
void SiUxTrcAt(const char* source, int line, int level, bool error, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
#define SiUxTrc(level, error, ...) SiUxTrcAt(__FILE__, __LINE__, level, error, __VA_ARGS__)

/* Size of the system address of a family; -1 for an unknown family. */
int SiIRawAddrLen(int family);

/* Checks that a caller's address buffer can take an address of the
 * record's family, before a call takes anything it would have to report
 * (a connection, received bytes). SI_OK, SI_EINTERN or SI_EINVAL_FAMI. */
int SiICheckAddrRoom(SI_SOCK* sock, const void* addr, int addrSize);

/* The sender of a receive call as address-and-port (SiConvSockAddr). A
 * length of 0 is what the system reports on a connected stream socket:
 * the bytes received stand, the caller's address is left empty (zeroed
 * within the family's size) and the port 0. */
int SiIRecvAddr(SI_SOCK* sock, const struct sockaddr_storage* ss, socklen_t len, void* addr, int addrSize,
                uint16_t* port);

/* Builds the system address of an address-and-port form for the record's
 * family. allowNull: the any-address / port 0 of an IP family (bind), and
 * no port where one is optional. SI_OK, or the error with lastError set. */
int SiIBuildAddr(SI_SOCK* sock, const void* addr, int addrLen, const uint16_t* port, bool allowNull,
                 struct sockaddr_storage* ss, socklen_t* ssLen);

#endif
