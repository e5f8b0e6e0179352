// The portable part of the deltas' application: the sizes, the choice of a
// delta, the place of its new file.
#include "product/deltas.h"

#include <cstring>

#include "environment/text.h"
#include "payload/passes.h"
#include "payload/zip/names.h"

void CountDeltaTargets(const DeltaIndex& index, ProgressTotals* totals) {
  EntryTally tally = {totals, nullptr};
  DeltaTarget target;
  for (uint32_t i = 0, at = index.firstTarget; i < index.targetCount; ++i, at = target.next) {
    ReadDeltaTarget(index, at, &target);
    CountEntry(nullptr, target.newSize, 0, &tally);
  }
}

bool ChooseDeltaSource(const DeltaIndex& index, const DeltaTarget& target, CounterpartMatches matches,
                       void* context, DeltaSource* out) {
  uint32_t at = target.firstSource;
  for (uint32_t s = 0; s < target.sourceCount; ++s, at = out->next) {
    ReadDeltaSource(index, at, out);
    if (matches(context, out->counterpart, out->oldSize, out->oldCrc)) return true;
  }
  return false;
}

bool DeltaTargetPath(const char* workDir, const char* target, char* out, int size) {
  // The index reader has checked the parts: not empty, no dots-only part,
  // no drive, no '/'; a device name is the one thing left to refuse.
  for (const char* part = target;;) {
    const char* end = strchr(part, '\\');
    int length = end ? (int)(end - part) : (int)strlen(part);
    if (IsDeviceName(part, length)) {
      out[0] = 0;
      return false;
    }
    if (!end) break;
    part = end + 1;
  }
  return JoinPath(out, size, workDir, target);
}
