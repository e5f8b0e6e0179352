// The installation sequence.
#include "driver/driver.h"

// Not built yet: the run ends at once.
void RunInstallation(HWND window, VolumeContainer* container) {
  PostMessageA(window, WM_CLOSE, 0, 0);
}
