// Runs one trace scenario of the UTF-16 layer in a fresh process and prints
// every text that reaches the trace function between "<<<" and ">>>" lines,
// so that a test can compare the exact frames. Scenario names are listed in
// main(); other output lines start with "=".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "u16aux.h"
#include "vezovtrc.h"

namespace {

int Capture(const char* text, int length) {
  std::printf("<<<\n");
  std::fwrite(text, 1, static_cast<size_t>(length), stdout);
  std::printf("\n>>>\n");
  return 0;
}

std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }

void SetTrace() {
  u16SetTraceFunc(Capture);
  u16SetTrace(nullptr, 0);  // from 4 to 0: silent
  std::printf("=level %d\n", u16_trace_level);
  u16SetTrace(nullptr, 16);
  u16SetTrace(nullptr, 0);  // from 16 to 0: reported
  u16SetTrace(nullptr, 7);
  std::printf("=level %d\n", u16_trace_level);
  u16SetTrace(nullptr, 1);
  u16SetTrace(nullptr, 4);
  u16SetTrace(nullptr, 0);  // from 4 to 0 again: silent
  u16SetTraceFunc(nullptr);  // changes nothing
  u16SetTrace(nullptr, -1);  // from 0 to -1: reported with no name
  std::printf("=level %d\n", u16_trace_level);
}

void Reports() {
  u16SetTraceFunc(Capture);
  u16TraceArrayTooSmall("MAX_PATH_LN", "openU16", "cpath", "vezov1.cpp", 120);
  errno = 0;
  u16TraceOutOfMemory("strdupU16", "u16_str.cpp", 33);
  std::printf("=errno %d\n", errno);
  u16TraceInternalError("u16_prnt.cpp", 7);
  std::u16string rest = U("d %s and more");
  u16TraceFormatError(rest.c_str(), 'q', "u16_prnt.cpp", 9);
  std::u16string longRest(200, u'x');
  u16TraceFormatError(longRest.c_str(), '%', "u16_prnt.cpp", 10);
  u16TraceFileOp("/tmp/a.txt", 31, "fopenXXXXXXXXX", "vezov2.cpp", 11);
  std::string longPath = "/" + std::string(90, 'p') + "/tail.txt";
  u16TraceFileOp(longPath.c_str(), 3, "open", "vezov2.cpp", 12);
  std::string file61 = std::string(52, 'd') + "/abc.cpp";  // 60 characters
  u16TraceHeader("sixty", file61.c_str(), 1, 0);
  file61 = "/" + file61;  // 61 characters
  u16TraceHeader("sixty-one", file61.c_str(), 2, 1);
  std::string big(2000, 'T');
  u16TraceHeader(big.c_str(), "f.cpp", 3, 1);
  u16TraceHeader(big.c_str(), "f.cpp", 4, 0);
  u16TraceEndOfMessage();
}

void Level0() {
  u16SetTrace(Capture, 0);
  errno = 0;
  u16TraceOutOfMemory("strdupU16", "u16_str.cpp", 33);
  std::printf("=errno %d\n", errno);
  u16TraceArrayTooSmall("n", "f", "a", "x.cpp", 1);
  u16TraceInternalError("x.cpp", 2);
  u16TraceConvError(nullptr, "\xff", 5, "x.cpp", 3, "f");
  u16SetTrace(nullptr, 3);
  u16TraceFormatError(U("rest").c_str(), 'z', "x.cpp", 4);  // gate is above 3
  u16TraceFileOp("/p", 1, "open", "x.cpp", 5);  // no gate
}

void Align() {
  u16SetTraceFunc(Capture);
  // "Hi" as little-endian units at an odd address, at the very end of an
  // exact-size heap block: nothing past its terminator may be read.
  char* heap = static_cast<char*>(std::malloc(7));
  std::memcpy(heap + 1, "H\0i\0\0\0", 6);
  const ZOR_UTF16* odd = reinterpret_cast<const ZOR_UTF16*>(heap + 1);
  std::printf("=same %d\n", dbgAlignCheckStringU16(odd) == odd);
  std::free(heap);
  alignas(8) char buf[200];
  std::memset(buf, 0, sizeof buf);
  const ZOR_UTF16* even = reinterpret_cast<const ZOR_UTF16*>(buf + 2);
  std::printf("=same %d\n", dbgAlignCheckStringU16(even) == even);
  // A long one: only 80 bytes are shown.
  for (int i = 1; i < 197; ++i) buf[i] = static_cast<char>('a' + i % 26);
  buf[197] = buf[198] = 0;
  dbgAlignCheckStringU16(reinterpret_cast<const ZOR_UTF16*>(buf + 1));
}

void ConvErrors() {
  u16SetTraceFunc(Capture);
  struct Case {
    const char* src;
    size_t count;
    bool withDst;
  } cases[] = {
      {"ok \xc3\xa9 text", 100, true},        // valid: but where
      {"ab\xff" "cd", 100, true},              // bad lead byte
      {"ab\xc3(x", 100, true},                 // bad two-byte follow
      {"ab\xe2\x82", 100, true},               // zero third byte
      {"ab\xe2", 100, true},                   // zero after a three-byte lead
      {"\xe2\x82\xac\xe2(\x80", 100, true},    // bad three-byte sequence
      {"abc\xff", 2, true},                    // count reached first
      {"abc\xff", 0, true},                    // nothing decoded
      {"xy\xf0\x9f\x98\x80", 100, false},      // no destination: own buffer; valid four-byte form
      {"xy\xf0\x9f\x98\x80\xc0\xaf", 100, true},  // bad bytes after a four-byte form
      {"xy\xf0\x9f\x98\x80", 3, true},        // no room for both halves of the pair
      {"a\xf0\x9f(", 100, true},                // bad four-byte follow byte
      {"a\xf4\x90\x80\x80", 100, true},        // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::vector<ZOR_UTF16> dst(c.count + 1, 0x7777);
    u16TraceConvError(c.withDst ? dst.data() : nullptr, c.src, c.count, "vezov3.cpp", 44, "getcwdU16");
  }
  // No destination over a long valid prefix: the context holds the last 80 units.
  std::string lng;
  for (int i = 0; i < 300; ++i) lng += static_cast<char>('A' + i % 26);
  lng += "\x80";
  u16TraceConvError(nullptr, lng.c_str(), 7, "vezov3.cpp", 45, "a_function_name_longer_than_fifty_characters_is_cut_here");
}

// One report per line of standard input, each line the source in hex.
void ConvErrorsFromInput() {
  u16SetTraceFunc(Capture);
  char line[512];
  while (std::fgets(line, sizeof line, stdin)) {
    std::string src;
    for (size_t i = 0; line[i] && line[i + 1] && line[i] != '\n'; i += 2) {
      char pair[3] = {line[i], line[i + 1], 0};
      src += static_cast<char>(std::strtoul(pair, nullptr, 16));
    }
    std::vector<ZOR_UTF16> dst(101, 0x7777);
    u16TraceConvError(dst.data(), src.c_str(), 100, "vezov3.cpp", 46, "getcwdU16");
  }
}

void Hex() {
  u16SetTraceFunc(Capture);
  const ZOR_UTF16 units[] = {0x41, 0x1F, 0x20, 0x7F, 0x80, 0xFFFF, 0x7E, 0x30, 0x31, 0x32};
  u16TraceHexU16(units, 10);
  const char bytes[] = "!~ \x7f\x80" "ABCDEFGHIJKLMNOPQR";
  u16TraceHexBytes(bytes, 22);
  std::string s(100, 'z');
  u16TraceHexString(s.c_str());
  const char off[] = {2, '\xc3', '('};
  const ZOR_UTF16 prev[] = {'a', 'b', 'c'};
  u16TraceReadContext(off, prev, prev + 3);
}

void FileTail() {
  u16SetTraceFunc(Capture);
  FILE* f = tmpfile();
  for (int i = 0; i < 100; ++i) std::fputc('a' + i % 26, f);
  std::rewind(f);
  u16TraceFileTail(f);
  std::printf("=pos %ld\n", std::ftell(f));
  std::fclose(f);
}

void Cmdline(int argc, char** argv) {
  u16SetTraceFunc(Capture);
  // Everything after the scenario name is the command line.
  u16SetCmdline(argc - 2, argv + 2);
  u16TraceInternalError("c.cpp", 1);
  u16TraceInternalError("c.cpp", 2);  // no Cmdline line any more
  std::string big(300, 'n');
  std::printf("=saved %zu\n", std::strlen(u16SaveName(big.c_str())));
}

void Limits() {
  std::printf("=limits %d %d %d\n", no_fgetcU_errors_max, fgetcU_errors_interval, no_fgetcU_errors);
  u16SetFgetcErrorLimits(-1, 60);
  std::printf("=limits %d %d\n", no_fgetcU_errors_max, fgetcU_errors_interval);
  u16SetFgetcErrorLimits(5, -1);
  std::printf("=limits %d %d\n", no_fgetcU_errors_max, fgetcU_errors_interval);
}

void Widen() {
  ZOR_UTF16 d[8];
  for (auto& u : d) u = 0x7777;
  u16WidenN(d, "ab\xe9\0zz", 8);
  for (auto u : d) std::printf("=%04x\n", static_cast<unsigned>(u));
  for (auto& u : d) u = 0x7777;
  u16WidenN(d, "abcdef", 3);
  for (auto u : d) std::printf("=%04x\n", static_cast<unsigned>(u));
}

void Vezov() {
  std::printf("=level %d 7bit %d\n", vezov_trace_level, vezovIs7bitUnicode());
  std::fflush(stdout);
  vezov_set7bitUnicode();
  vezovInitTraceLevel();  // once only
  std::printf("=level %d 7bit %d\n", vezov_trace_level, vezovIs7bitUnicode());
}

void DefaultWriter() {
  u16TraceInternalError("d.cpp", 5);
  u16TraceEndOfMessage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string s = argv[1];
  if (s == "settrace") SetTrace();
  else if (s == "reports") Reports();
  else if (s == "level0") Level0();
  else if (s == "align") Align();
  else if (s == "converr") ConvErrors();
  else if (s == "converrin") ConvErrorsFromInput();
  else if (s == "hex") Hex();
  else if (s == "filetail") FileTail();
  else if (s == "cmdline") Cmdline(argc, argv);
  else if (s == "limits") Limits();
  else if (s == "widen") Widen();
  else if (s == "vezov") Vezov();
  else if (s == "default") DefaultWriter();
  else return 2;
  return 0;
}
