// The run's record: the bootstrap's one process-wide state, on the ground
// floor, so that every subsystem may read it and none needs the driver for
// it. What a step finds out for its caller alone is handed back as a value
// (the passes' outcome, the product check's finding), not left here. Every
// field starts zero or empty, except lastPercent, which starts at -1
// (nothing drawn yet).
#pragma once
#include <cstdint>

enum { kPathSize = 260 };

struct DeltaIndex;

struct BootstrapState {
  void* instanceHandle;          // HINSTANCE of the program
  void* mainWindow;              // HWND of the splash window, owner of every box
  char modulePath[kPathSize];
  char lockFilePath[kPathSize];
  void* lockFile;                // HANDLE of the lock file; 0 when none is held
  char commandLine[1284];
  bool extractOnly;
  char extractTarget[520];
  int32_t unloaderOffset;
  int32_t containerOffset;

  char moduleDir[kPathSize];
  char workDir[kPathSize];
  int savedDrive;
  char savedDirectory[256];
  char setupProgramPath[kPathSize];
  // While setup runs, the work directory holds a file of this run's own,
  // kept open: a directory of the same name made by another run lacks it.
  char workDirMarkPath[kPathSize];
  void* workDirMark;             // HANDLE of that file; 0 when none is held
  bool workDirLost;              // the work directory was gone or another run's

  bool productFound;
  // The payload's deltas' index once it is read and checked; null without
  // one. The copies of patch.inf check the installed files it plans to reuse.
  const DeltaIndex* deltaIndex;
  // The first installed file that a reuse copy found of another size or
  // CRC-32 than the patch was made for; empty while none: the copy pass
  // then stops the run (message 120).
  char mismatchedFile[kPathSize];
  // The process's exit code once the run ends (an ExitCode).
  int32_t exitCode;

  char runtimeName[kPathSize];
  char stlportName[kPathSize];
  bool runtimeFound;
  bool stlportFound;
  char runtimeArchiveName[kPathSize];
  char stlportArchiveName[kPathSize];
  char lastListedName[kPathSize];

  int32_t lastPercent;
};

struct ProgressTotals {
  uint32_t kilobytesNeeded;
  uint32_t bytesExpected;
  uint32_t bytesDone;
  int32_t lastPosition;
  bool queueLooked;        // the pump has looked at the message queue once
  uint32_t lastQueueLook;  // the pump's clock (ms) at its last look
};

extern BootstrapState gState;
extern ProgressTotals gTotals;

// Puts both records back to their start values (used by tests).
void ResetBootstrapState();
