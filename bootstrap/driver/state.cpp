/*
 * Defines the run's shared state and progress totals, zeroed at start and on reset except
 * lastPercent, set to -1.
 */
#include "driver/state.h"

#include <cstring>

BootstrapState gState = [] {
  BootstrapState s;
  std::memset(&s, 0, sizeof s);
  s.lastPercent = -1;
  return s;
}();
ProgressTotals gTotals = {0, 0, 0, 0};

void ResetBootstrapState() {
  std::memset(&gState, 0, sizeof gState);
  gState.lastPercent = -1;
  std::memset(&gTotals, 0, sizeof gTotals);
}
