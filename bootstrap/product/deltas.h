// The files that deltas make from installed files, written into the work
// directory in the copy pass, before the copies of patch.inf (which never
// overwrite, so that no flat copy takes a delta's place), and counted in
// the sizing pass.
//
// Choosing a delta and placing its new file are portable (deltas.cpp); the
// application itself, with its files, is the platform's (deltas_win32.cpp).
#pragma once
#include <cstdint>

#include "payload/delta/index.h"
#include "run/state.h"

class VolumeContainer;

// Adds every target's new size to totals once: a delta's new file and a
// whole copy take the same room, and only one of them is written.
void CountDeltaTargets(const DeltaIndex& index, ProgressTotals* totals);

// Tells whether the installed file at counterpart (its path below the
// program directory) has size bytes and the CRC-32 crc.
typedef bool (*CounterpartMatches)(void* context, const char* counterpart, uint32_t size, uint32_t crc);

// The first delta record of target, in record order, whose counterpart
// matches; false, with out incomplete, when none does.
bool ChooseDeltaSource(const DeltaIndex& index, const DeltaTarget& target, CounterpartMatches matches,
                       void* context, DeltaSource* out);

// The path of a target below the work directory, into out (size bytes).
// False, with out empty, when it does not fit or a part of it names a
// device (which the system would open in the file's place).
bool DeltaTargetPath(const char* workDir, const char* target, char* out, int size);

// What applying the deltas found; every finding but kDeltasDone stops the run.
enum DeltaFinding {
  kDeltasDone = 0,        // every target is in place
  kDeltasMismatch,        // an installed file matches none of its target's deltas, and no whole copy is shipped
  kDeltasDamaged,         // a delta or whole copy of the payload is damaged, cut or missing
  kDeltasNotWritten,      // a new file could not be written (or the work area could not be had)
};

struct DeltaOutcome {
  DeltaFinding finding;
  int32_t result;         // kDeltasNotWritten: the code message 107 gives
  // kDeltasMismatch: the installed file's path; kDeltasDamaged and
  // kDeltasNotWritten: the entry or file of the payload, as the index names it.
  char file[kPathSize];
};

// Makes every target of index in workDir from the installed files below
// programDir and the payload's deltas and whole copies (container null:
// loose mode), moving the progress bar. A new file that does not come out
// exact is removed. Stops at the first target that fails.
void ApplyPayloadDeltas(const DeltaIndex& index, VolumeContainer* container, const char* programDir,
                        const char* workDir, DeltaOutcome* outcome);
