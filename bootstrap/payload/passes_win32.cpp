// The archive passes over the payload, in big mode and in loose mode.
#include <windows.h>

#include <cstring>

#include "environment/text.h"
#include "payload/container.h"
#include "payload/passes.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"
#include "run/report.h"
#include "run/state.h"

// Unpacks the archive; 0 when its files are in place, otherwise the result.
static int32_t Unpack(const char* archive, ProgressCallback progress) {
  int32_t result = UnzipArchive(archive, "*.*", "qq", progress);
  return UnpackSucceeded(result) ? 0 : result;
}

// Deletes the file of the archive's last entry, so that the unpacking
// writes it afresh, but only when that file lies inside the work directory.
static void DeleteLastEntryFile(const char* archive) {
  gState.lastListedName[0] = 0;
  ListArchive(archive, "*", NoteLastEntry, 0, gState.lastListedName);
  if (!gState.lastListedName[0]) return;
  char path[kPathSize];
  if (EntryPathBelow(gState.workDir, gState.lastListedName, path, sizeof path)) DeleteFileA(path);
}

// Sizing: list the archive, then unpack it at once when it holds a runtime
// library; tells which early unpackings took place. Returns 0, or the result
// of the first that failed: the product lookup must not load a library that
// it left missing or damaged, nor blame a missing product for it.
static int32_t SizeArchive(const char* archive, bool* runtimeUnpacked, bool* stlportUnpacked) {
  EntryTally tally = {&gTotals, &gState};
  ListArchive(archive, "*", CountEntry, 0, &tally);
  *runtimeUnpacked = gState.runtimeFound;
  *stlportUnpacked = gState.stlportFound;
  gState.runtimeFound = gState.stlportFound = false;
  int32_t failure = 0;
  if (*runtimeUnpacked) failure = Unpack(archive, nullptr);
  if (*stlportUnpacked && !failure) failure = Unpack(archive, nullptr);
  return failure;
}

// Extraction: delete the last entry's file, then unpack with progress.
static int32_t ExtractArchive(const char* archive) {
  DeleteLastEntryFile(archive);
  return Unpack(archive, ProgressPump);
}

// True when an archive failed for what its bytes say, not for a write or
// for want of memory.
static bool BytesAtFault(int32_t result) {
  return result != kZipNoMemory && (result < kZipCannotCreate || result > kZipLastWriteFailed) && result != kZipNoBuffers;
}

// The outcome a pass starts from: no result, no bytes at fault, and the
// archive as it was; one of the pass's own when its caller asked for none.
static PassOutcome* StartOutcome(PassOutcome* outcome) {
  static PassOutcome unasked;
  if (!outcome) outcome = &unasked;
  outcome->result = 0;
  outcome->failedBytes.start = outcome->failedBytes.end = 0;
  return outcome;
}

int32_t PassContainerArchives(VolumeContainer* container, bool sizing, PassOutcome* outcome) {
  outcome = StartOutcome(outcome);
  if (!container) return 0;
  // Nothing is unpacked once a copy has failed.
  if (container->failedCopies) return outcome->result = kResultEntryNotCopied;
  for (uint32_t i = 0; i < container->entryCount && i < kMaxContainerEntries; i++) {
    ContainerEntry* entry = container->entries[i];
    if (!entry || strncmp(entry->name, "f0_", 3) != 0 || !IsPlainEntryName(entry->name)) continue;
    const char* name = entry->name;
    // The failure box names the entry as the engineer named it.
    CopyText(outcome->archive, kPathSize, name);
    // The archive is listed and unpacked where it lies; its name only names it.
    ZipSpan span;
    container->EntrySpan(entry, &span);
    ZipReadFrom(&span);
    int32_t failure = 0;
    if (sizing) {
      bool runtimeDone, stlportDone;
      failure = SizeArchive(name, &runtimeDone, &stlportDone);
      if (runtimeDone) CopyText(gState.runtimeArchiveName, kPathSize, name);
      if (stlportDone) CopyText(gState.stlportArchiveName, kPathSize, name);
    } else if (strcmp(name, gState.runtimeArchiveName) != 0 &&
               strcmp(name, gState.stlportArchiveName) != 0) {
      failure = ExtractArchive(name);
    }
    ZipReadFrom(nullptr);
    if (failure) {
      uint32_t start, end;
      if (BytesAtFault(failure) && ZipFailedPart(&start, &end)) {
        outcome->failedBytes.start = span.start + start;
        outcome->failedBytes.end = span.start + end;
      }
      return outcome->result = failure;
    }
  }
  return 0;
}

int32_t PassLooseArchives(bool sizing, PassOutcome* outcome) {
  outcome = StartOutcome(outcome);
  char pattern[kPathSize];
  if (!JoinPath(pattern, sizeof pattern, gState.moduleDir, "f0_*.*")) return 0;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int32_t failure = 0;
  do {
    char archive[kPathSize];
    if (!JoinPath(archive, sizeof archive, gState.moduleDir, found.cFileName)) continue;
    CopyText(outcome->archive, kPathSize, found.cFileName);
    if (sizing) {
      bool runtimeDone, stlportDone;
      failure = SizeArchive(archive, &runtimeDone, &stlportDone);
    } else {
      failure = ExtractArchive(archive);
    }
  } while (!failure && FindNextFileA(search, &found));
  FindClose(search);
  return outcome->result = failure;
}
