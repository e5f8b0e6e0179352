#include "run/state.h"

#include <cstring>

// Zero-initialised, so that the records take no room in the image; the one
// field that starts elsewhere is set before anything runs.
BootstrapState gState;
ProgressTotals gTotals;

namespace {
struct StartValues {
  StartValues() { gState.lastPercent = -1; }
} startValues;
}  // namespace

void ResetBootstrapState() {
  std::memset(&gState, 0, sizeof gState);
  gState.lastPercent = -1;
  std::memset(&gTotals, 0, sizeof gTotals);
}
