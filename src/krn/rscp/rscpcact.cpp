/* Activation cache: keys of converter objects and the process-wide cache
 * of activated objects (at most 15), replaced by generation and hits. */
#include "rscpcact.h"
#include "rscpcdiag.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rscperr.h"
#include "rscphook.h"
#include "zorstr.h"

namespace {

const int kMaxEntries = 15;
const char kParam[] = "rscp/CActivate/cache/size";

struct Entry {
  rscpCActivateKey key;
  rscpCObj_t obj;
  uint32_t hits;
};

int g_capacity = -1;
int g_count;
Entry g_entries[kMaxEntries];

unsigned char nibbles(char a, char b) { return (unsigned char)((a & 0x0F) | ((b - '0') & 0x0F) << 4); }

/* The key packs the pages into nibbles and keeps only the low bits of the
 * options, so two objects that differ can share a key ("110P" and "1100",
 * on_drop 7 and 3). A hit needs the same pages and option values; also the
 * same single-substitute flag (copy beside it is refused by the loading, a
 * hit must not let it pass) and the same language, from which the loading
 * takes the input side's multibyte shape. */
bool sameActivation(const rscpCObj_t* a, const rscpCObj_t* b)
{
  return memcmp(a->incode, b->incode, 4) == 0 && memcmp(a->outcode, b->outcode, 4) == 0 &&
         a->use_c_subst == b->use_c_subst && a->use_1_subst == b->use_1_subst && a->use_1_copy == b->use_1_copy &&
         a->allow_bytes == b->allow_bytes && a->ccci_langu == b->ccci_langu &&
         a->do_filter == b->do_filter && a->broken == b->broken && a->fill_rest == b->fill_rest &&
         a->enforce_f1 == b->enforce_f1 && a->on_drop == b->on_drop && a->ctrlcodes == b->ctrlcodes &&
         a->ownCh == b->ownCh && a->subst_code_U4 == b->subst_code_U4;
}

void say(const char* text)
{
  RscphWriter w = rscpe__get_output(1);
  if (w != nullptr)
    w(text, (int)strlen(text));
}

void readCapacity()
{
  const char* v = rscphHookTable.GetParameter ? rscphHookTable.GetParameter(kParam) : nullptr;
  char line[160];
  if (v == nullptr || v[0] == '\0') {
    g_capacity = 10;
    return;
  }
  if (!(v[0] >= '0' && v[0] <= '9') && v[0] != '-') {
    snprintf_sR(line, sizeof line, "profile \"%s\": illegal value \"%-.50s\"", kParam, v);
    say(line);
    g_capacity = 10;
    return;
  }
  long n = strtol(v, nullptr, 10);
  if (n < 0) {
    snprintf_sR(line, sizeof line, "profile \"%s\": illegal value: %ld", kParam, n);
    say(line);
    g_capacity = 10;
  } else if (n == 0) {
    snprintf_sR(line, sizeof line, "profile \"%s\": cache switched off.", kParam);
    say(line);
    g_capacity = 0;
  } else if (n > kMaxEntries) {
    snprintf_sR(line, sizeof line, "profile \"%s\": %ld replaced with %ld", kParam, n, (long)kMaxEntries);
    say(line);
    g_capacity = kMaxEntries;
  } else {
    g_capacity = (int)n;
  }
}

}  // namespace

extern "C" {

int rscpCMakeCacheKey(rscpCActivateKey* key, const rscpCObj_t* o, const uint32_t* value)
{
  unsigned char* k = key->bytes;
  memset(k, 0, 16);
  k[0] = nibbles(o->incode[0], o->incode[1]);
  k[1] = nibbles(o->incode[2], o->incode[3]);
  k[2] = nibbles(o->outcode[0], o->outcode[1]);
  k[3] = nibbles(o->outcode[2], o->outcode[3]);
  k[4] = (unsigned char)((o->use_c_subst != 0) | (o->use_1_copy != 0) << 1 | (o->allow_bytes != 0) << 2 |
                         (o->do_filter != 0) << 3 | (o->broken & 3) << 4 | (o->fill_rest & 3) << 6);
  k[5] = (unsigned char)(((o->fill_rest >> 2) & 1) | (o->enforce_f1 & 7) << 1 | (o->on_drop & 3) << 4 |
                         (o->ctrlcodes & 1) << 6 | (o->ownCh & 1) << 7);
  uint32_t w = ((uint32_t)o->subst_code_U4 & 0x1FFFFF) << 11;
  memcpy(k + 8, &w, 4);
  uint32_t g = value ? *value : o->timestamp;
  memcpy(k + 12, &g, 4);
  return 0;
}

int rscpCCompareCacheKey(const rscpCActivateKey* a, const rscpCActivateKey* b)
{
  for (int half = 0; half < 2; ++half) {
    uint64_t x, y;
    memcpy(&x, a->bytes + 8 * half, 8);
    memcpy(&y, b->bytes + 8 * half, 8);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return 0;
}

int rscpCActivateCacheLookup(rscpCObj_t* obj, uint32_t generation)
{
  rscpCActivateKey key;
  rscpCMakeCacheKey(&key, obj, &generation);
  for (int i = 0; i < g_count; ++i) {
    if (rscpCCompareCacheKey(&key, &g_entries[i].key) != 0 || !sameActivation(obj, &g_entries[i].obj))
      continue;
    if (++g_entries[i].hits > 100000)
      for (int j = 0; j < g_count; ++j)
        g_entries[j].hits /= 2;
    /* The activation is copied; what belongs to the caller stays: its
     * counts and flags, and the language and third code page it set, which
     * are kept over activations until it resets them. */
    uint32_t substCount = obj->noof_subst;
    unsigned char use1 = obj->use_1_subst, useN = obj->use_n_subst, columns = obj->allow_columns;
    uint16_t subst = obj->subst_code;
    const char langu = obj->ccci_langu;
    const unsigned char explicitLangu = obj->ccci_explicit_langu, ambig = obj->ccci_ambig_langu,
                        explicit3rd = obj->ccci_explicit_3rdCP;
    char third[4];
    memcpy(third, obj->ccci_3rdCP, 4);
    *obj = g_entries[i].obj;
    obj->noof_subst = substCount;
    obj->use_1_subst = use1;
    obj->use_n_subst = useN;
    obj->allow_columns = columns;
    obj->subst_code = subst;
    obj->ccci_langu = langu;
    obj->ccci_explicit_langu = explicitLangu;
    obj->ccci_ambig_langu = ambig;
    obj->ccci_explicit_3rdCP = explicit3rd;
    memcpy(obj->ccci_3rdCP, third, 4);
    return 1;
  }
  return 0;
}

int rscpCActivateCacheStore(const rscpCObj_t* obj)
{
  rscpCActivateKey key;
  rscpCMakeCacheKey(&key, obj, nullptr);
  for (int i = 0; i < g_count; ++i)
    if (rscpCCompareCacheKey(&key, &g_entries[i].key) == 0 && sameActivation(obj, &g_entries[i].obj))
      return 0;
  if (g_capacity < 0)
    readCapacity();
  if (g_capacity == 0)
    return 0;
  int slot;
  if (g_count < g_capacity) {
    slot = g_count++;
  } else {
    slot = -1;
    uint32_t oldest = obj->timestamp;
    for (int i = 0; i < g_count; ++i) {
      uint32_t gen;
      memcpy(&gen, g_entries[i].key.bytes + 12, 4);
      if (gen < oldest) {
        oldest = gen;
        slot = i;
      }
    }
    if (slot < 0) {
      slot = 0;
      for (int i = 1; i < g_count; ++i)
        if (g_entries[i].hits < g_entries[slot].hits)
          slot = i;
      uint32_t least = g_entries[slot].hits;
      for (int i = 0; i < g_count; ++i)
        g_entries[i].hits -= least;
    }
  }
  g_entries[slot].key = key;
  g_entries[slot].obj = *obj;
  g_entries[slot].hits = 1;
  return 1;
}

void rscpCActivateCacheInfo(int* count, int* capacity)
{
  if (count)
    *count = g_count;
  if (capacity)
    *capacity = g_capacity;
}

static RscpLineWriter g_listWriter;
static void* g_listArg;
static void listLine(const char* text, int len)
{
  if (g_listWriter != nullptr)
    g_listWriter(text, len, g_listArg);
}

void rscpCActivateCacheList(RscpLineWriter writer, void* arg)
{
  if (writer == nullptr)
    return;
  char line[200];
  if (g_count == 0) {
    snprintf_sR(line, sizeof line, "| rscpCActivate's cache is empty.");
    writer(line, (int)strlen(line), arg);
    return;
  }
  snprintf_sR(line, sizeof line, "| rscpCActivate's cache:");
  writer(line, (int)strlen(line), arg);
  /* Each key as one hex line; the line writer puts the entry number and
   * its hit count in front. */
  g_listWriter = writer;
  g_listArg = arg;
  for (int i = 0; i < g_count; ++i) {
    RscpCacheLine rec{i + 1, (unsigned)g_entries[i].hits, listLine};
    rscpHexLine16(g_entries[i].key.bytes, rscpActivateCacheLine, &rec);
  }
  g_listWriter = nullptr;
  g_listArg = nullptr;
}

void rscpCActivateCacheReset(void)
{
  g_count = 0;
  g_capacity = -1;
}

}  // extern "C"
