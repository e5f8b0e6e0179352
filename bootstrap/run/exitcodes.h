// The bootstrap's exit codes: how a script that runs the patch unattended
// tells how the run ended. Every ending before setup has a code of its own;
// the README's table gives the same meanings.
#pragma once

enum ExitCode {
  kExitCompleted = 0,           // setup was started and has ended; -extract wrote every entry;
                                // and, as ever, the refusal of NT 3.51 (message 115)
  kExitDamaged = -1,            // volume files missing, cut or damaged; -extract with entries not
                                // written, or into a target that cannot be made current
  kExitNoWindow = 1,            // the splash window could not be made (nothing is shown)
  kExitNoLockFile = 2,          // message 117: no file can be made in the temporary directory
  kExitNoWorkDirName = 3,       // message 111: no free work directory name
  kExitWorkDirNotMade = 4,      // messages 108 and 109: the work directory cannot be made
  kExitWorkDirNotCurrent = 5,   // messages 108 and 110: the work directory cannot be made current
  kExitDiskFull = 6,            // message 103: the work drive is full
  kExitUnpackFailed = 7,        // message 107: an archive cannot be unpacked or copied out
  kExitNoProduct = 8,           // message 116: no installed product
  kExitUnreadable = 9,          // message 119: kesinfo.inf without a usable source path
  kExitSetupNotStarted = 10,    // message 118: setup.exe cannot be started
  kExitClosed = 11,             // the splash window was closed before setup started
  kExitInstalledMismatch = 12,  // message 120: an installed file is not the one the patch was made for
};
