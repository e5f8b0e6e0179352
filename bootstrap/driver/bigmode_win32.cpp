// Big mode and extract-only mode: the payload is the container carried in
// the bootstrap's own file.
#include <direct.h>

#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "environment/format.h"
#include "environment/text.h"
#include "payload/container.h"
#include "run/state.h"

// Ends the process with code; the lock file goes with it, unless another
// run still holds it.
static void EndProcess(ExitCode code) {
  FinalCleanup();
  std::exit(code);
}

void RunContainerMode(HWND window) {
  VolumeContainer container;
  const char* text = container.missingReport;
  ExitCode code = kExitDamaged;
  // A target too long for the text is cut; the closing parenthesis stays:
  // the target takes what the text leaves beside the format's own letters.
  static const char kChangeFailed[] = "ERROR: could not change directory (%.*s)";
  char changeFailed[256];
  if (container.Open(gState.modulePath)) {
    if (!gState.extractOnly) {
      RunInstallation(window, &container);
      return;
    }
    bool inTarget = true;
    if (gState.extractTarget[0] == 0) {
      std::strcpy(gState.extractTarget, ".");
    } else if (_chdir(gState.extractTarget) != 0) {
      // The runtime's change of directory takes a drive letter along with it.
      FormatText(changeFailed, sizeof changeFailed, kChangeFailed,
                 (int)(sizeof changeFailed - sizeof kChangeFailed + 4), gState.extractTarget);
      // Ends as every other failure of -extract does: scripts that run it
      // tell a failed extraction by -1 alone.
      text = changeFailed;
      inTarget = false;
    }
    // Every entry is tried; the report names those that could not be written whole.
    if (inTarget && container.ExtractAll()) EndProcess(kExitCompleted);
  }
  ShowErrorAndClose(window, 0, text, code);
  EndProcess(code);
}
