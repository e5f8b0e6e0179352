// Big mode and extract-only mode: the payload is the container carried in
// the bootstrap's own file.
#include <direct.h>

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
      // A target too long for the text is cut; the closing parenthesis stays.
      static const char kPrefix[] = "ERROR: could not change directory (";
      char text[256];
      std::strcpy(text, kPrefix);
      std::strncat(text, gState.extractTarget, sizeof text - sizeof kPrefix - 1);
      std::strcat(text, ")");
      ShowErrorAndClose(window, 0, text);
      std::exit(-1);
    }
    container.ExtractAll();
    std::exit(0);
  }
  RunInstallation(window, &container);
}
