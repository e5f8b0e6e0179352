#include "payload/passes.h"

#include "driver/state.h"
#include "environment/text.h"
#include "payload/zip/names.h"
#include "payload/zip/results.h"

void CountEntry(const char* name, uint32_t size, int32_t value) {
  // Whole kilobytes, rounded up; written so that sizes near 4 GiB do not wrap.
  gTotals.kilobytesNeeded += size / 1024 + (size % 1024 != 0);
  gTotals.bytesExpected += size;
  if (!name) return;
  if (MatchWildcard("kor?.dll", name)) {
    CopyText(gState.runtimeName, sizeof gState.runtimeName, name);
    gState.runtimeFound = true;
  }
  if (MatchWildcard("stlport*.dll", name)) {
    CopyText(gState.stlportName, sizeof gState.stlportName, name);
    gState.stlportFound = true;
  }
}

void NoteLastEntry(const char* name, uint32_t size, int32_t value) {
  if (name) CopyText(gState.lastListedName, sizeof gState.lastListedName, name);
}

bool UnpackSucceeded(int32_t result) {
  // A warning or no entry selected by the pattern; a full disk (50) does not
  // stop the run either.
  return ZipResultIsClean(result) || result == kZipDiskFull;
}

bool EntryPathBelow(const char* dir, const char* storedName, char* out, int size) {
  char mapped[kPathSize];
  int flags = MapEntryName(storedName, false, mapped, sizeof mapped);
  if (flags < 0 || (flags & kNameDirectory) || !mapped[0]) {
    out[0] = 0;
    return false;
  }
  for (char* p = mapped; *p; p++)
    if (*p == '/') *p = '\\';
  return JoinPath(out, size, dir, mapped);
}
