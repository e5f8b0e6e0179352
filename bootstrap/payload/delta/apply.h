// The delta applier: writes a new file from its counterpart (the old file)
// and a delta (payload/delta/format.h), streaming, in the fixed memory of
// one DeltaWork, through callbacks, so that the bootstrap reads and writes
// Win32 files and the tests memory. The deflate streams are read through
// zlib's inflateBack, one stream decoded whole into the block buffer.
#pragma once
#include <cstdint>

#include "payload/delta/format.h"

// What an application ended with, each with its meaning.
enum DeltaResult {
  kDeltaApplied = 0,       // the new file is written whole and its size and CRC-32 are the delta's
  kDeltaDamaged = 1,       // the delta is not one of this format, is cut or damaged (its own CRC fails)
  kDeltaOldMismatch = 2,   // the old file's size or CRC-32 is not the one the delta was made against
  kDeltaReadFailed = 3,    // the old file or the delta could not be read
  kDeltaWriteFailed = 4,   // the new file could not be written (a full disk, say)
  kDeltaNewMismatch = 5,   // the new file came out of another size or CRC-32 than the delta says
  kDeltaNoMemory = 6,      // zlib's state did not fit the work area
};

// The meaning of a result, as a short English phrase (for logs and tests).
const char* DeltaResultText(DeltaResult result);

// The files of one application. Each callback gets context first.
struct DeltaIo {
  // Reads up to size bytes of the delta following those read before into
  // buffer; returns how many (0 at its end), or -1 when reading failed.
  int32_t (*readDelta)(void* context, unsigned char* buffer, uint32_t size);
  // Reads size bytes of the old file from offset (inside its oldSize bytes);
  // returns false when that failed.
  bool (*readOld)(void* context, uint32_t offset, unsigned char* buffer, uint32_t size);
  // Appends size bytes to the new file; returns false when that failed.
  bool (*writeNew)(void* context, const unsigned char* buffer, uint32_t size);
  void* context;
  uint32_t oldSize;  // the old file's size as found
};

enum {
  kDeltaOutputChunk = 32 << 10,  // the new file is written in pieces of this size
  kDeltaInputChunk = 4 << 10,    // the delta is read in pieces of this size
  // Converted branch operands: the old file is read in pieces of this
  // size, each with the 8 bytes before it and the 4 after it.
  kDeltaOldPiece = 4 << 10,
  kDeltaOldMargin = 12,
  kDeltaWindowSize = 1 << 15,    // inflateBack's window for 15-bit distances
  // zlib's inflate state (about 7 KiB; a 64-bit host's a little more).
  kDeltaArenaSize = 12 << 10,
};

// Everything an application needs besides the callbacks: 1,200,160 bytes,
// taken once by the caller (the bootstrap keeps one for all its deltas).
struct DeltaWork {
  unsigned char block[kDeltaBlockLimit];    // one block's diff bytes, then its extra bytes
  unsigned char control[kDeltaControlLimit];
  unsigned char output[kDeltaOutputChunk];
  unsigned char window[kDeltaWindowSize];
  unsigned char input[kDeltaInputChunk];
  unsigned char oldPiece[kDeltaOldPiece + kDeltaOldMargin];
  alignas(16) unsigned char arena[kDeltaArenaSize];
  uint32_t arenaUsed;
};

// Reads the whole delta through io.readDelta (the other callbacks are not
// called) and checks that it is one of this format, of its size and with its
// own CRC-32: kDeltaApplied when it is, else kDeltaDamaged or
// kDeltaReadFailed. A loose-mode delta, which no integrity record vouches
// for, is checked so before it is applied: a damaged header would otherwise
// read as another old file.
DeltaResult CheckDeltaIntegrity(const DeltaIo& io, DeltaWork* work);

// Applies the delta that io.readDelta gives to the old file, writing the
// new file through io.writeNew. Reads the delta's header, checks io.oldSize
// and the old file's CRC-32 against it before it writes a byte, and checks
// the new file's size and CRC-32 and the delta's own CRC at the end. Fills
// header (when not null) once the header has been read. On any result but
// kDeltaApplied the new file may be partly written: the caller removes it.
DeltaResult ApplyDelta(const DeltaIo& io, DeltaWork* work, DeltaHeader* header);
