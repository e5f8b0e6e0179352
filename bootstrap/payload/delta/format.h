// The binary delta of one file against its counterpart (the installed file
// it was made from), declared once: the bootstrap's applier reads it and
// patchpack's encoder writes it from these declarations.
//
//  0        36        36+24                                              deltaSize
//  +--------+---------+---------+------+-------+---------+------+-------+
//  | header | block 0 | control | diff | extra | block 1 | ...  | extra |
//  |        | header  | stream  |      |       | header  |      |       |
//  +--------+---------+---------+------+-------+---------+------+-------+
//
//  Header, little-endian words:
//    +0   magic      "KDL1"
//    +4   deltaCrc   CRC-32 of every byte of the delta from +8 to its end (a
//                    loose-mode delta has no integrity record to vouch for it)
//    +8   deltaSize  every byte of the delta, this header included
//    +12  oldSize    the counterpart's size (below 2^31)
//    +16  oldCrc     the counterpart's CRC-32
//    +20  newSize    the new file's size (below 2^31)
//    +24  newCrc     the new file's CRC-32
//    +28  flags      0; a delta with any other value is refused
//    +32  blockCount 0 exactly when newSize is 0
//
//  Each block gives the next piece of the new file, at least one byte and at
//  most kDeltaBlockLimit, so that an applier holds one block in a buffer of
//  that size. Its header, six little-endian words:
//    +0  controlLength  +4  controlPacked
//    +8  diffLength     +12 diffPacked
//    +16 extraLength    +20 extraPacked
//  then the three streams back to back, each a raw deflate stream (no zlib
//  or gzip wrapper) of exactly its packed size that inflates to exactly its
//  length; a stream of length 0 is absent (packed 0). controlLength is at
//  most kDeltaControlLimit, diffLength + extraLength at most kDeltaBlockLimit.
//  The last block ends at deltaSize.
//
//  The control stream is a list of triples (d, e, s), each an unsigned
//  LEB128 number (7 bits a byte, low first, at most 5 bytes), s zigzag-coded
//  (0, -1, 1, -2, ... as 0, 1, 2, 3, ...):
//    d  bytes of the new file, each the next diff byte plus the old byte at
//       the old position (modulo 256); the old position moves on by d
//    e  bytes of the new file copied from the extra stream
//    s  a signed move of the old position
//  The old position starts at 0 and runs on across the blocks. It never
//  leaves 0..oldSize, and d old bytes from it lie inside the old file. The
//  d of a block sum to its diffLength, the e to its extraLength, and the
//  triples end exactly at controlLength.
//
//  The applier checks oldSize and oldCrc against the installed file before
//  it writes a byte, every field above before it uses it, and the new file's
//  size, newCrc and deltaCrc at the end.
#pragma once
#include <cstdint>

constexpr char kDeltaMagic[] = "KDL1";
// "KDL1" read as a little-endian word.
constexpr uint32_t kDeltaMagicWord = 0x314C444Bu;

enum {
  kDeltaHeaderSize = 36,
  kDeltaCrcStart = 8,             // deltaCrc covers the bytes from here on
  kDeltaBlockHeaderSize = 24,
  // The new bytes of one block: the applier's one large buffer. A block
  // restarts its deflate streams, which costs a few hundred bytes each; a
  // MiB keeps that below half a percent of a delta of compiled code.
  kDeltaBlockLimit = 1 << 20,
  // The control bytes of one block: the encoder ends a block early rather
  // than pass it (a triple takes at most 15 bytes).
  kDeltaControlLimit = 64 << 10,
  kDeltaMaxNumberBytes = 5,       // a 32-bit LEB128 number
  kDeltaMaxTripleBytes = 3 * kDeltaMaxNumberBytes,
};

// Sizes of the old and the new file: below 2^31, as every offset of the
// bootstrap's file access.
constexpr uint32_t kDeltaFileLimit = 0x7FFFFFFFu;

// The header's fields, in the order drawn above.
struct DeltaHeader {
  uint32_t deltaCrc;
  uint32_t deltaSize;
  uint32_t oldSize;
  uint32_t oldCrc;
  uint32_t newSize;
  uint32_t newCrc;
  uint32_t flags;
  uint32_t blockCount;
};

// One block's header.
struct DeltaBlockHeader {
  uint32_t controlLength, controlPacked;
  uint32_t diffLength, diffPacked;
  uint32_t extraLength, extraPacked;
};

inline uint32_t DeltaWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutDeltaWord(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Reads the header of kDeltaHeaderSize bytes at p into out. Returns false
// when it is no delta of this format or its fields cannot hold together
// (sizes beyond the limits, more blocks than deltaSize has room for, blocks
// for an empty file or none for a file with bytes); out is then incomplete.
inline bool ReadDeltaHeader(const unsigned char* p, DeltaHeader* out) {
  if (DeltaWord(p) != kDeltaMagicWord) return false;
  out->deltaCrc = DeltaWord(p + 4);
  out->deltaSize = DeltaWord(p + 8);
  out->oldSize = DeltaWord(p + 12);
  out->oldCrc = DeltaWord(p + 16);
  out->newSize = DeltaWord(p + 20);
  out->newCrc = DeltaWord(p + 24);
  out->flags = DeltaWord(p + 28);
  out->blockCount = DeltaWord(p + 32);
  if (out->flags != 0 || out->deltaSize < kDeltaHeaderSize) return false;
  if (out->oldSize > kDeltaFileLimit || out->newSize > kDeltaFileLimit) return false;
  if (out->blockCount > (out->deltaSize - kDeltaHeaderSize) / kDeltaBlockHeaderSize) return false;
  if ((out->blockCount == 0) != (out->newSize == 0)) return false;
  // Every block gives at most kDeltaBlockLimit bytes and at least one.
  if (out->blockCount > out->newSize) return false;
  if (out->newSize / kDeltaBlockLimit > out->blockCount) return false;
  return true;
}

inline void WriteDeltaHeader(const DeltaHeader& h, unsigned char* p) {
  PutDeltaWord(p, kDeltaMagicWord);
  PutDeltaWord(p + 4, h.deltaCrc);
  PutDeltaWord(p + 8, h.deltaSize);
  PutDeltaWord(p + 12, h.oldSize);
  PutDeltaWord(p + 16, h.oldCrc);
  PutDeltaWord(p + 20, h.newSize);
  PutDeltaWord(p + 24, h.newCrc);
  PutDeltaWord(p + 28, h.flags);
  PutDeltaWord(p + 32, h.blockCount);
}

// Reads a block header of kDeltaBlockHeaderSize bytes at p. Returns false
// when its lengths pass the limits or a stream's packed size does not fit
// its length (absent exactly when empty).
inline bool ReadDeltaBlockHeader(const unsigned char* p, DeltaBlockHeader* out) {
  out->controlLength = DeltaWord(p);
  out->controlPacked = DeltaWord(p + 4);
  out->diffLength = DeltaWord(p + 8);
  out->diffPacked = DeltaWord(p + 12);
  out->extraLength = DeltaWord(p + 16);
  out->extraPacked = DeltaWord(p + 20);
  if (out->controlLength > kDeltaControlLimit || out->diffLength > kDeltaBlockLimit ||
      out->extraLength > kDeltaBlockLimit || out->diffLength + out->extraLength > kDeltaBlockLimit)
    return false;
  if (out->diffLength + out->extraLength == 0) return false;
  if ((out->controlLength == 0) != (out->controlPacked == 0)) return false;
  if ((out->diffLength == 0) != (out->diffPacked == 0)) return false;
  if ((out->extraLength == 0) != (out->extraPacked == 0)) return false;
  return true;
}

inline void WriteDeltaBlockHeader(const DeltaBlockHeader& b, unsigned char* p) {
  PutDeltaWord(p, b.controlLength);
  PutDeltaWord(p + 4, b.controlPacked);
  PutDeltaWord(p + 8, b.diffLength);
  PutDeltaWord(p + 12, b.diffPacked);
  PutDeltaWord(p + 16, b.extraLength);
  PutDeltaWord(p + 20, b.extraPacked);
}

// Zigzag coding of a seek: small moves either way become small numbers.
inline uint32_t ZigzagOf(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline int32_t UnzigzagOf(uint32_t v) {
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
}
