// Ids of the bootstrap's string table (bootstrap.rc).
#pragma once

enum StringId {
  kStrCaption = 100,
  kStrDiskFull = 103,         // a format: the drive (%s)
  kStrUnpackFailed = 107,     // a format: the archive (%s), the result (%ld)
  kStrWorkDirHead = 108,
  kStrAbortedTail = 109,      // "'! Program aborted.": the end of 108, 117, 118 and 119
  kStrWorkDirChangeTail = 110,
  kStrNoWorkDirName = 111,
  kStrCannotOpen = 113,
  kStrOsRefused = 115,
  kStrNoProduct = 116,
  kStrNoLockFile = 117,       // head: the temporary base, then 109
  kStrSetupNotStarted = 118,  // head: setup's path, then 109
  kStrUnreadable = 119,       // head: the file, then 109
  kStrNotForThisFile = 120,   // a format: the installed file (%s)
};
