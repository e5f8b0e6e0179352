/*
 * Picks the system class by first match: 351 before the platform, the platform before 400, which
 * NT can report too.
 */
#include "driver/osclass.h"

uint16_t OsClassFor(uint16_t versionNumber, bool platformKnown, bool ntPlatform, uint32_t build) {
  if (versionNumber == 351) return kOsNt351;
  if (platformKnown && ntPlatform) return build < 1382 ? kOsNt4 : kOsNt5;
  if (versionNumber == 400 || versionNumber == 395) return kOsWin95;
  if (versionNumber == 410) return kOsWin98;
  return kOsOther;
}
