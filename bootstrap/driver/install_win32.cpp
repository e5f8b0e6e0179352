// The installation sequence: work directory, unloader, payload, installed
// files, configuration files for setup, fonts, and the launch of setup.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <direct.h>

#include "driver/driver.h"
#include "driver/startup.h"
#include "environment/fonts.h"
#include "environment/format.h"
#include "environment/text.h"
#include "environment/workdir.h"
#include "payload/container.h"
#include "payload/payload_file.h"
#include "payload/passes.h"
#include "payload/unloader_image.h"
#include "payload/zip/results.h"
#include "product/lookup.h"
#include "resources/strings.h"
#include "run/state.h"

// The longest name that the sequence itself places in the work directory.
static const char kLongestOwnName[] = "\\setup.exe";

static void LoadText(int id, char* out, int size) {
  if (LoadStringA((HINSTANCE)gState.instanceHandle, id, out, size) <= 0) out[0] = 0;
}

// Text 108, the work directory, then text tailId; cut to 251 characters.
static void ShowWorkDirFailure(HWND window, int tailId, ExitCode code) {
  ShowPathFailure(window, kStrWorkDirHead, gState.workDir, tailId, code);
}

// Texts 103 and 107 are formats: they name the drive, the archive and its result.
// A tail (the container's report of damaged volume files, say) follows the text.
static void ShowFormatted(HWND window, int id, ExitCode code, const char* name, long result,
                          const char* tail = "") {
  char format[250], text[300 + sizeof VolumeContainer::missingReport];
  LoadText(id, format, sizeof format);
  FormatText(text, sizeof text, format, name, result);
  AppendText(text, sizeof text, tail);
  ShowErrorAndClose(window, 0, text, code);
}

void ShowDiskFull(HWND window) {
  // The drive letter and colon; a path without one (a network share) as it stands.
  char drive[kPathSize];
  CopyText(drive, sizeof drive, gState.workDir);
  if (drive[0] && drive[1] == ':') drive[2] = 0;
  ShowFormatted(window, kStrDiskFull, kExitDiskFull, drive, 0);
}

// Free kilobytes of the work directory's drive; 0 when they cannot be had.
static uint32_t FreeKilobytes() {
  if (GetFileAttributesA(gState.workDir) == INVALID_FILE_ATTRIBUTES) return 0;
  char root[4];
  memcpy(root, gState.workDir, 3);
  root[3] = 0;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return 0;
  // The product of two 32-bit values is exact in 64 bits, and the shift
  // truncates as the division would.
  uint32_t bytesPerCluster = sectorsPerCluster * bytesPerSector;
  uint64_t kilobytes = (uint64_t)bytesPerCluster * freeClusters >> 10;
  return kilobytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)kilobytes;
}

// One megabyte kept free beyond what the run writes.
enum { kReserveKilobytes = 1024 };

// The failure of a pass: 103 when a write or a copy failed on a drive that
// is left with less than the reserve (it failed for want of space), else 107
// with the archive, its result and, for an archive read in place whose bytes
// are at fault, the volume files that hold them (and the exit code of a
// damaged download).
static void ShowPassFailure(HWND window, const PassOutcome& outcome, VolumeContainer* container) {
  int32_t result = outcome.result;
  bool written = (result >= kZipWriteFailed && result <= kZipLastWriteFailed) || result == kResultEntryNotCopied;
  if (written && FreeKilobytes() < kReserveKilobytes) {
    ShowDiskFull(window);
    return;
  }
  // Bytes of the download that are at fault end the run as the volume checks do.
  const StreamRange& bad = outcome.failedBytes;
  bool damaged = container && bad.end > bad.start;
  ShowFormatted(window, kStrUnpackFailed, damaged ? kExitDamaged : kExitUnpackFailed, outcome.archive,
                (long)result, damaged ? container->ReportDamagedSpan(bad.start, bad.end) : "");
}

// A file of the payload that the deltas' index is or names, found damaged,
// cut or missing: the box names the volume files that hold its entry, or
// (loose mode) the file itself, and the run ends as a damaged download. An
// entry the index names and the container lacks is the index's fault.
static void ShowPayloadDamage(HWND window, VolumeContainer* container, const char* name) {
  char text[kPathSize + 200];
  const char* report = text;
  if (container) {
    ContainerEntry* entry = container->FindEntry(name);
    report = container->ReportDamagedEntry(entry ? entry : container->FindEntry(kDeltaIndexName));
  } else {
    char path[kPathSize];
    JoinPath(path, sizeof path, gState.moduleDir, name);
    ReportDamagedFile(text, sizeof text, path, !PathExists(path));
  }
  ShowErrorAndClose(window, 0, report, kExitDamaged);
}

// The box of a product check that stops the run: 116 for a missing product,
// 119 with the kesinfo.inf that gives no usable source path; for the files
// of the deltas' index, 120 with the installed file that is not the one the
// patch was made for, the damaged-entry box, or a write's failure as the
// passes report it.
static void ShowProductFailure(HWND window, const ProductCheck& check, VolumeContainer* container) {
  const DeltaOutcome& deltas = check.deltas;
  if (check.finding == kProductUnreadable)
    ShowPathFailure(window, kStrUnreadable, check.infPath, kStrAbortedTail, kExitUnreadable);
  else if (check.finding != kProductNotForPatch)
    ShowErrorAndClose(window, kStrNoProduct, nullptr, kExitNoProduct);
  else if (deltas.finding == kDeltasMismatch)
    ShowFormatted(window, kStrNotForThisFile, kExitInstalledMismatch, deltas.file, 0);
  else if (deltas.finding == kDeltasDamaged)
    ShowPayloadDamage(window, container, deltas.file);
  else if (FreeKilobytes() < kReserveKilobytes)
    ShowDiskFull(window);
  else
    ShowFormatted(window, kStrUnpackFailed, kExitUnpackFailed, deltas.file, deltas.result);
}

// The deltas' index of the payload, read once and kept for the run.
static DeltaIndex sDeltaIndex;

static void AppendToFile(const char* name, const char* text) {
  char path[kPathSize];
  if (!JoinPath(path, sizeof path, gState.workDir, name)) return;
  FILE* file = fopen(path, "a+");
  if (!file) return;
  fputs(text, file);
  fclose(file);
}

static void WriteSetupIni(bool bigMode) {
  char text[kPathSize + 80];
  if (bigMode) {
    FormatText(text, sizeof text, "[source]\npath=%s\nbig=1\noffset=%ld\n[share]\nload=0\n",
               gState.modulePath, (long)gState.containerOffset);
  } else {
    char source[kPathSize + 1];
    strcpy(source, gState.moduleDir);
    if (strlen(source) == 2) strcat(source, "\\");  // a drive such as d:
    FormatText(text, sizeof text, "[source]\npath=%s\n[share]\nload=0\n", source);
  }
  AppendToFile("setup.ini", text);
}

static void WriteZelIni() {
  AppendToFile("zel.ini", gState.productFound ? "[bootstrap]\nZEL_TYPES = kesbase.rdb\n"
                                                "ZEL_SERVICES = kesbase.rdb"
                                              : "[bootstrap]\nZEL_TYPES = kesbase.rdb\n"
                                                "ZEL_SERVICES = kessetup.rdb");
}

// A payload entry whose bytes failed their CRC as they were copied out of
// the container (patch.inf) ends the run before anything of it is used: the
// box names the volume files that hold it and the run ends as when a volume
// file is found wrong at the start. False when none has failed.
static bool StopOnDamage(HWND window, VolumeContainer* container) {
  if (!container || !container->damagedEntry) return false;
  ShowErrorAndClose(window, 0, container->ReportDamagedEntry(container->damagedEntry), kExitDamaged);
  return true;
}

// The directory of the bootstrap's own file: where loose mode finds the
// payload and setup finds its source.
static void NoteModuleDir() {
  char* lastSeparator = strrchr(gState.modulePath, '\\');
  size_t dirLength = lastSeparator ? (size_t)(lastSeparator - gState.modulePath) : 0;
  memcpy(gState.moduleDir, gState.modulePath, dirLength);
  gState.moduleDir[dirLength] = 0;
}

// How many names the work directory's making tries after the first, when
// another run takes each one between the look-up and the creation: runs
// that start together in the same base are a handful, a hundred is many.
enum { kLastWorkDirTry = 99 };

// Makes the work directory under the next free name and marks it as this
// run's. False when a box has ended the run.
static bool MakeWorkDir(HWND window) {
  // A run started at the same moment in the same base may take the name
  // between the look-up and the creation: then the next free name is taken.
  for (int tries = 0;; ++tries) {
    gState.workDir[0] = 0;
    MakeWorkDirName(gState.workDir);
    // The directory must leave room for the names placed in it.
    if (!gState.workDir[0] || strlen(gState.workDir) + strlen(kLongestOwnName) >= kPathSize) {
      gState.workDir[0] = 0;
      ShowErrorAndClose(window, kStrNoWorkDirName, nullptr, kExitNoWorkDirName);
      return false;
    }
    if (CreateDirectoryA(gState.workDir, nullptr)) {
      // Marked at once: a run killed from here on leaves a directory that
      // the next run knows for a dead run's and removes.
      if (MarkWorkDir()) return true;
      ShowWorkDirFailure(window, kStrAbortedTail, kExitWorkDirNotMade);
      return false;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS || !PathExists(gState.workDir) || tries == kLastWorkDirTry) {
      ShowWorkDirFailure(window, kStrAbortedTail, kExitWorkDirNotMade);
      return false;
    }
  }
}

// Notes the current drive and directory for the final cleanup, then makes
// the work directory current. False when a box has ended the run.
static bool EnterWorkDir(HWND window) {
  gState.savedDrive = _getdrive();
  if (!_getcwd(gState.savedDirectory, sizeof gState.savedDirectory)) gState.savedDirectory[0] = 0;
  char letter = AsciiUpper(gState.workDir[0]);
  if (letter >= 'A' && letter <= 'Z') _chdrive(letter - 'A' + 1);
  if (_chdir(gState.workDir) != 0) {
    ShowWorkDirFailure(window, kStrWorkDirChangeTail, kExitWorkDirNotCurrent);
    return false;
  }
  return true;
}

// The sizing pass, the first product check (which sizes the installed files
// and copies patch.inf) and the free-space check of all that the run will
// write. False when a box has ended the run.
static bool SizePayload(HWND window, VolumeContainer* container, PassOutcome* outcome) {
  IndexFinding index = LoadDeltaIndex(container, &sDeltaIndex);
  if (index == kDeltaIndexDamaged) {
    ShowPayloadDamage(window, container, kDeltaIndexName);
    return false;
  }
  if (index == kDeltaIndexRead) gState.deltaIndex = &sDeltaIndex;
  if (container ? PassContainerArchives(container, true, outcome) : PassLooseArchives(true, outcome)) {
    ShowPassFailure(window, *outcome, container);
    return false;
  }
  gTotals.kilobytesNeeded += kReserveKilobytes;
  CheckInstalledProduct(container, false);
  if (StopOnDamage(window, container)) return false;
  if (gState.deltaIndex) CountDeltaTargets(*gState.deltaIndex, &gTotals);
  if (FreeKilobytes() < gTotals.kilobytesNeeded) {
    ShowDiskFull(window);
    return false;
  }
  return true;
}

// The second product check, which copies the installed files, then the
// extraction pass. False when a box has ended the run.
static bool UnpackPayload(HWND window, VolumeContainer* container, PassOutcome* outcome) {
  ProductCheck check;
  if (CheckInstalledProduct(container, true, &check) != 0) {
    ShowProductFailure(window, check, container);
    return false;
  }
  if (container ? PassContainerArchives(container, false, outcome) : PassLooseArchives(false, outcome)) {
    ShowPassFailure(window, *outcome, container);
    return false;
  }
  return true;
}

// setup.ini and zel.ini for setup, and the payload's fonts.
static void PrepareForSetup(bool bigMode) {
  WriteSetupIni(bigMode);
  WriteZelIni();
  AddFonts(gState.workDir);
}

// Hides the window and starts setup with the bootstrap's arguments; the
// completion timer then waits for its end.
static void LaunchSetup(HWND window) {
  JoinPath(gState.setupProgramPath, kPathSize, gState.workDir, "setup.exe");
  // Room for the whole path in quotes, one blank and the whole command line:
  // nothing is cut. A path with a blank is quoted, so that no program named
  // after its first words runs in setup's place.
  char launch[kPathSize + 2 + sizeof gState.commandLine];
  FormatText(launch, sizeof launch, strchr(gState.setupProgramPath, ' ') ? "\"%s\" %s" : "%s %s",
             gState.setupProgramPath, gState.commandLine);

  // The full bar stays on the screen long enough to be seen. A look at the
  // queue first: where the system draws windows off screen (Wine), that is
  // when the picture reaches the screen.
  MSG message;
  PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
  Sleep(kFullBarShown);
  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  if (WinExec(launch, SW_SHOW) >= 32)
    SetTimer(window, 1, 100, nullptr);
  else
    ShowPathFailure(window, kStrSetupNotStarted, gState.setupProgramPath, kStrAbortedTail,
                    kExitSetupNotStarted);
}

void RunInstallation(HWND window, VolumeContainer* container) {
  NoteModuleDir();
  if (!MakeWorkDir(window) || !EnterWorkDir(window)) return;
  RemoveDeadRunsWorkDirs();
  WriteUnloaderImage();
  // One outcome for both passes: a pass that fails before it comes to an
  // archive is reported with the archive the pass before it came to last.
  PassOutcome outcome;
  outcome.archive[0] = 0;
  if (!SizePayload(window, container, &outcome) || !UnpackPayload(window, container, &outcome)) return;
  // The sizes counted ahead (the runtime library's archive, the installed
  // files) keep the bar short of its end: the unpacking is done, and the bar
  // says so.
  DrawProgressBar(100);
  // Closed by the user while the passes ran: the quit waits in the queue,
  // and the run ends through the final cleanup without setup.
  if (!IsWindow(window)) {
    gState.exitCode = kExitClosed;
    return;
  }
  PrepareForSetup(container != nullptr);
  LaunchSetup(window);
}
