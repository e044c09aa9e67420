/* Library start-up and the process code page. */
#include "rscpint.h"

#include <string.h>

namespace {

enum class State { kUninitialized, kInitialized };

State g_state = State::kUninitialized;
/* Process code page answered by the host; "1100" with the default host. */
char g_process_cp[4] = {'0', '0', '0', '0'};
const char kHostCodePage[4] = {'1', '1', '0', '0'};

}  // namespace

extern "C" {

int rscpi_init(int32_t error_mask)
{
  (void)error_mask;  /* start-up of this library cannot fail */
  if (g_state == State::kInitialized)
    return 0;
  memcpy(g_process_cp, kHostCodePage, sizeof g_process_cp);
  g_state = State::kInitialized;
  return 0;
}

int rscpi_init_just_in_case(const char* caller)
{
  (void)caller;
  return rscpi_init(-1);
}

const char* rscpProcessCodePage(void)
{
  return g_process_cp;
}

}  /* extern "C" */
