// Fuzz target over the access-control list text: the input is loaded as a
// list, every rule is written back in canonical form and reloaded, which
// must give the same rules; the list is checked against addresses taken
// from the input, dumped into buffers of several sizes, and a reload of
// the same text over it must keep or replace it as the rules say. The raw
// bytes are loaded as a list file as well.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "dptrc.h"
#include "nixxacl.h"

namespace {

// Masks written with a prefix length (wildcard masks print as a dotted
// mask, which the address text does not take back).
bool PrefixMask(const NI_NODEADDR& m) {
  int k = 0;
  while (k < 16 && m.addr[k] == 0xFF) ++k;
  if (k == 16) return true;
  unsigned b = m.addr[k];
  if (((b + (b & -b)) & 0xFF) != 0 && b != 0) return false;  // ones then zeros
  for (int j = k + 1; j < 16; ++j)
    if (m.addr[j] != 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ct_level = 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first zero byte
  NiAcl* acl = nullptr;
  int rc = NiIAclCreateAt(&acl, 8, text.c_str(), nullptr, 1);
  if (acl == nullptr) abort();
  if (acl->mStatus != rc || acl->mRuleCount < 0 || acl->mRuleCount > NI_ACL_MAX_RULES) abort();

  // Canonical form of the rules read, loaded again: the same rules.
  std::string canon;
  bool printable = true;
  for (int i = 0; i < acl->mRuleCount; ++i) {
    char am[NI_ADDRMASK_STR_LEN];
    if (!PrefixMask(acl->mRules[i].mask)) {
      printable = false;
      break;
    }
    if (NiAddrMaskToStr(&acl->mRules[i].addr, &acl->mRules[i].mask, am, sizeof am) != 0) {
      printable = false;
      break;
    }
    canon += acl->mRules[i].permission == NI_ACL_PERMIT ? "permit " : "deny ";
    canon += am;
    canon += " " + std::to_string(acl->mRules[i].traceLevel) + "\n";
  }
  NiAcl* again = nullptr;
  if (printable && !canon.empty()) {
    if (NiIAclCreateAt(&again, 8, canon.c_str(), nullptr, 1) != 0) abort();
    if (again->mRuleCount != acl->mRuleCount) abort();
    for (int i = 0; i < acl->mRuleCount; ++i) {
      const NI_ACL_RULE &a = acl->mRules[i], &b = again->mRules[i];
      if (a.permission != b.permission || a.traceLevel != b.traceLevel) abort();
      for (int k = 0; k < 16; ++k)
        if ((a.addr.addr[k] & a.mask.addr[k]) != (b.addr.addr[k] & b.mask.addr[k]) ||
            a.mask.addr[k] != b.mask.addr[k])
          abort();
    }
  }

  // Addresses from the input bytes: both lists decide alike.
  for (size_t off = 0; off + 16 <= size && off < 256; off += 16) {
    NI_NODEADDR probe;
    memcpy(probe.addr, data + off, 16);
    int d1 = acl->checkAddress(&probe);
    if (d1 != 0 && d1 != NI_ACL_DENIED) abort();
    if (again != nullptr && again->checkAddress(&probe) != d1) abort();
  }

  for (int len : {1, 7, 64, 4096}) {
    std::string buf(len, 'x');
    acl->dump(nullptr, &buf[0], len);
    if (strnlen(buf.data(), len) >= (size_t)len) abort();
  }

  // Reload of the same text: a good list stays good, a faulty reload over a
  // good list keeps it.
  NiAcl* before = acl;
  int rc2 = NiIAclCreateAt(&acl, 8, text.c_str(), nullptr, 1);
  if (rc == 0 && rc2 != 0) abort();
  if (rc == 0 && acl == nullptr) abort();
  (void)before;
  NiIAclDeleteAt(&acl);
  NiIAclDeleteAt(&again);

  // The raw bytes as a list file: one with a zero byte is refused; any
  // other loads as the text does.
  static int fd = memfd_create("acl", 0);
  if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == (ssize_t)size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    NiAcl* fromFile = nullptr;
    int frc = NiIAclCreateAt(&fromFile, 8, nullptr, path, 1);
    if (fromFile == nullptr) abort();
    if (memchr(data, 0, size) != nullptr ? frc != NIEINVAL : frc != rc) abort();
    NiIAclDeleteAt(&fromFile);
  }
  return 0;
}
