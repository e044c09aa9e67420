// zcs: compress or decompress a file with the Cs library, in chosen input
// and output piece sizes (used by the tests and the benchmarks).
//
//   zcs -c [-m lzh|lzc] [-l level] [-s] [-i insize] [-o outsize] infile outfile
//   zcs -d [-i insize] [-o outsize] infile outfile
//
// Exit codes: 0 done, 1 usage, 2 file error, 3 library error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include "cslib.h"

namespace {

void Usage() {
  std::fputs(
      "usage: zcs -c [-m lzh|lzc] [-l level] [-s] [-i insize] [-o outsize] infile outfile\n"
      "       zcs -d [-i insize] [-o outsize] infile outfile\n",
      stderr);
}

int LibError(const char* what, int rc) {
  std::fprintf(stderr, "zcs: %s: error %d (%s: %s)\n", what, rc, CsReturnCodeName(rc),
               CsReturnCodeText(rc));
  return 3;
}

// Reads errno, so it must be called straight after the failing call, before anything else can
// change it.
int FileError(const char* what, const char* path) {
  std::fprintf(stderr, "zcs: %s '%s': %s\n", what, path, std::strerror(errno));
  return 2;
}

// Closes whichever files are still open when main returns. A caller that closes one itself must
// set the pointer to null, as main does with out, or it would be closed twice.
struct Files {
  FILE* in = nullptr;
  FILE* out = nullptr;
  ~Files() {
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
};

// Accepts only a complete decimal number within lo..hi, so "12k" fails on the leftover "k". On
// failure *v keeps its old value.
bool ParseSize(const char* s, long lo, long hi, long* v) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  long x = std::strtol(s, &end, 10);
  if (errno || !end || *end || x < lo || x > hi) return false;
  *v = x;
  return true;
}

// Reads up to n bytes (fewer only at the end of the file).
size_t ReadSome(FILE* f, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    size_t k = std::fread(buf + got, 1, n - got, f);
    if (k == 0) break;
    got += k;
  }
  return got;
}

int Compress(Files& f, const char* inpath, const char* outpath, int option, long isize,
             long osize) {
  struct stat sb;
  if (fstat(fileno(f.in), &sb) != 0) return FileError("cannot read", inpath);
  // The library takes the total length as an int, so a bigger size would not survive the cast
  // below.
  if (sb.st_size > 0x7FFFFFFF) {
    std::fprintf(stderr, "zcs: '%s' is larger than a stream can hold\n", inpath);
    return 2;
  }
  const int total = static_cast<int>(sb.st_size);
  CsHandle h;
  int rc = CsGetHandle(&h);
  if (rc != 0) return LibError("no handle", rc);
  // the starting call needs room for the 8 header bytes
  const long first_osize = osize < CS_HEAD_SIZE ? CS_HEAD_SIZE : osize;
  std::vector<unsigned char> ibuf(static_cast<size_t>(isize)), obuf(static_cast<size_t>(first_osize));
  size_t have = ReadSome(f.in, ibuf.data(), ibuf.size());
  size_t pos = 0;
  long long fed = static_cast<long long>(have);
  // opt is nonzero for the first call only. It starts the stream and also selects first_osize,
  // after which the output size the user asked for applies, even if it is 1.
  int opt = option | CS_O_NEW_STREAM;
  for (;;) {
    int rd = 0, wr = 0;
    rc = CsRCompress(h, total, ibuf.data() + pos, static_cast<int>(have - pos), obuf.data(),
                     static_cast<int>(opt ? first_osize : osize), opt, &rd, &wr);
    opt = 0;
    if (rc < 0) {
      CsFreeHandle(h);
      return LibError("compress", rc);
    }
    if (wr > 0 && std::fwrite(obuf.data(), 1, static_cast<size_t>(wr), f.out) != static_cast<size_t>(wr))
      return FileError("cannot write", outpath);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
    // Refill only when the piece is used up and file data remains. With 100000 bytes and isize
    // 65536 the reads are 65536 and 34464; after that fed equals total, and the loop goes on
    // calling with no input until the library reports the end of the stream.
    if (pos == have && fed < total) {
      have = ReadSome(f.in, ibuf.data(), ibuf.size());
      pos = 0;
      fed += static_cast<long long>(have);
      // total was already handed to the library at the start, so a file that now ends early cannot
      // make up the promised length.
      if (have == 0) {
        std::fprintf(stderr, "zcs: '%s' shrank while being read\n", inpath);
        CsFreeHandle(h);
        return 2;
      }
    }
  }
  CsFreeHandle(h);
  return 0;
}

int Decompress(Files& f, const char* inpath, const char* outpath, long isize, long osize) {
  CsHandle h;
  int rc = CsGetHandle(&h);
  if (rc != 0) return LibError("no handle", rc);
  // The first piece must hold the whole header, whatever isize says. Later reads use isize, which
  // never exceeds this buffer.
  size_t first = isize < CS_HEAD_SIZE ? CS_HEAD_SIZE : static_cast<size_t>(isize);
  std::vector<unsigned char> ibuf(first), obuf(static_cast<size_t>(osize));
  size_t have = ReadSome(f.in, ibuf.data(), first);
  if (have < CS_HEAD_SIZE) {
    std::fprintf(stderr, "zcs: '%s' is too short for a stream header\n", inpath);
    CsFreeHandle(h);
    return 2;
  }
  size_t pos = 0;
  int opt = CS_O_NEW_STREAM;
  for (;;) {
    int rd = 0, wr = 0;
    rc = CsRDecompress(h, ibuf.data() + pos, static_cast<int>(have - pos), obuf.data(),
                       static_cast<int>(osize), opt, &rd, &wr);
    opt = 0;
    if (rc < 0) {
      CsFreeHandle(h);
      return LibError("decompress", rc);
    }
    // Output is written before the end check because the call that ends the stream may also
    // deliver bytes.
    if (wr > 0 && std::fwrite(obuf.data(), 1, static_cast<size_t>(wr), f.out) != static_cast<size_t>(wr))
      return FileError("cannot write", outpath);
    pos += static_cast<size_t>(rd);
    if (rc == CS_END_OF_STREAM) break;
    // A full output buffer means more output may be pending, so the call is repeated even with no
    // input left. Reading here instead could hit the end of the file and wrongly report a
    // truncated stream.
    if (pos == have && rc != CS_END_OUTBUFFER) {
      have = ReadSome(f.in, ibuf.data(), static_cast<size_t>(isize));
      pos = 0;
      if (have == 0) {
        std::fprintf(stderr, "zcs: '%s' ends inside the stream\n", inpath);
        CsFreeHandle(h);
        return 3;
      }
    }
  }
  CsFreeHandle(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int mode = 0;
  int option = CS_O_LZH;
  long level = 2, isize = 65536, osize = 65536;
  int i = 1;
  // A lone "-" ends the options and counts as a file name.
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
    std::string a = argv[i];
    if (a == "-c" || a == "-d") {
      mode = a[1];
    } else if (a == "-s") {
      option |= CS_O_SEGCRC;
    } else if ((a == "-m" || a == "-l" || a == "-i" || a == "-o") && i + 1 < argc) {
      const char* v = argv[++i];
      bool ok = true;
      if (a == "-m") {
        if (std::strcmp(v, "lzh") == 0)
          option |= CS_O_LZH;
        else if (std::strcmp(v, "lzc") == 0)
          option &= ~CS_O_LZH;
        else
          ok = false;
      } else if (a == "-l") {
        ok = ParseSize(v, 1, 9, &level);
      } else {
        // The upper limit of 2^30 keeps both sizes within int for the casts in the library calls.
        ok = ParseSize(v, 1, 1L << 30, a == "-i" ? &isize : &osize);
      }
      if (!ok) {
        std::fprintf(stderr, "zcs: bad value '%s' for %s\n", v, a.c_str());
        return 1;
      }
    } else {
      Usage();
      return 1;
    }
  }
  if (mode == 0 || argc - i != 2) {
    Usage();
    return 1;
  }
  const char* inpath = argv[i];
  const char* outpath = argv[i + 1];
  Files f;
  // The input is opened first, so a missing input leaves an existing output file untouched; "wb"
  // would empty it.
  f.in = std::fopen(inpath, "rb");
  if (!f.in) return FileError("cannot open", inpath);
  f.out = std::fopen(outpath, "wb");
  if (!f.out) return FileError("cannot create", outpath);
  int rc;
  if (mode == 'c') {
    // The level is merged only after all options are parsed, since -m may follow -l. It is ignored
    // for lzc.
    if (option & CS_O_LZH) option |= CS_O_LEVEL(static_cast<int>(level));
    rc = Compress(f, inpath, outpath, option, isize, osize);
  } else {
    rc = Decompress(f, inpath, outpath, isize, osize);
  }
  // Small writes may still sit in the stdio buffer, so a full disk might show up only at this
  // flush.
  if (rc == 0 && std::fflush(f.out) != 0) rc = FileError("cannot write", outpath);
  // After any failure the partial output is closed and deleted, so a file left at outpath is not
  // mistaken for a complete result.
  if (rc != 0) {
    std::fclose(f.out);
    f.out = nullptr;
    std::remove(outpath);
  }
  return rc;
}
