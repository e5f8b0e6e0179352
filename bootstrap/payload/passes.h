// The two passes over the payload archives: the sizing pass lists every
// archive into the totals and unpacks the runtime-library archives at once;
// the extraction pass unpacks the rest with the progress bar following.
#pragma once
#include <cstdint>

#include "run/state.h"

class VolumeContainer;

// Where the sizing pass's callback counts a listing: every entry's size
// goes to totals, and a runtime library among the entries (kor?.dll,
// stlport*.dll, by the whole stored name) is noted in record (runtimeName
// and runtimeFound, stlportName and stlportFound), the last one listed of
// each kind. The bootstrap counts into the run's own totals and record;
// patchpack's checks count into records of their own.
struct EntryTally {
  ProgressTotals* totals;
  BootstrapState* record;
};

// Per-entry callback of the sizing pass; context is the EntryTally, which it
// only reads. name may be null (an installed file: sized, never a library;
// the tally's record is then not read).
void CountEntry(const char* name, uint32_t size, int32_t value, void* context);

// Per-entry callback of the extraction pass: copies the name into context,
// a text of kPathSize bytes, which thus holds the last name listed.
void NoteLastEntry(const char* name, uint32_t size, int32_t value, void* context);

// The result of a big-mode pass when a payload entry could not be copied out
// of the container whole (patch.inf: a volume that cannot be read, a full
// work drive); beside the ZIP reader's result codes, none of which it shares.
enum { kResultEntryNotCopied = 1003 };
// The result of the copy pass when a file that a delta or a whole copy makes
// could not be written into the work directory.
enum { kResultDeltaNotWritten = 1005 };

// Positions in the volume stream, from start up to (not including) end.
struct StreamRange {
  uint32_t start, end;
};

// How a pass ended, for the caller that reports a failure.
struct PassOutcome {
  int32_t result;  // 0, or the result code of the first archive that could not be unpacked
  // Big mode: the part of the stream at fault, where the reader knows it (a
  // read that came up short, an entry that failed) and the archive failed
  // for its bytes (not for a write or for memory); otherwise empty.
  StreamRange failedBytes;
  // The archive the pass came to last, as the payload names it (the
  // container entry, the file beside the bootstrap): after a failure, the
  // one that failed. A pass that comes to no archive leaves it as it was.
  char archive[kPathSize];
};

// Big mode: the "f0_" entries of the container, each read in place from the
// volume files. Loose mode: the f0_* files beside the bootstrap. Both stop
// at the first archive that could not be unpacked (in the sizing pass, an
// archive unpacked at once for its runtime library), fill in outcome when
// it is given, and return its result.
// A big-mode pass returns kResultEntryNotCopied, and unpacks nothing, once
// a copy out of the container has failed before it.
int32_t PassContainerArchives(VolumeContainer* container, bool sizing, PassOutcome* outcome = nullptr);
int32_t PassLooseArchives(bool sizing, PassOutcome* outcome = nullptr);

// True when an unpack result means the archive's files are in place.
bool UnpackSucceeded(int32_t result);

// The path below dir at which the ZIP reader writes the stored entry name.
// False, with out empty, when the name maps to nothing, would leave dir, or
// does not fit.
bool EntryPathBelow(const char* dir, const char* storedName, char* out, int size);
