// Test helper: loads an access-control list file and prints the decision
// for every address read from standard input, one per line:
//   acltool ACLFILE DEFAULTDENY   ->  "load <rc>" then "permit"/"deny" lines
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nixxacl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: acltool ACLFILE DEFAULTDENY\n");
    return 2;
  }
  NiAcl* acl = nullptr;
  int rc = NiIAclCreateAt(&acl, 8, nullptr, argv[1], (uint8_t)atoi(argv[2]));
  printf("load %d\n", rc);
  char line[256];
  while (acl != nullptr && fgets(line, sizeof line, stdin) != nullptr) {
    line[strcspn(line, "\r\n")] = 0;
    NI_NODEADDR a;
    if (NiStrToAddr(&a, line) != 0) {
      printf("bad\n");
      continue;
    }
    printf("%s\n", acl->checkAddress(&a) == 0 ? "permit" : "deny");
  }
  NiIAclDeleteAt(&acl);
  return 0;
}
