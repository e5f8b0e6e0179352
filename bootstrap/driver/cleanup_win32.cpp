// The final cleanup: lock file, fonts, work directory, former directory.
#include <direct.h>

#include "driver/driver.h"
#include "driver/state.h"
#include "environment/fonts.h"
#include "environment/workdir.h"

void FinalCleanup() {
  if (!gState.workDir[0]) return;
  if (gState.lockFile) {
    _lclose((HFILE)gState.lockFile);
    DeleteFileA(gState.lockFilePath);
    gState.lockFile = 0;
  }
  RemoveFonts(gState.workDir);
  RemoveWorkDir(gState.workDir);
  SetCurrentDirectoryA(gState.savedDirectory);
  if (gState.savedDrive) _chdrive(gState.savedDrive);
}
