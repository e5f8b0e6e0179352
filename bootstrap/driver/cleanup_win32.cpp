// The lock file in the temporary base, and the final cleanup: lock file,
// fonts, work directory, former directory.
#include <direct.h>

#include "driver/driver.h"
#include "driver/startup.h"
#include "driver/state.h"
#include "environment/fonts.h"
#include "environment/workdir.h"

bool TakeLockFile(const char* base) {
  if (!ComposeLockFilePath(base, gState.lockFilePath, kPathSize)) return false;
  // Created or emptied, and shared for reading and writing: runs that start
  // at the same time in the same base each hold it. None shares deletion,
  // so the last of them to end is the one that deletes it.
  HANDLE lock = CreateFileA(gState.lockFilePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return false;
  gState.lockFile = lock;
  return true;
}

void FinalCleanup() {
  if (!gState.workDir[0]) return;
  if (gState.lockFile) {
    CloseHandle(gState.lockFile);
    DeleteFileA(gState.lockFilePath);
    gState.lockFile = 0;
  }
  if (gState.workDirMark) {
    CloseHandle(gState.workDirMark);
    gState.workDirMark = 0;
  }
  // A directory that went away while setup ran may have been made again
  // under the same name by another run: it is not ours to empty.
  if (!gState.workDirLost) {
    RemoveFonts(gState.workDir);
    RemoveWorkDir(gState.workDir);
  }
  SetCurrentDirectoryA(gState.savedDirectory);
  if (gState.savedDrive) _chdrive(gState.savedDrive);
}
