// Test helper over the Cs file drivers for the Python suites.
//   lzc_filetool [-d flags] c|d <in> <out> [option [inchunk [outchunk]]]
//   lzc_filetool cmp <a> <b>
//   lzc_filetool crc <file> [piece]     CRC-32 through the accumulator
//   lzc_filetool d1 <in>                one decompress call over the whole file
// Prints "rc=<code> read=<n> written=<n>" (or "rc=" / "crc=") and exits 0
// when the driver reached the end of the stream (rc 1) or the files match.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cslib.h"

static int Usage() {
  fprintf(stderr, "usage: lzc_filetool [-d flags] c|d in out [option [inchunk [outchunk]]]\n"
                  "       lzc_filetool cmp a b | crc file [piece] | d1 in\n");
  return 2;
}

static int Crc(const char* path, int piece) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return 2;
  std::vector<ZOR_RAW> buf(piece > 0 ? piece : 4096);
  CsCrcAccumulator* acc = CsCrcNew(0);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
    // Adding with the segment limit must still cover every byte.
    size_t done = 0;
    while (done < n) done += (size_t)CsCrcAdd(acc, buf.data() + done, (int)(n - done), 1);
  }
  fclose(f);
  int total = acc->total;
  printf("crc=%08x total=%d\n", CsCrcFree(acc), total);
  return 0;
}

// The whole stream in one starting call with room for the whole output.
static int DecompressOnce(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return 2;
  std::vector<ZOR_RAW> in;
  int c;
  while ((c = getc(f)) != EOF) in.push_back((ZOR_RAW)c);
  fclose(f);
  int orglen = in.size() >= 8 ? CsGetOrigLen(in.data()) : 0;
  std::vector<ZOR_RAW> out(orglen > 0 ? orglen : 1);
  CsHandle h;
  if (CsGetHandle(&h) != 0) return 2;
  int rd = 0, wr = 0;
  int rc = CsRDecompress(h, in.data(), (int)in.size(), out.data(), (int)out.size(), 0x01, &rd, &wr);
  CsFreeHandle(h);
  printf("rc=%d read=%d written=%d\n", rc, rd, wr);
  return rc == CS_END_OF_STREAM ? 0 : 1;
}

int main(int argc, char** argv) {
  int a = 1;
  if (a + 1 < argc && strcmp(argv[a], "-d") == 0) {
    CsDebugFlags = atoi(argv[a + 1]);
    CsTraceFunction = CsDefaultTrace;
    a += 2;
  }
  if (argc - a < 2) return Usage();
  const char* cmd = argv[a];
  if (strcmp(cmd, "crc") == 0) return Crc(argv[a + 1], argc - a > 2 ? atoi(argv[a + 2]) : 0);
  if (strcmp(cmd, "d1") == 0) return DecompressOnce(argv[a + 1]);
  if (argc - a < 3) return Usage();
  if (strcmp(cmd, "cmp") == 0) {
    int rc = CsTestCompareFiles(argv[a + 1], argv[a + 2]);
    printf("rc=%d\n", rc);
    return rc == 0 ? 0 : 1;
  }
  CsTestParam p;
  memset(&p, 0, sizeof p);
  p.option = argc - a > 3 ? (int)strtol(argv[a + 3], nullptr, 0) : 0;
  p.in_chunk = argc - a > 4 ? atoi(argv[a + 4]) : 0;
  p.out_chunk = argc - a > 5 ? atoi(argv[a + 5]) : 0;
  int rc;
  if (strcmp(cmd, "c") == 0) {
    rc = CsTestCompressFile(argv[a + 1], argv[a + 2], &p);
  } else if (strcmp(cmd, "d") == 0) {
    rc = CsTestDecompressFile(argv[a + 1], argv[a + 2], &p);
  } else {
    return Usage();
  }
  printf("rc=%d read=%d written=%d\n", rc, p.bytes_read, p.bytes_written);
  return rc == CS_END_OF_STREAM ? 0 : 1;
}
