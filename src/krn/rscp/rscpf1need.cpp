/* Whether a pair of code pages needs a byte table translation according to
 * the F1 classifier, alone and refined by the pair information that a
 * database would hold. */
#include <string.h>

#include "rscpf1.h"
#include "rscplang.h"

extern "C" {

int rscpf1NeedsTableTranslation(const char* cp1, const char* cp2)
{
  if (memcmp(cp1, cp2, 4) == 0)
    return 0;
  rscpf1Init();
  rscpf1CpInfo* a = nullptr;
  rscpf1CpInfo* b = nullptr;
  if (rscpf1LookupCodePage(cp1, &a) != 0 || rscpf1LookupCodePage(cp2, &b) != 0)
    return 2;
  if (a->charset == b->charset)
    return 0;
  const int r =
      rscpf1CheckPair(cp1, cp2, nullptr, nullptr, 1) & ~(RSCPF1_SOMEWHAT_SIMILAR | RSCPF1_SIMILAR_BY_UNIFICATION);
  return r == 0 || r == RSCPF1_NOT_COMPATIBLE || r == RSCPF1_MULTIBYTE ? 0 : 1;
}

int rscpNeedsTableTranslationDB(const char* cp1, const char* cp2)
{
  const int need = rscpf1NeedsTableTranslation(cp1, cp2);
  rscpf1CpInfo row;
  if (need != 1 || rscpf1GetCpInfo(cp2, &row) != 0 || row.manufacturer != 2)
    return need;
  /* An ISO destination: the database's pair information is asked; this
   * library has none, so it knows nothing of the pair and the classifier's
   * answer stands. */
  char pair[8], record[64];
  memcpy(pair, cp1, 4);
  memcpy(pair + 4, cp2, 4);
  int unknown = 1;
  (void)rscplocPairInfo(pair, record, &unknown);
  return need;
}

}  // extern "C"
