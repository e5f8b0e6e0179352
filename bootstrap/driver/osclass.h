// The system classes that decide how a logoff or a restart is asked for.
#pragma once
#include <cstdint>

enum OsClass : uint16_t {
  kOsOther = 0,  // outside the NT platform, neither Windows 95 nor 98 (4.90, ...)
  kOsWin95 = 1,
  kOsWin98 = 2,
  kOsNt351 = 3,
  kOsNt4 = 4,    // NT platform, build below 1382
  kOsNt5 = 5,    // NT platform, build 1382 and later
};

// versionNumber: major * 100 + minor. platformKnown: the extended version
// query succeeded, giving ntPlatform and build.
uint16_t OsClassFor(uint16_t versionNumber, bool platformKnown, bool ntPlatform, uint32_t build);
