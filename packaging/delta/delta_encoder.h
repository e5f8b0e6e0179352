// The delta encoder of patchpack: the new file as a delta against its
// counterpart (payload/delta/format.h), made from the suffix array of the
// old file: approximate matches, each an exact match extended forwards and
// backwards while more than half its bytes agree, give the control, diff and
// extra streams, deflated block by block; where it comes out smaller, the
// same with the x86 branch operands of both files converted. The new file is scanned in pieces
// of kDeltaScanPiece bytes and the blocks are deflated on every core; where
// the pieces and the blocks lie depends on the files alone, so the bytes
// never depend on the number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest old file the encoder takes: its suffix array holds four bytes
// a byte beside the two files, about 6 times the old file in all, which a
// 32-bit patchpack.exe can still hold with a new file of the same size.
constexpr uint64_t kDeltaOldSizeLimit = 128ull << 20;

// The new file is scanned for matches in pieces of this size, each on its own.
enum { kDeltaScanPiece = 1 << 20 };

// Whether the delta converts the x86 branch operands of both files.
enum class DeltaBranches {
  kSmaller,  // made both ways, the smaller kept (the plain one on a tie)
  kNever,
  kAlways,
};

struct DeltaEncoderOptions {
  unsigned threads = 0;  // 0: one per core
  DeltaBranches branches = DeltaBranches::kSmaller;
};

// Makes the delta of newFile against oldFile into delta (replaced). Returns
// false with why in error, leaving delta empty, when the old file is larger
// than kDeltaOldSizeLimit or the new file than kDeltaFileLimit.
bool EncodeDelta(const uint8_t* oldFile, size_t oldSize, const uint8_t* newFile, size_t newSize,
                 const DeltaEncoderOptions& options, std::vector<uint8_t>* delta, std::string* error);
