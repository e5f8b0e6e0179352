// Fuzz target: the delta applier on arbitrary deltas against a small old
// file (FuzzOldFile; the seeds are real deltas against it, so that the
// fuzzer starts past the check of the old file's size and CRC-32).
//
// The applier must neither crash nor read outside the old file or the delta
// (the reads abort when they would), never write more than the new size its
// header names, and what it calls applied must have that size and CRC-32
// and pass the integrity check.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "delta_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes old = FuzzOldFile();
  MemoryApplication m;
  m.Take(old.data(), old.size(), data, size);
  DeltaHeader header = {};
  DeltaResult result = m.Apply(&header);
  if (m.outside) std::abort();
  if (result != kDeltaDamaged && result != kDeltaOldMismatch && result != kDeltaNewMismatch &&
      result != kDeltaApplied)
    std::abort();
  // Bytes are written only once the header has been read.
  if (m.written > header.newSize) std::abort();
  if (result == kDeltaApplied &&
      (m.written != header.newSize || crc32(0, m.out.data(), static_cast<uInt>(m.out.size())) != header.newCrc))
    std::abort();
  // A delta that applies passes the integrity check.
  if (result == kDeltaApplied && m.Check() != kDeltaApplied) std::abort();
  return 0;
}
