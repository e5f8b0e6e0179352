// The two files a run holds open, the lock file in the temporary base and
// the mark in the work directory, and the final cleanup: lock file, fonts,
// work directory, former directory.
#include <direct.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "driver/startup.h"
#include "environment/fonts.h"
#include "environment/format.h"
#include "environment/text.h"
#include "environment/workdir.h"
#include "run/state.h"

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

// Names in the one form the bootstrap writes them, as the number they carry
// is written back: a run's mark is "~" and a hexadecimal number, a work
// directory "sv", a base-26 counter without leading zeros, ".tmp".
static bool IsMarkName(const char* name) {
  char canonical[16];
  FormatText(canonical, sizeof canonical, "~%lx", strtoul(name + 1, nullptr, 16));
  return strcmp(canonical, name) == 0;
}

static bool IsWorkDirName(const char* name) {
  char canonical[16];
  return BuildWorkDirCandidate("", strtoul(name + 2, nullptr, 26), canonical, sizeof canonical) &&
         strcmp(canonical, name) == 0;
}

// A dead run's directory carries its mark, which no live run holds open
// any more, and no setup runs from it: a running program's file cannot be
// deleted, so a setup started by a run that has died keeps its files until
// it ends. A directory without a mark may be a run's that has just made it.
void RemoveDeadRunsWorkDirs() {
  char base[kPathSize], dir[kPathSize], path[kPathSize];
  WIN32_FIND_DATAA entry;
  if (!JoinPath(path, kPathSize, FindTempBase(base), "sv*.tmp")) return;
  HANDLE search = FindFirstFileA(path, &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // A file of such a name has no mark below it.
    if (!IsWorkDirName(entry.cFileName) || !JoinPath(dir, kPathSize, base, entry.cFileName) ||
        !JoinPath(path, kPathSize, dir, "~*"))
      continue;
    // A run makes one mark: the first name of that form is the one.
    WIN32_FIND_DATAA mark;
    HANDLE marks = FindFirstFileA(path, &mark);
    if (marks == INVALID_HANDLE_VALUE) continue;
    FindClose(marks);
    if (!IsMarkName(mark.cFileName) || !JoinPath(path, kPathSize, dir, mark.cFileName)) continue;
    HANDLE held = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) continue;  // a live run's
    bool setupEnded = JoinPath(path, kPathSize, dir, "setup.exe") &&
                      (DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND);
    CloseHandle(held);
    if (!setupEnded) continue;
    RemoveFonts(dir);  // a dead run's fonts would hold their files
    RemoveTree(dir);
  } while (FindNextFileA(search, &entry));
  FindClose(search);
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
