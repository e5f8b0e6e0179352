// The two passes over the payload archives: the sizing pass lists every
// archive into the totals and unpacks the runtime-library archives at once;
// the extraction pass unpacks the rest with the progress bar following.
#pragma once
#include <cstdint>

class VolumeContainer;

// Per-entry callback of the sizing pass; name may be null (an installed file).
void CountEntry(const char* name, uint32_t size, int32_t value);

// Per-entry callback of the extraction pass: remembers the last name listed.
void NoteLastEntry(const char* name, uint32_t size, int32_t value);

// The result of a big-mode pass when a payload entry could not be copied out
// of the container whole (patch.inf: a volume that cannot be read, a full
// work drive); beside the ZIP reader's result codes, none of which it shares.
enum { kResultEntryNotCopied = 1003 };

// Positions in the volume stream, from start up to (not including) end.
struct StreamRange {
  uint32_t start, end;
};

// Big mode: the "f0_" entries of the container, each read in place from the
// volume files. Loose mode: the f0_* files beside the bootstrap. Both return
// 0, or the result code of the first archive that could not be unpacked
// (the pass stops there): in the sizing pass, an archive unpacked at once
// for its runtime library. A big-mode pass whose archive failed for its
// bytes (not for a write or for memory) sets failedBytes, when given, to the
// part of the stream at fault where the reader knows it (a read that came up
// short, an entry that failed); otherwise it leaves it empty.
// A big-mode pass returns kResultEntryNotCopied, and unpacks nothing, once
// a copy out of the container has failed before it.
int32_t PassContainerArchives(VolumeContainer* container, bool sizing, StreamRange* failedBytes = nullptr);
int32_t PassLooseArchives(bool sizing);

// True when an unpack result means the archive's files are in place.
bool UnpackSucceeded(int32_t result);

// The path below dir at which the ZIP reader writes the stored entry name.
// False, with out empty, when the name maps to nothing, would leave dir, or
// does not fit.
bool EntryPathBelow(const char* dir, const char* storedName, char* out, int size);
