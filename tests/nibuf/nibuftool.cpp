// Test driver of buffered network-interface handles, one scenario per run,
// results printed as "key=value" lines:
//
//   route HOST SERV RAW BUF TIMEOUT TEXT
//       connect (HOST may be a route string), then send TEXT and read the
//       echo; prints the result code, the error record's text and detail
//       (the detail also after success)
//   loadserver PORTFILE CLIENTS MSGS SECONDS
//       buffered listen handle; echoes every message; checks the order of
//       each client's messages; ends when all clients have closed
//   loadclient PORT CLIENTS MSGS SECONDS
//       CLIENTS buffered handles, MSGS messages each, every echo checked
// Both load roles report descriptor and heap counts before and after.
// NIBUFTOOL_TRACE=<level> writes the process trace at that level to stderr.
#include <dirent.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "fdcount.h"
#include "errrec.h"
#include "nibuf.h"

namespace {

// Monotonic clock, so a change of the system time cannot move the deadlines computed from it.
double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// The texts come from the process error record, not from rc, so call this before anything else can
// replace the record.
void printErr(NIERR rc) {
  printf("rc=%s\n", NiErrName(rc));
  printf("errtext=%s\n", ErrGetFld(ERR_FLD_ERRTEXT));
  printf("detail=%s\n", ErrGetFld(ERR_FLD_DETAIL));
  printf("component=%s\n", ErrGetFld(ERR_FLD_COMPONENT));
}

// Returns 0 even when the connect or the exchange fails: the caller must judge by the printed
// lines. Only missing arguments give 2.
int route(int argc, char** argv) {
  if (argc < 8) return 2;
  const char* host = argv[2];
  const char* serv = argv[3];
  int raw = atoi(argv[4]), buf = atoi(argv[5]), timeout = atoi(argv[6]);
  const char* text = argv[7];
  NI_HDL h = -1;
  NIERR rc;
  if (buf)
    rc = raw ? NiBufRawHandle(host, serv, timeout, &h) : NiBufHandle(host, serv, timeout, &h);
  else
    rc = raw ? NiRawHandle(host, serv, timeout, &h) : NiHandle(host, serv, timeout, &h);
  if (rc != 0) {
    printErr(rc);
    printf("hdl=%d\n", h);
    return 0;
  }
  NI_PARAM_DATA p;
  // Only param is filled in, so the remaining fields must not carry stack garbage into the query.
  memset(&p, 0, sizeof p);
  p.param = NIHP_TALKMODE;
  // Reports only whether the talk-mode query succeeded; the value it returns is not looked at.
  printf("extension=%d\n", NiGetHdlParamEx(h, &p) == 0 ? 1 : 0);
  std::string echo;
  size_t want = strlen(text);
  if (!buf) {
    unsigned w = 0;
    rc = raw ? NiRawWrite(h, text, (int)want, 5000, &w) : NiWrite(h, text, (int)want, 5000, &w);
    unsigned char in[4096];
    // A stream may deliver the echo in pieces, so reads are appended until as many bytes are back
    // as were sent.
    while (rc == 0 && echo.size() < want) {
      unsigned got = 0;
      rc = raw ? NiRawRead(h, in, sizeof in, 5000, &got) : NiRead(h, in, sizeof in, 5000, &got);
      echo.append((const char*)in, got);
    }
  } else {
    NIBUF* b = nullptr;
    NiBufAlloc(&b, (int)want, "test");
    memcpy(b->data, text, want);
    b->len = (int)want;
    rc = NiBufSend(h, &b, 5000);
    // NiBufSend clears b when it takes the message; a pointer still set is ours to free.
    if (b != nullptr) NiBufFree(&b);
    double end = now() + 10;
    // Each receive waits one second at most, and its time-out merely starts another try until ten
    // seconds are over.
    while ((rc == 0 || rc == NIETIMEOUT) && echo.size() < want && now() < end) {
      NIBUF* in = nullptr;
      rc = NiBufReceive(h, &in, 1000);
      if (rc == 0) {
        echo.append((const char*)in->data, (size_t)in->len);
        NiBufFree(&in);
      }
    }
  }
  if (rc != 0) {
    printErr(rc);
  } else {
    // Whatever a successful exchange left in the error record.
    printf("rc=%s\n", NiErrName(0));
    printf("detail=%s\n", ErrGetFld(ERR_FLD_DETAIL));
  }
  printf("echo=%s\n", echo.c_str());
  NiCloseHandle(h);
  return 0;
}

// Big-endian, whatever the host order: 258 becomes 00 00 01 02.
void putU32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
uint32_t getU32(const unsigned char* p) {
  // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would
  // overflow when shifted by 24.
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int fdOf(NI_HDL h) {
  int s = -1;
  NiHdlToSock(h, &s);
  return s;
}

// Single-threaded echo loop: each round accepts waiting clients, polls their sockets, then
// receives and echoes without blocking. Failed checks are only counted in bad and do not change
// the return value.
int loadServer(int argc, char** argv) {
  if (argc < 6) return 2;
  int clients = atoi(argv[3]), msgs = atoi(argv[4]);
  double end = now() + atof(argv[5]);
  NiInit();
  // Both baselines are taken after NiInit, so what initialisation itself allocates or opens does
  // not look like a leak.
  int fd0 = openFds();
  uint64_t heap0 = NiBufIHeapUsed();
  uint16_t port = 0;
  NI_HDL lis = -1;
  NIERR rc = NiBufServerHandleForPort(&port, &lis);
  if (rc != 0) {
    printErr(rc);
    return 1;
  }
  FILE* f = fopen(argv[2], "w");
  fprintf(f, "%d\n", port);
  fclose(f);
  std::map<int, NI_HDL> byFd;       // socket -> handle
  std::map<NI_HDL, uint32_t> next;  // handle -> expected sequence
  std::map<uint32_t, uint32_t> seen;  // client id -> messages received
  long bad = 0, accepted = 0, closed = 0, received = 0;
  // byFd is empty before the first client arrives, hence the test on accepted as well.
  while (now() < end && (accepted < clients || !byFd.empty())) {
    std::vector<struct pollfd> fds;
    int lfd = -1;
    SI_SOCK ls;
    (void)ls;
    if (accepted < clients) {
      // The listen handle: accept whatever waits without blocking.
      for (int i = 0; i < 64 && accepted < clients; ++i) {
        NI_HDL c = -1;
        rc = NiAcceptEx(lis, 0, &c, nullptr, nullptr);
        if (rc != 0) break;
        int one = 100000;
        NiSetHdlParam(c, NIHP_MAX_QUEUE, &one);
        byFd[fdOf(c)] = c;
        // Entries in next outlive their handles, so a handle value used before must start again at
        // sequence 0.
        next[c] = 0;
        ++accepted;
      }
    }
    for (auto& kv : byFd) {
      short ev = POLLIN;
      // Ask for POLLOUT only while output is queued: an idle socket is nearly always writable, and
      // poll would return at once every round.
      if (NiWritePending(kv.second) > 0) ev |= POLLOUT;
      fds.push_back({kv.first, ev, 0});
    }
    (void)lfd;
    // The listen handle is not in the poll set, so the wait is kept to 5 ms while clients are
    // still to be accepted.
    int n = poll(fds.data(), fds.size(), accepted < clients ? 5 : 200);
    if (n <= 0) continue;
    // fds is a snapshot, so erasing from byFd inside this loop is harmless.
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      NI_HDL h = byFd[p.fd];
      if (p.revents & POLLOUT) NiPeekEx(h, NI_WRITE, 0, 0);
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // One poll event can stand for many messages, so receive until NIETIMEOUT; the cap keeps a
      // busy client from starving the others.
      for (int k = 0; k < 1000; ++k) {
        NIBUF* b = nullptr;
        rc = NiBufReceive(h, &b, 0);
        if (rc == NIETIMEOUT) break;
        if (rc != 0) {
          // The entry must go along with the handle, since a later accept may get the same
          // descriptor number.
          byFd.erase(p.fd);
          NiCloseHandle(h);
          ++closed;
          break;
        }
        ++received;
        if (b->len != 8) {
          ++bad;
        } else {
          uint32_t id = getU32(b->data), seq = getU32(b->data + 4);
          if (seq != next[h]) ++bad;
          // Resynchronises after a mismatch, so a gap counts once: expecting 5 and getting 7 adds
          // one to bad, and 8 is then in order.
          next[h] = seq + 1;
          seen[id]++;
        }
        // The received buffer itself goes back as the echo. If b is still set afterwards it was
        // not taken, which counts as bad.
        rc = NiBufSend(h, &b, 0);
        if (b != nullptr) {
          ++bad;
          NiBufFree(&b);
        }
      }
    }
  }
  // Only handles still open at the deadline are left here; they are closed before the final counts
  // so they do not show as leaks.
  for (auto& kv : byFd) NiCloseHandle(kv.second);
  NiCloseHandle(lis);
  long complete = 0;
  for (auto& kv : seen)
    if (kv.second == (uint32_t)msgs) ++complete;
  printf("accepted=%ld\nclosed=%ld\nreceived=%ld\nbad=%ld\ncomplete=%ld\n", accepted, closed, received, bad,
         complete);
  printf("fd_before=%d\nfd_after=%d\nheap_before=%llu\nheap_after=%llu\n", fd0, openFds(),
         (unsigned long long)heap0, (unsigned long long)NiBufIHeapUsed());
  return 0;
}

int loadClient(int argc, char** argv) {
  if (argc < 6) return 2;
  const char* port = argv[2];
  int clients = atoi(argv[3]), msgs = atoi(argv[4]);
  double end = now() + atof(argv[5]);
  NiInit();
  int fd0 = openFds();
  uint64_t heap0 = NiBufIHeapUsed();
  // -1 marks a client without a connection; the send and close loops skip it.
  std::vector<NI_HDL> h(clients, -1);
  std::vector<uint32_t> sent(clients, 0), echoed(clients, 0);
  std::map<int, int> byFd;
  long bad = 0, failed = 0;
  for (int i = 0; i < clients; ++i) {
    NIERR rc = NiBufHandle("127.0.0.1", port, 5000, &h[i]);
    if (rc != 0) {
      ++failed;
      continue;
    }
    int q = msgs + 1;
    NiSetHdlParam(h[i], NIHP_MAX_QUEUE, &q);
    byFd[fdOf(h[i])] = i;
  }
  long done = 0;
  while (now() < end && done < (long)byFd.size()) {
    // One message per client and round interleaves the load instead of finishing one client first.
    for (int i = 0; i < clients; ++i) {
      if (h[i] < 0 || sent[i] >= (uint32_t)msgs) continue;
      NIBUF* b = nullptr;
      NiBufAlloc(&b, 8, "load");
      putU32(b->data, (uint32_t)i);
      // Client 3's message 258 is sent as 00 00 00 03 00 00 01 02.
      putU32(b->data + 4, sent[i]);
      b->len = 8;
      NIERR rc = NiBufSend(h[i], &b, 0);
      if (b != nullptr) NiBufFree(&b);  // not taken: sent again later
      else ++sent[i];
      // A full queue or a time-out is normal for a send that does not wait, so neither counts as
      // bad.
      if (rc != 0 && rc != NIEQUE_FULL && rc != NIETIMEOUT) ++bad;
    }
    std::vector<struct pollfd> fds;
    for (auto& kv : byFd) {
      short ev = POLLIN;
      if (NiWritePending(h[kv.second]) > 0) ev |= POLLOUT;
      fds.push_back({kv.first, ev, 0});
    }
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      int i = byFd[p.fd];
      if (p.revents & POLLOUT) NiPeekEx(h[i], NI_WRITE, 0, 0);
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      for (int k = 0; k < 1000; ++k) {
        NIBUF* b = nullptr;
        NIERR rc = NiBufReceive(h[i], &b, 0);
        if (rc == NIETIMEOUT) break;
        if (rc != 0) {
          ++bad;
          break;
        }
        // Echoes must return in sending order, so the number received so far is also the next
        // expected sequence: the third echo must carry 2.
        if (b->len != 8 || getU32(b->data) != (uint32_t)i || getU32(b->data + 4) != echoed[i]) ++bad;
        ++echoed[i];
        // Equality, not >=, so that a client is counted as done only once.
        if (echoed[i] == (uint32_t)msgs) ++done;
        NiBufFree(&b);
      }
    }
  }
  long complete = 0;
  for (int i = 0; i < clients; ++i) {
    if (echoed[i] == (uint32_t)msgs) ++complete;
    if (h[i] >= 0) NiCloseHandle(h[i]);
  }
  printf("failed=%ld\nbad=%ld\ncomplete=%ld\n", failed, bad, complete);
  printf("fd_before=%d\nfd_after=%d\nheap_before=%llu\nheap_after=%llu\n", fd0, openFds(),
         (unsigned long long)heap0, (unsigned long long)NiBufIHeapUsed());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (const char* level = getenv("NIBUFTOOL_TRACE")) {
    // Tracing is set up before the scenario runs, so NiInit is traced too.
    tf = stderr;
    ct_level = atoi(level);
  }
  std::string m = argv[1];
  if (m == "route") return route(argc, argv);
  if (m == "loadserver") return loadServer(argc, argv);
  if (m == "loadclient") return loadClient(argc, argv);
  return 2;
}
