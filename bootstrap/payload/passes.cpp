#include "payload/passes.h"

#include "environment/text.h"
#include "payload/zip/names.h"
#include "payload/zip/results.h"
#include "run/state.h"

void CountEntry(const char* name, uint32_t size, int32_t value, void* context) {
  const EntryTally* tally = static_cast<const EntryTally*>(context);
  ProgressTotals* totals = tally->totals;
  // Whole kilobytes, rounded up; written so that sizes near 4 GiB do not wrap.
  totals->kilobytesNeeded += size / 1024 + (size % 1024 != 0);
  totals->bytesExpected += size;
  if (!name) return;
  BootstrapState* record = tally->record;
  if (MatchWildcard("kor?.dll", name)) {
    CopyText(record->runtimeName, sizeof record->runtimeName, name);
    record->runtimeFound = true;
  }
  if (MatchWildcard("stlport*.dll", name)) {
    CopyText(record->stlportName, sizeof record->stlportName, name);
    record->stlportFound = true;
  }
}

void NoteLastEntry(const char* name, uint32_t size, int32_t value, void* context) {
  if (name) CopyText(static_cast<char*>(context), kPathSize, name);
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
