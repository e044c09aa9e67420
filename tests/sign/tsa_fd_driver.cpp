/* Driver for the descriptor check of the time-stamp exchange.
 *
 *   tsa_fd_driver KEY PWD TSAURL PROXY ROUNDS
 *
 * Signs a one-file manifest with a time stamp from TSAURL (PROXY "-": no
 * proxy) once to warm up, counts the open descriptors, signs ROUNDS more
 * times and counts again; then the same while the process holds the network
 * library itself, so that the exchange's own release does not shut it down
 * and close what the exchange left open. Prints "rc <code>" per round and
 * "fds <before> <after>" per phase; exits 0 when the counts are equal. */
#include "zormft.h"
#include "nitab.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

int countFds()
{
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  int n = 0;
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d))
    if (e->d_name[0] != '.')
      ++n;
  closedir(d);
  return n;
}

int signOnce(const char* key, const char* pwd, const char* url, const char* proxy)
{
  SMF_CTX* c = (SMF_CTX*)calloc(1, sizeof(SMF_CTX));
  if (c == nullptr)
    return -1;
  int rc = ManifestInit(c, ZORCRYPTO_LIB, "SHA256", "PKCS7-TSTAMP", "SHA256");
  if (rc == SMF_OK) {
    SMF_FILE f;
    const char name[] = "a.txt";
    rc = ManifestOpenFile(c, &f, name, strlen(name), 0);
    if (rc == SMF_OK)
      rc = ManifestUpdateFile(&f, "alpha\n", 6);
    if (rc == SMF_OK)
      rc = ManifestCloseFile(&f);
    if (rc == SMF_OK)
      rc = ManifestSign(c, key, pwd, url, proxy, nullptr, nullptr);
  }
  printf("rc %d %s\n", rc, rc == SMF_OK ? "" : ManifestGetErrorText(c));
  ManifestFreeContext(c);
  free(c);
  return rc;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 6) {
    fprintf(stderr, "usage: tsa_fd_driver KEY PWD TSAURL PROXY ROUNDS\n");
    return 2;
  }
  const char* proxy = strcmp(argv[4], "-") == 0 ? nullptr : argv[4];
  int rounds = atoi(argv[5]);
  if (rounds < 1 || rounds > 20)
    rounds = 1;
  signOnce(argv[1], argv[2], argv[3], proxy);
  bool same = true;
  for (int phase = 0; phase < 2; ++phase) {
    if (phase == 1 && NiInit() != 0) {
      fprintf(stderr, "NiInit failed\n");
      return 2;
    }
    int before = countFds();
    for (int i = 0; i < rounds; ++i)
      signOnce(argv[1], argv[2], argv[3], proxy);
    int after = countFds();
    printf("fds %d %d\n", before, after);
    same = same && before >= 0 && before == after;
  }
  NiExit();
  ManifestCleanup();
  return same ? 0 : 1;
}
