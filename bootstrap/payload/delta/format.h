// The binary delta of one file against its counterpart (the installed file
// it was made from), declared once: the bootstrap's applier reads it and
// patchpack's encoder writes it from these declarations.
//
//  0        36                                                                     deltaSize
//  +--------+---------+-------+--------+-------+--------+--------+-------+---------+-------+
//  | header | block 0 | diff  | extra  | seeks | values | places | extra | block 1 | ...   |
//  |        | header  | counts| counts |       |        |        |       | header  |       |
//  +--------+---------+-------+--------+-------+--------+--------+-------+---------+-------+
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
//    +28  flags      bit 0: branch operands converted (below); a delta with
//                    any other bit set is refused
//    +32  blockCount 0 exactly when newSize is 0
//
//  Each block gives the next piece of the new file, at least one byte and at
//  most kDeltaBlockLimit, so that an applier holds one block in a buffer of
//  that size. Its header: twelve unsigned LEB128 numbers (7 bits a byte,
//  low first, at most 5 bytes; a small file's delta is then small), in
//  this order:
//    diffCountsLength   diffCountsPacked
//    extraCountsLength  extraCountsPacked
//    seeksLength        seeksPacked
//    diffLength         changedCount   (diff bytes that are not zero)
//    valuesPacked       placesPacked
//    extraLength        extraPacked
//  then the six streams back to back in that order, each a raw deflate
//  stream (no zlib or gzip wrapper) of exactly its packed size that gives
//  exactly its length; a stream with nothing in it is absent (packed 0), and
//  only those. The three control lengths together are at most
//  kDeltaControlLimit, diffLength + extraLength at most kDeltaBlockLimit,
//  changedCount at most diffLength. The last block ends at deltaSize.
//
//  The diff bytes of a block (diffLength of them) are mostly zero, and are
//  stored as two streams: "values", the changedCount bytes that are not
//  zero, in order; then "places", for each of them one unsigned LEB128 number,
//  the zero bytes in front of it since the one before (or the block's
//  start). The zero bytes behind the last one fill up to diffLength. The
//  places stream inflates to exactly changedCount numbers.
//
//  The control streams hold a list of triples (d, e, s), the d in the diff
//  counts, the e in the extra counts, the s in the seeks (apart, each kind
//  compresses better), each an unsigned LEB128 number (7 bits a byte, low
//  first, at most 5 bytes), s zigzag-coded (0, -1, 1, -2, ... as 0, 1, 2,
//  3, ...):
//    d  bytes of the new file, each the next diff byte plus the old byte at
//       the old position (modulo 256); the old position moves on by d
//    e  bytes of the new file copied from the extra stream
//    s  a signed move of the old position
//  The old position starts at 0 and runs on across the blocks. It never
//  leaves 0..oldSize, and d old bytes from it lie inside the old file. The
//  d of a block sum to its diffLength, the e to its extraLength, and the
//  three control streams end together at their lengths.
//
//  Branch operands (flag bit 0): the diff and extra bytes then give the new
//  file with its x86 call and jump operands made absolute, and the diff
//  bytes are added to the old file converted the same way, so that code
//  that moved keeps its bytes. A file position p is a branch when its byte
//  is E8 or E9, p + 4 lies in the file, the byte at p + 4 is 00 or FF, and
//  none of the (up to) four bytes before p is E8 or E9; its operand, the
//  little-endian word at p + 1, is replaced by (operand + p + 5) modulo
//  2^25, its bit 24 copied into the top 7 bits. The decision looks only at
//  the bytes p - 4 .. p + 4 of the file as it is, so the old file converts
//  at any place on its own; the new file is converted back front to back.
//
//  The applier checks oldSize and oldCrc against the installed file before
//  it writes a byte, every field above before it uses it, and the new file's
//  size, newCrc and deltaCrc at the end.
#pragma once
#include <cstdint>

// The magic "KDL1" read as a little-endian word.
constexpr uint32_t kDeltaMagicWord = 0x314C444Bu;

enum {
  kDeltaHeaderSize = 36,
  kDeltaCrcStart = 8,             // deltaCrc covers the bytes from here on
  kDeltaBlockFields = 12,         // the numbers of a block header
  kDeltaMinBlockHeaderSize = 12,  // each of them one byte
  kDeltaMaxBlockHeaderSize = 60,  // each of them five
  // The new bytes of one block: the applier's one large buffer. A block
  // restarts its deflate streams, which costs a few hundred bytes each; a
  // MiB keeps that below half a percent of a delta of compiled code.
  kDeltaBlockLimit = 1 << 20,
  // The control bytes of one block, its three control streams together:
  // the encoder ends a block early rather than pass it (a triple takes at
  // most 15 bytes).
  kDeltaControlLimit = 64 << 10,
  kDeltaMaxNumberBytes = 5,       // a 32-bit LEB128 number
};

// Sizes of the old and the new file: below 2^31, as every offset of the
// bootstrap's file access.
constexpr uint32_t kDeltaFileLimit = 0x7FFFFFFFu;

// The flags a delta may carry.
constexpr uint32_t kDeltaBranchFlag = 1;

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
  // The control streams: diff counts, extra counts, seeks.
  uint32_t controlLength[3], controlPacked[3];
  uint32_t diffLength, changedCount;
  uint32_t valuesPacked, placesPacked;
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
  if ((out->flags & ~kDeltaBranchFlag) != 0 || out->deltaSize < kDeltaHeaderSize) return false;
  if (out->oldSize > kDeltaFileLimit || out->newSize > kDeltaFileLimit) return false;
  if (out->blockCount > (out->deltaSize - kDeltaHeaderSize) / kDeltaMinBlockHeaderSize) return false;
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

// Takes the kDeltaBlockFields numbers of a block header in field into out.
// Returns false when its lengths pass the limits or a stream is absent
// where it has something to give or present where it has nothing.
inline bool TakeDeltaBlockHeader(const uint32_t* field, DeltaBlockHeader* out) {
  uint32_t control = 0;
  for (int k = 0; k < 3; ++k) {
    out->controlLength[k] = field[2 * k];
    out->controlPacked[k] = field[2 * k + 1];
    if (out->controlLength[k] > kDeltaControlLimit - control) return false;
    control += out->controlLength[k];
    if ((out->controlLength[k] == 0) != (out->controlPacked[k] == 0)) return false;
  }
  out->diffLength = field[6];
  out->changedCount = field[7];
  out->valuesPacked = field[8];
  out->placesPacked = field[9];
  out->extraLength = field[10];
  out->extraPacked = field[11];
  if (out->diffLength > kDeltaBlockLimit || out->extraLength > kDeltaBlockLimit ||
      out->diffLength + out->extraLength > kDeltaBlockLimit || out->changedCount > out->diffLength)
    return false;
  if (out->diffLength + out->extraLength == 0) return false;
  if ((out->changedCount == 0) != (out->placesPacked == 0)) return false;
  if ((out->changedCount == 0) != (out->valuesPacked == 0)) return false;
  if ((out->extraLength == 0) != (out->extraPacked == 0)) return false;
  return true;
}

// The numbers of a block header, in the order drawn above.
inline void DeltaBlockFieldsOf(const DeltaBlockHeader& b, uint32_t* field) {
  for (int k = 0; k < 3; ++k) {
    field[2 * k] = b.controlLength[k];
    field[2 * k + 1] = b.controlPacked[k];
  }
  field[6] = b.diffLength;
  field[7] = b.changedCount;
  field[8] = b.valuesPacked;
  field[9] = b.placesPacked;
  field[10] = b.extraLength;
  field[11] = b.extraPacked;
}

// Writes v as an unsigned LEB128 number at p; returns its bytes (1 to 5).
inline int PutDeltaNumber(unsigned char* p, uint32_t v) {
  int n = 0;
  while (v >= 0x80) {
    p[n++] = static_cast<unsigned char>(v | 0x80);
    v >>= 7;
  }
  p[n++] = static_cast<unsigned char>(v);
  return n;
}

// Writes a block header at p (kDeltaMaxBlockHeaderSize bytes of room);
// returns its size.
inline int WriteDeltaBlockHeader(const DeltaBlockHeader& b, unsigned char* p) {
  uint32_t field[kDeltaBlockFields];
  DeltaBlockFieldsOf(b, field);
  int n = 0;
  for (int k = 0; k < kDeltaBlockFields; ++k) n += PutDeltaNumber(p + n, field[k]);
  return n;
}

// Branch operands: whether position i of the bytes at b (lowest its first
// byte of the file that b holds, i + 4 inside b) is a branch.
inline bool IsDeltaBranch(const unsigned char* b, int32_t lowest, int32_t i) {
  if ((b[i] & 0xFE) != 0xE8) return false;
  if (b[i + 4] != 0x00 && b[i + 4] != 0xFF) return false;
  for (int32_t j = i - 4 < lowest ? lowest : i - 4; j < i; ++j)
    if ((b[j] & 0xFE) == 0xE8) return false;
  return true;
}

// The operand of the branch at file position p converted, or (back) converted back.
inline uint32_t ConvertDeltaOperand(uint32_t operand, uint32_t p, bool back) {
  uint32_t v = (back ? operand - (p + 5) : operand + (p + 5)) & 0x01FFFFFFu;
  return v & 0x01000000u ? v | 0xFE000000u : v;
}

// Zigzag coding of a seek: small moves either way become small numbers.
inline uint32_t ZigzagOf(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
inline int32_t UnzigzagOf(uint32_t v) {
  return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
}
