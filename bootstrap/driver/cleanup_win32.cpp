// The two files a run holds open, the lock file in the temporary base and
// the mark in the work directory, and the final cleanup: lock file, fonts,
// work directory, former directory.
#include <direct.h>

#include <cstdint>

#include "driver/driver.h"
#include "driver/startup.h"
#include "driver/state.h"
#include "environment/fonts.h"
#include "environment/format.h"
#include "environment/workdir.h"

// Created or emptied, and shared for reading and writing but never for
// deletion: nobody deletes it while the run holds it. 0 when it cannot be had.
static void* CreateHeldFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Runs that start at the same time in the same base each hold the lock
// file; the last of them to end is the one that can delete it.
bool TakeLockFile(const char* base) {
  if (!ComposeLockFilePath(base, gState.lockFilePath, kPathSize)) return false;
  gState.lockFile = CreateHeldFile(gState.lockFilePath);
  return gState.lockFile != nullptr;
}

// The mark is named after the splash window's handle, which no other live
// window has: a run that is still waiting always has a mark of its own name.
// As long as it is held, nobody removes it, nor the directory.
bool MarkWorkDir() {
  FormatText(gState.workDirMarkPath, kPathSize, "%s\\~%lx", gState.workDir,
             (unsigned long)(uintptr_t)gState.mainWindow);
  gState.workDirMark = CreateHeldFile(gState.workDirMarkPath);
  return gState.workDirMark != nullptr;
}

void FinalCleanup() {
  // On every ending, with or without a work directory. Another run that
  // still holds the file keeps it: its delete fails until that run ends.
  if (gState.lockFile) {
    CloseHandle(gState.lockFile);
    DeleteFileA(gState.lockFilePath);
    gState.lockFile = 0;
  }
  if (!gState.workDir[0]) return;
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
