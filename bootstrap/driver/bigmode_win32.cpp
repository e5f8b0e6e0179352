// Big mode and extract-only mode.
#include "driver/driver.h"

// Not built yet: the run ends at once.
void RunContainerMode(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }
