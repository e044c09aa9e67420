/* File test drivers: compress or decompress a whole file through the
 * streaming calls with chosen chunk sizes, and compare two files. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "cslib.h"

// A requested chunk size counts only when it is greater than this: 51 is used, 50 leaves the
// default of 8096.
#define CS_TEST_CHUNK_MIN 50
#define CS_TEST_CHUNK_DEFAULT 8096
#define CS_TEST_CMP_BUF 8192

namespace {

/* What both drivers hold open; released in every outcome. */
struct CsTestRun {
  FILE* in = nullptr;
  FILE* out = nullptr;
  // Negative means no handle is held; 0 and above is released by the destructor.
  CsHandle handle = -1;
  ZOR_RAW* inbuf = nullptr;
  ZOR_RAW* outbuf = nullptr;
  int in_chunk = CS_TEST_CHUNK_DEFAULT;
  int out_chunk = CS_TEST_CHUNK_DEFAULT;
  long long size = 0;
  // Runs on each return path of a driver, so the early returns need no cleanup of their own. A
  // half-opened run is fine too: free accepts null, and the handle and both files are tested
  // first.
  ~CsTestRun() {
    free(inbuf);
    free(outbuf);
    if (handle >= 0) CsFreeHandle(handle);
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
  }
};

/* Opens both files, claims a handle, sizes the input and the buffers. */
int CsTestOpen(CsTestRun& run, const char* inpath, const char* outpath, const CsTestParam* param) {
  if (inpath == nullptr || (run.in = fopen(inpath, "rb")) == nullptr) return CS_E_TEST_OPEN_IN;
  // Mode "wb+" creates or truncates the output before the input has been sized, so an empty input
  // still leaves an empty output file behind.
  if (outpath == nullptr || (run.out = fopen(outpath, "wb+")) == nullptr) return CS_E_TEST_OPEN_OUT;
  CsHandle h;
  if (CsGetHandle(&h) != 0) return CS_E_TEST_HANDLE;
  run.handle = h;
  if (fseek(run.in, 0, SEEK_END) != 0) return CS_E_TEST_READ;
  run.size = ftell(run.in);
  if (run.size < 0 || fseek(run.in, 0, SEEK_SET) != 0) return CS_E_TEST_READ;
  if (run.size == 0) return CS_E_TEST_EMPTY;
  if (param != nullptr) {
    if (param->in_chunk > CS_TEST_CHUNK_MIN) run.in_chunk = param->in_chunk;
    if (param->out_chunk > CS_TEST_CHUNK_MIN) run.out_chunk = param->out_chunk;
  }
  run.inbuf = static_cast<ZOR_RAW*>(malloc((size_t)run.in_chunk));
  run.outbuf = static_cast<ZOR_RAW*>(malloc((size_t)run.out_chunk));
  if (run.inbuf == nullptr || run.outbuf == nullptr) return CS_E_NO_MEMORY;
  return 0;
}

// One signature for both directions, so that a single loop can drive either; the decompress step
// ignores the total.
typedef int (*CsTestStep)(CsHandle handle, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                          int outsize, int* bytes_read, int* bytes_written);

int CsTestCompressStep(CsHandle handle, int total, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                       int outsize, int* bytes_read, int* bytes_written) {
  // Option 0 lacks CS_O_NEW_STREAM, so each step continues the stream that the driver's init call
  // began.
  return CsRCompress(handle, total, in, inlen, out, outsize, 0, bytes_read, bytes_written);
}

int CsTestDecompressStep(CsHandle handle, int, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                         int outsize, int* bytes_read, int* bytes_written) {
  return CsRDecompress(handle, in, inlen, out, outsize, 0, bytes_read, bytes_written);
}

/* The streaming loop shared by both drivers: a new input chunk after 3,
 * the unread rest after 2 (or 0); the output area goes to the file when
 * it is full and at the end. Returns the last result. */
int CsTestLoop(CsTestRun& run, CsTestStep step, int total, int last, CsTestParam* param) {
  long long written = 0, consumed = 0;
  int inlen = 0, inpos = 0, outfill = 0;
  // Both drivers pass CS_END_INBUFFER here, which makes the first pass read a chunk before it
  // calls the step.
  int rc = last;
  int idle = 0;
  clock_t t0 = clock();
  for (;;) {
    // Both conditions are needed: after a 2 the step may still hold output although its input is
    // used up, so it is called again without a new read. At end of file fread gives 0 and the step
    // runs with no input.
    if (inpos == inlen && rc == CS_END_INBUFFER) {
      inlen = (int)fread(run.inbuf, 1, (size_t)run.in_chunk, run.in);
      inpos = 0;
      if (ferror(run.in)) return CS_E_TEST_READ;
    }
    int rd = 0, wr = 0;
    int prev = rc;
    // The room is never 0, because a full buffer is written out and reset below. With a chunk of
    // 100 and 60 bytes filled, the step gets 40.
    rc = step(run.handle, total, run.inbuf + inpos, inlen - inpos, run.outbuf + outfill,
              run.out_chunk - outfill, &rd, &wr);
    if (rc < 0) break;
    inpos += rd;
    consumed += rd;
    outfill += wr;
    if (outfill == run.out_chunk || rc == CS_END_OF_STREAM) {
      if (fwrite(run.outbuf, 1, (size_t)outfill, run.out) != (size_t)outfill) return CS_E_TEST_WRITE;
      written += outfill;
      outfill = 0;
    }
    if (rc == CS_END_OF_STREAM) break;
    /* No input left in the file and nothing moving: the stream is short. */
    idle = (rd == 0 && wr == 0 && rc == prev) ? idle + 1 : 0;
    // Three idle calls in a row end the loop; the caller then gets the last non-negative code
    // instead of CS_END_OF_STREAM.
    if (idle > 2) break;
  }
  if (param != nullptr) {
    // The totals are kept as long long and capped here, since the result fields take an int.
    param->bytes_written = (int)(written > INT_MAX ? INT_MAX : written);
    param->bytes_read = (int)(consumed > INT_MAX ? INT_MAX : consumed);
    param->millis = (int)((clock() - t0) * 1000 / CLOCKS_PER_SEC);
  }
  return rc;
}

}  // namespace

extern "C" int CsTestCompressFile(const char* inpath, const char* outpath, CsTestParam* param) {
  CsTestRun run;
  int rc = CsTestOpen(run, inpath, outpath, param);
  if (rc) return rc;
  // The streaming calls take the original length as an int, so larger inputs are refused before
  // anything is written.
  if (run.size > INT_MAX) return CS_E_MEM_ORGLEN;
  int total = (int)run.size;
  CsOption option = CS_O_NEW_STREAM;
  // A negative option selects the preset 0x23; any other value gets the new-stream bit added, as
  // the init call must start a stream.
  if (param != nullptr) option = param->option < 0 ? 0x23 : (param->option | CS_O_NEW_STREAM);
  ZOR_RAW header[CS_HEAD_SIZE];
  rc = CsRInitCompress(run.handle, header, total, option);
  if (rc < 0) return rc;
  if (fwrite(header, 1, CS_HEAD_SIZE, run.out) != CS_HEAD_SIZE) return CS_E_TEST_WRITE;
  rc = CsTestLoop(run, CsTestCompressStep, total, CS_END_INBUFFER, param);
  // After these two codes the loop has returned without filling in the counts, so the header is
  // added only to fresh ones: 1000 bytes of body are reported as 1008.
  if (param != nullptr && rc != CS_E_TEST_WRITE && rc != CS_E_TEST_READ)
    param->bytes_written += CS_HEAD_SIZE;
  return rc;
}

extern "C" int CsTestDecompressFile(const char* inpath, const char* outpath, CsTestParam* param) {
  CsTestRun run;
  int rc = CsTestOpen(run, inpath, outpath, param);
  if (rc) return rc;
  ZOR_RAW header[CS_HEAD_SIZE];
  // This read also moves the file past the header, so the loop's first chunk starts at the stream
  // body. An input shorter than the header ends here.
  if (fread(header, 1, CS_HEAD_SIZE, run.in) != CS_HEAD_SIZE) return CS_E_TEST_READ;
  if (CsRInitDecompress(run.handle, header) != 0) return CS_E_TEST_READ;
  rc = CsTestLoop(run, CsTestDecompressStep, 0, CS_END_INBUFFER, param);
  if (param != nullptr && rc != CS_E_TEST_WRITE && rc != CS_E_TEST_READ)
    param->bytes_read += CS_HEAD_SIZE;
  return rc;
}

extern "C" int CsTestCompareFiles(const char* path1, const char* path2) {
  FILE* f1 = path1 != nullptr ? fopen(path1, "rb") : nullptr;
  if (f1 == nullptr) return CS_E_TEST_OPEN_IN;
  FILE* f2 = path2 != nullptr ? fopen(path2, "rb") : nullptr;
  if (f2 == nullptr) {
    fclose(f1);
    return CS_E_TEST_OPEN_OUT;
  }
  // Buffering has to be set before the first read from the stream.
  setvbuf(f1, nullptr, _IOFBF, CS_TEST_CMP_BUF);
  setvbuf(f2, nullptr, _IOFBF, CS_TEST_CMP_BUF);
  int rc = 0;
  for (;;) {
    int a = getc(f1);
    int b = getc(f2);
    // EOF differs from every byte value, so a length difference shows up here as well: files of 3
    // and 5 equal bytes part at the fourth read.
    if (a != b) {
      rc = CS_E_TEST_DIFFER;
      break;
    }
    if (a == EOF) break;
  }
  fclose(f1);
  fclose(f2);
  return rc;
}
