// Big mode and extract-only mode: the payload is the container carried in
// the bootstrap's own file.
#include <direct.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "driver/state.h"
#include "payload/container.h"

void RunContainerMode(HWND window) {
  VolumeContainer container;
  if (!container.Open(gState.modulePath)) {
    ShowErrorAndClose(window, 0, container.missingReport);
    std::exit(-1);
  }
  if (gState.extractOnly) {
    if (gState.extractTarget[0] == 0) {
      std::strcpy(gState.extractTarget, ".");
    } else if (_chdir(gState.extractTarget) != 0) {
      // The runtime's change of directory takes a drive letter along with it.
      char text[256];
      std::snprintf(text, sizeof text, "ERROR: could not change directory (%s)", gState.extractTarget);
      ShowErrorAndClose(window, 0, text);
      std::exit(-1);
    }
    container.ExtractAll();
    std::exit(0);
  }
  RunInstallation(window, &container);
}
