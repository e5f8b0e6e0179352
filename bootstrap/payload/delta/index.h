// The deltas' index, declared once: which files the bootstrap makes from
// installed files before setup runs, from which deltas, and which installed
// files the copies of patch.inf may bring only with the size and CRC-32 the
// patch was made for. patchpack writes it from these declarations; the
// bootstrap and patchpack's own rebuild of the work directory read it with
// the same reader.
//
// Where it lies: the entry kDeltaIndexName of the container (big mode), or
// the file of that name beside the bootstrap (loose mode). A payload without
// it has no deltas and no planned reuse: the copies run as patch.inf says.
// The deltas (payload/delta/format.h) and the whole copies lie beside it the
// same way, each an entry or file under the name its record gives; none is
// ever an f0_ archive or patch.inf, so that no pass unpacks them.
//
//  Header, little-endian words:
//    +0   tag "KDX1"
//    +4   indexCrc     CRC-32 of every byte of the index from +8 to its end
//                      (a loose-mode index has no integrity record to vouch for it)
//    +8   indexSize    every byte of the index, this header included
//    +12  targetCount  files that deltas make
//    +16  reuseCount   installed files that the copies check
//    +20  targetCount target records, then reuseCount reuse records
//
//  A text: a 16-bit length that counts its zero byte, then that many bytes,
//  the last one zero and no other. Every text is at most kDeltaTextSize
//  bytes with its zero.
//
//  Target record, one for each file that deltas make:
//    +0   newSize      the new file's size
//    +4   newCrc       its CRC-32
//    +8   sourceCount  16-bit: delta records that follow, at least one
//    +10  flags        16-bit: bit 0, a whole copy of the new file is shipped
//    +12  text target  its path below the work directory, '\' between parts
//    ...  text whole   with flag bit 0 only: the entry or file that holds the
//                      new file's bytes as they are
//    ...  sourceCount delta records:
//           +0  oldSize     the counterpart's size
//           +4  oldCrc      its CRC-32
//           +8  deltaSize   the delta's size
//           +12 text counterpart  the installed file's path below the
//                                 product's program directory
//           ...  text delta       the entry or file that holds the delta
//  A target's delta records name different counterpart contents (one delta
//  for each among the installed releases); the first whose counterpart is
//  found with its size and CRC-32 is applied. No record matches: the whole
//  copy is taken when there is one, otherwise the run stops before setup,
//  naming the installed file.
//
//  Reuse record, one for each file of the plan that a patch.inf line copies:
//    +0   size         the installed file's size
//    +4   crc          its CRC-32
//    +8   text name    its name at the top of the work directory (the copy is flat)
//  A copy of a file of that name (compared without regard to ASCII case)
//  that comes out of another size or CRC-32 stops the run before setup.
//
//  Paths (target, counterpart) are relative: no drive, no leading '\', no
//  '/', ':' or control character, no empty part, and no part that is only
//  dots and blanks. Entry names (whole, delta) are plain names that begin
//  with '~'. A reuse name is a plain name. Targets are distinct, compared
//  without regard to ASCII case, and so are reuse names. Every rule is checked
//  when the index is read: an index that breaks one is damaged as a whole.
#pragma once
#include <cstdint>

constexpr char kDeltaIndexName[] = "~deltas.idx";
constexpr char kDeltaIndexTag[] = "KDX1";
// "KDX1" read as a little-endian word.
constexpr uint32_t kDeltaIndexWord = 0x3158444Bu;

enum {
  kDeltaIndexHeaderSize = 20,
  kDeltaIndexCrcStart = 8,
  kDeltaTargetFixedSize = 12,
  kDeltaSourceFixedSize = 12,
  kReuseFixedSize = 8,
  kDeltaTextSize = 260,          // a text with its zero byte, as a Win32 path
  kDeltaMaxRecords = 10000,      // targets, and reuse files, each
  kDeltaIndexSizeLimit = 16 << 20,
};
constexpr uint32_t kDeltaWholeFlag = 1;

// A checked index in memory: the reader's records point into bytes.
struct DeltaIndex {
  const unsigned char* bytes;
  uint32_t size;
  uint32_t targetCount;
  uint32_t reuseCount;
  uint32_t firstTarget;  // offset of the first target record
  uint32_t firstReuse;   // offset of the first reuse record
};

struct DeltaTarget {
  uint32_t newSize;
  uint32_t newCrc;
  uint32_t sourceCount;
  const char* target;
  const char* whole;     // null without a whole copy
  uint32_t firstSource;  // offset of its first delta record
  uint32_t next;         // offset of the record behind its last delta record
};

struct DeltaSource {
  uint32_t oldSize;
  uint32_t oldCrc;
  uint32_t deltaSize;
  const char* counterpart;
  const char* delta;
  uint32_t next;  // offset of the record behind it
};

struct ReuseFile {
  uint32_t size;
  uint32_t crc;
  const char* name;
  uint32_t next;
};

// What reading an index found wrong, for patchpack's messages; the
// bootstrap takes only whether it is sound.
enum DeltaIndexFault {
  kIndexSound = 0,
  kIndexCut,        // shorter than its header or than indexSize says, or longer
  kIndexNotOurs,    // another tag
  kIndexCrc,        // indexCrc fails
  kIndexRecord,     // a record or a text runs past the end, or a count is wrong
  kIndexPath,       // a path, or an entry name, breaks the rules above
  kIndexTwins,      // two targets, or two reuse names, differ only in case
};

// Reads and checks the whole index of size bytes at bytes into out.
DeltaIndexFault ReadDeltaIndex(const unsigned char* bytes, uint32_t size, DeltaIndex* out);

// The records of a checked index, read at offset (firstTarget, a target's
// firstSource, firstReuse, or a record's next).
void ReadDeltaTarget(const DeltaIndex& index, uint32_t offset, DeltaTarget* out);
void ReadDeltaSource(const DeltaIndex& index, uint32_t offset, DeltaSource* out);
void ReadReuseFile(const DeltaIndex& index, uint32_t offset, ReuseFile* out);

// The rules for a relative path, and for an entry name ('~' first), as above.
bool IsDeltaPath(const char* text);
bool IsDeltaEntryName(const char* text);

// The reuse record of name, compared without regard to ASCII case, or
// false when the plan has none.
bool FindReuseFile(const DeltaIndex& index, const char* name, ReuseFile* out);
