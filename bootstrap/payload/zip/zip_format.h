// The ZIP records, declared once: the bootstrap's reader walks them,
// patchpack's checks read the central directory, and patchpack's writer
// writes all three from these declarations.
//
//  An archive, front to back (bytes may stand in front of it, a stub's):
//  +------+----+-----+----+     +-------+----+-----+-------+     +---+-------+
//  |local |name|extra|data| ... |central|name|extra|comment| ... |end|comment|
//  |header|    |     |    |     |header |    |     |       |     |   |       |
//  +------+----+-----+----+     +-------+----+-----+-------+     +---+-------+
//   one per entry                one per entry: the central       the file's
//                                directory                        last record
//
//  Little-endian throughout; names and comments carry their lengths and no
//  zero byte.
//
//  Local header, "PK\3\4", kZipLocalHeaderSize bytes:
//    +0  signature          +4  version needed     +6  flags
//    +8  method             +10 time (DOS)         +12 date (DOS)
//    +14 CRC-32             +18 compressed size    +22 size
//    +26 name length        +28 extra length
//  Central header, "PK\1\2", kZipCentralHeaderSize bytes:
//    +0  signature          +4  version made by (low byte the version, high byte the host)
//    +6  version needed (the same two bytes)       +8  flags
//    +10 method             +12 time (DOS)         +14 date (DOS)
//    +16 CRC-32             +20 compressed size    +24 size
//    +28 name length        +30 extra length       +32 comment length
//    +34 disk               +36 internal attributes
//    +38 external attributes                       +42 offset of the local header
//  End record, "PK\5\6", kZipEndRecordSize bytes, found by a search back
//  from the end of the file over the record and the longest comment:
//    +0  signature          +4  this disk          +6  the directory's disk
//    +8  entries on this disk                      +10 entries
//    +12 directory size     +16 directory offset   +20 comment length
//  The directory really begins at the end record's place less the
//  directory's size; where its stored offset says otherwise, the difference
//  (bytes in front of the archive) is added to every stored offset.
//
//  Extra field: blocks of an id (2 bytes), a size (2) and size bytes of data.
//  The Unicode path block: a version (1 byte), the CRC-32 of the header's
//  stored name (4), then the name in UTF-8 (the rest of the block).
//
//  With flag bit 3 the local header's CRC and sizes are zero and follow the
//  data; the central header holds them in any case.
#pragma once
#include <cstdint>

constexpr uint32_t kZipLocalSignature = 0x04034b50;    // "PK\3\4"
constexpr uint32_t kZipCentralSignature = 0x02014b50;  // "PK\1\2"
constexpr uint32_t kZipEndSignature = 0x06054b50;      // "PK\5\6"

enum {
  kZipSignatureSize = 4,
  kZipLocalHeaderSize = 30,    // the name and the extra field follow
  kZipCentralHeaderSize = 46,  // the name, the extra field and the comment follow
  kZipEndRecordSize = 22,      // the archive's comment follows
  kZipLongestName = 65535,     // the lengths of names and comments are 16-bit fields
  kZipLongestComment = 65535,
  kZipExtraHeaderSize = 4,     // an extra field block's id and size
};

// The general-purpose flags.
enum {
  kZipFlagEncrypted = 1 << 0,
  kZipFlagBigWindow = 1 << 1,       // imploded: an 8 KiB dictionary (clear: 4 KiB)
  kZipFlagThreeTrees = 1 << 2,      // imploded: a literal table as well (clear: lengths and distances)
  kZipFlagDataDescriptor = 1 << 3,  // the CRC and sizes follow the data
  kZipFlagUtf8Name = 1 << 11,       // the name (and comment) is UTF-8
};

// The compression methods.
enum {
  kZipMethodStored = 0,
  kZipMethodShrunk = 1,
  kZipMethodLastReduced = 5,  // 2 to 5: reduced with factors 1 to 4
  kZipMethodImploded = 6,
  kZipMethodTokenized = 7,    // reserved: no tool writes it
  kZipMethodDeflated = 8,
};

// Deflated data are a raw deflate stream (no zlib header, no check value):
// zlib's windowBits for it, a 32 KiB window.
enum { kZipDeflateWindowBits = -15 };

// Versions, as the low byte of "version made by" and "version needed"
// stores them: the version times ten.
enum {
  kZipVersionStored = 10,    // 1.0: stored data
  kZipVersionDeflated = 20,  // 2.0: deflated and imploded data, folders
  kZipVersionZip64 = 45,     // 4.5: zip64 records
};

// Hosts, the high byte of "version made by" and "version needed".
enum {
  kZipHostFat = 0,    // MS-DOS, OS/2 FAT
  kZipHostVms = 2,    // OpenVMS
  kZipHostVmCms = 4,  // VM/CMS
  kZipHostCpm = 9,    // CP/M
  kZipHostNtfs = 10,  // Windows NTFS
};

// Extra field blocks, by their ids.
enum {
  kZipUnicodePathField = 0x7075,
  kZipUnicodePathVersion = 1,
  kZipUnicodePathHeaderSize = 5,  // the version and the CRC-32 before the name
};

// DOS time: hours << 11 | minutes << 5 | seconds / 2. DOS date:
// (year - 1980) << 9 | month << 5 | day, in 7 bits of years.
enum {
  kZipDosHourShift = 11,
  kZipDosMinuteShift = 5,
  kZipDosYearShift = 9,
  kZipDosMonthShift = 5,
  kZipDosFirstYear = 1980,
  kZipDosLastYear = 1980 + 127,
};
