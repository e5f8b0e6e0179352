// The deltas' index and the files it names (deltas, whole copies) where the
// payload holds them: entries of the container, read in place through the
// volume files (big mode), or files beside the bootstrap (loose mode).
// Nothing of them is ever copied into the work directory.
#pragma once
#include <cstdint>

#include "payload/delta/index.h"
#include "payload/zip/platform.h"
#include "payload/zip/zip.h"
#include "run/state.h"

class VolumeContainer;

// One entry or file opened for reading front to back.
struct PayloadFile {
  ZipSpan span;           // where its bytes lie; loose mode: the whole file, volume 0
  ZipOutput file;         // the volume file open now, or kNoOutput
  uint32_t volume;        // its number
  uint32_t position;      // bytes read so far
  char path[kPathSize];   // loose mode: the file's path
};

// Opens the entry name of container, or (container null) the file name
// beside the bootstrap. False, with nothing open, when there is none.
bool OpenPayloadFile(VolumeContainer* container, const char* name, PayloadFile* out);

// Reads up to size bytes following those read before; returns how many (0
// at its end), or -1 when a volume file or the file cannot be read whole.
int32_t ReadPayloadFile(PayloadFile* file, unsigned char* buffer, uint32_t size);

void ClosePayloadFile(PayloadFile* file);

enum IndexFinding {
  kNoDeltaIndex = 0,  // the payload has none: the run goes as a patch without deltas
  kDeltaIndexRead,    // read and checked whole
  kDeltaIndexDamaged, // cut, damaged or unreadable: the run stops with the damaged-entry box
};

// Reads the index of the payload into memory of its own (kept for the run)
// and checks it; fills out when it is sound.
IndexFinding LoadDeltaIndex(VolumeContainer* container, DeltaIndex* out);
