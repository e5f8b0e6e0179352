// The completion watch.
#include "driver/driver.h"

LRESULT OnCompletionTimer(HWND window, WPARAM timerId) { return 0; }
