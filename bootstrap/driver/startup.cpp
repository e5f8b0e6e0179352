// Start-up pieces that need no window (portable).
#include "driver/startup.h"

#include <cstring>

#include "environment/text.h"
#include "run/state.h"

bool ParseExtractArguments(const char* arguments, char* target, int targetSize) {
  if (targetSize > 0) target[0] = 0;
  if (strncmp(arguments, "-extract", 8) != 0) return false;
  const char* blank = strchr(arguments + 3, ' ');
  if (blank) CopyCut(target, blank + 1, targetSize);
  return true;
}

bool ComposeLockFilePath(const char* base, char* out, int size) {
  static const char kName[] = "\\__loader.tmp";
  if (size <= 0) return false;
  size_t length = strlen(base);
  // A drive root such as c:\ loses its separator; a three-letter directory
  // name keeps all three.
  if (length == 3 && (base[2] == '\\' || base[2] == '/')) length = 2;
  if (length + sizeof kName > (size_t)size) {
    out[0] = 0;
    return false;
  }
  memcpy(out, base, length);
  memcpy(out + length, kName, sizeof kName);
  return true;
}

int32_t ClampPercent(int32_t percent) {
  if (percent < 0) return 0;
  if (percent > 100) return 100;
  return percent;
}

int32_t AccountProgress(int32_t position) {
  uint32_t expected = gTotals.bytesExpected;
  if (expected == 0) return -1;
  if (position <= gTotals.lastPosition) gTotals.bytesDone += (uint32_t)gTotals.lastPosition;
  gTotals.lastPosition = position;
  uint32_t reached = gTotals.bytesDone + (uint32_t)position;
  // Below 100 bytes expected the hundredth is 0: use the exact share instead.
  uint32_t percent = expected < 100 ? reached * 100 / expected : reached / (expected / 100);
  if (expected < 100 && reached >= expected) percent = 100;
  return (int32_t)(percent > 100 ? 100 : percent);
}

bool QueueLookDue(uint32_t now) {
  if (gTotals.queueLooked && now - gTotals.lastQueueLook < (uint32_t)kQueueLookInterval) return false;
  gTotals.queueLooked = true;
  gTotals.lastQueueLook = now;
  return true;
}
