// The layout of a distributed bootstrap file, declared once: the bootstrap
// reads its markers, the container reader walks the directory and the
// volumes, and patchpack writes all of it from these declarations.
//
//            volume 0: the bootstrap file                        volume 1    ...  volume n
//  0         U                B                  dataStart       S           2S   nS    end
//  +---------+----------------+-----------+------+---------------+-----------+----+-----+
//  |bootstrap| unloader image | directory | data of the entries, one stream cut into   |
//  |  image  | (loose: to EOF)|           | volumes of S bytes, S = size of volume 0   |
//  +---------+----------------+-----------+------+---------------+-----------+----+-----+
//
//  Markers in the bootstrap image (each a tag, a field of 15 characters, a
//  zero byte; a build step writes a decimal number over the field's start):
//    "UNLOAD:"  "xxxxxxxxxxxxxxx" \0    U: where the unloader image begins
//    "BIGFILE:" "patchpatchpatch" \0    B: where the directory begins (0: loose mode)
//
//  Directory at B, wholly inside volume 0, little-endian words:
//    +0  headerWord   0, or "KIR1" when the file carries an integrity record
//                     (older bootstraps never interpret it)
//    +4  entryCount   (at most kMaxContainerEntries)
//    +8  entryCount records, back to back:
//          +0 offset  of the entry's data, counted from dataStart
//          +4 size    of the entry's data
//          +8 name    at most 254 characters and a zero byte
//  dataStart is the first byte behind the last record's name. The record
//  whose data end last comes last: its end is the end of the data.
//
//  Volumes: stream position X lies in volume X / S at X mod S. Every volume
//  but the last holds exactly S bytes; the last reaches the end of the data.
//  One volume: its name is the bootstrap's own path. Several: the file name
//  is cut at its last "-" and volume n is named NAME-%03u.exe (n = 0) or
//  NAME-%03u.bin (n > 0): patch-000.exe, patch-001.bin, patch-002.bin.
//
//  Integrity record: the entry named "~integrity.bin", the first record of
//  the directory, its data at offset 0 (right behind the directory) and
//  wholly in volume 0, little-endian words:
//    +0   tag "KIR1"
//    +4   entryCount     the directory's, the record itself included
//    +8   volumeCount    the last volume's number + 1
//    +12  directoryCrc   CRC-32 of the directory, B up to dataStart
//    +16  entryCount pairs in directory order: size, CRC-32 of the data
//         (the record's own pair and the filler's are size, 0: not checked)
//    ...  volumeCount CRC-32s, one per volume, of its window
//    end  CRC-32 of every byte of the record before it
//  A volume's window is its first 4 KiB of stream bytes (volume 0's from B,
//  behind the images whose header fields the signer rewrites), cut at the
//  volume's end and the end of the data; the record's bytes and those of the
//  signature's filler ("~signature.bin", written by the signer) are left out.
//  A file whose headerWord says "KIR1" and whose first entry is no such
//  record is damaged (its directory cut, say), and so is one whose first
//  entry is the record and whose headerWord is not "KIR1" (the directory's
//  CRC fails). Older bootstraps take neither name in an installation (no f0_ prefix, not
//  patch.inf); their "-extract" writes them as files.
//
//  Version 2 of the record: headerWord "KIR2", the record above unchanged
//  and a second part, the entry "~integrity2.bin", the second record of the
//  directory, its data right behind the record's and wholly in volume 0. It
//  guards what the bootstrap reads in place, little-endian words:
//    +0   tag "KIR2"
//    +4   entryCount     the directory's
//    +8   unloaderStart  U
//    +12  checksumAt     where the image's PE checksum lies (4 bytes)
//    +16  tableEntryAt   where its certificate table entry lies (8 bytes)
//    +20  imageCrc       CRC-32 of bytes 0 to U, the two fields a signer
//                        rewrites left out (both at U: the image is no PE image)
//    +24  unloaderCrc    CRC-32 of bytes U to B
//    +28  entryCount pairs in directory order: tailStart, tailCrc, the CRC-32
//         of the entry's data from tailStart on: for a payload archive
//         ("f0_") its central directory and end record (the whole entry when
//         they cannot be told apart), for every other entry size, 0
//    end  CRC-32 of every byte of the part before it
//  The first part holds the second's CRC like any entry's. An older
//  bootstrap reads the first part as before (the directory's CRC covers
//  "KIR2") and takes the second for an entry of no installation. With
//  version 2 a payload archive's tail is checked before each use, and a
//  member the reader would skip (method, encryption, version, or a name that
//  "*.*" misses) is an error, not a skip.
#pragma once
#include <cstdint>

// The marker texts. The whole "BIGFILE:" text may stand only once in the
// bootstrap image, at the marker itself, since the container reader takes
// the first one in the file; its search key is put together at run time from
// the two halves, and the bootstrap never refers to kBigfileTag.
#define KES_UNLOAD_TAG "UNLOAD:"
#define KES_UNLOAD_FILLER "xxxxxxxxxxxxxxx"
#define KES_BIGFILE_TAG_HEAD "BIGF"
#define KES_BIGFILE_TAG_TAIL "ILE:"
#define KES_BIGFILE_FILLER "patchpatchpatch"

constexpr char kUnloadTag[] = KES_UNLOAD_TAG;
constexpr char kUnloadFiller[] = KES_UNLOAD_FILLER;
constexpr char kBigfileTag[] = KES_BIGFILE_TAG_HEAD KES_BIGFILE_TAG_TAIL;
constexpr char kBigfileFiller[] = KES_BIGFILE_FILLER;

enum {
  kMarkerFieldLength = 15,
  kUnloadTagLength = sizeof KES_UNLOAD_TAG - 1,
  kBigfileTagLength = sizeof KES_BIGFILE_TAG_HEAD KES_BIGFILE_TAG_TAIL - 1,
  kBigfileTagHalf = sizeof KES_BIGFILE_TAG_HEAD - 1,
};
static_assert(sizeof KES_UNLOAD_FILLER - 1 == kMarkerFieldLength, "the UNLOAD field has 15 characters");
static_assert(sizeof KES_BIGFILE_FILLER - 1 == kMarkerFieldLength, "the BIGFILE field has 15 characters");
static_assert(sizeof KES_BIGFILE_TAG_TAIL - 1 == kBigfileTagHalf, "the search key is two halves of 4");

// The container reader scans volume 0 for the BIGFILE marker in chunks of
// this size and counts the marker only when its tag lies in one chunk; the
// entry copy moves at most this many bytes per read.
enum { kContainerChunkSize = 32000 };

enum {
  kDirectoryHeaderSize = 8,       // headerWord, entryCount
  kRecordFixedSize = 8,           // offset, size; the name follows
  kMaxContainerEntries = 10000,
  kContainerNameSize = 255,       // a name of at most 254 characters and its zero byte
};

// Marker values and every place in the volume stream stay below 2^31: the
// bootstrap reads the markers as signed 32-bit numbers and seeks with them.
constexpr uint64_t kStreamLimit = 1ull << 31;
// Volume numbers are 16-bit: volumes 0 to 65535.
constexpr uint32_t kMaxVolumes = 65536;

// The integrity record and the signature's filler, by their entry names.
constexpr char kIntegrityEntryName[] = "~integrity.bin";
constexpr char kSignatureEntryName[] = "~signature.bin";
constexpr char kIntegrityTag[] = "KIR1";
// The headerWord of a directory followed by an integrity record: "KIR1"
// read as a little-endian word.
constexpr uint32_t kIntegrityHeaderWord = 0x3152494Bu;
// The record's second part (version 2) and its headerWord, "KIR2".
constexpr char kGuardsEntryName[] = "~integrity2.bin";
constexpr char kGuardsTag[] = "KIR2";
constexpr uint32_t kGuardsHeaderWord = 0x3252494Bu;
enum {
  kGuardsHeaderSize = 28,     // tag, entryCount, U, checksumAt, tableEntryAt, imageCrc, unloaderCrc
  kGuardsPairSize = 8,        // tailStart, tailCrc of one entry
  kChecksumFieldSize = 4,     // the PE checksum
  kTableEntryFieldSize = 8,   // the certificate table's directory entry
};
// The size of the second part of a container with entries entries.
inline uint64_t GuardsRecordSize(uint64_t entries) { return kGuardsHeaderSize + kGuardsPairSize * entries + 4; }

enum {
  kIntegrityHeaderSize = 16,  // tag, entryCount, volumeCount, directoryCrc
  kIntegrityPairSize = 8,     // size, CRC-32 of one entry
  kIntegrityWindow = 4096,    // the stream bytes of each volume its CRC covers
};

// The size of the record of a container with entries entries and volumes volumes.
inline uint64_t IntegrityRecordSize(uint64_t entries, uint64_t volumes) {
  return kIntegrityHeaderSize + kIntegrityPairSize * entries + 4 * volumes + 4;
}

// A range of stream positions, start up to end (not included).
struct StreamSpan {
  uint32_t start;
  uint32_t end;
};

// The window of volume n of a container with volumes of volumeSize bytes,
// its directory at directoryOffset and its data ending at dataEnd (all below
// 2^31, as the container requires).
inline StreamSpan IntegrityWindow(uint32_t n, uint32_t volumeSize, uint32_t directoryOffset, uint32_t dataEnd) {
  StreamSpan w;
  uint32_t volumeStart = n * volumeSize;
  w.start = n == 0 ? directoryOffset : volumeStart;
  w.end = w.start + kIntegrityWindow;
  if (w.end > volumeStart + volumeSize) w.end = volumeStart + volumeSize;
  if (w.end > dataEnd) w.end = dataEnd;
  if (w.end < w.start) w.end = w.start;
  return w;
}

constexpr char kFirstVolumeExtension[] = "exe";
constexpr char kLaterVolumeExtension[] = "bin";
// "-", up to five digits of a 16-bit volume number, ".exe" or ".bin" and
// the zero byte.
enum { kVolumeSuffixSize = 11 };

// The 16-bit little-endian half word at p.
inline uint16_t LittleHalf(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The 32-bit little-endian word at p.
inline uint32_t LittleWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The name suffix of volume n: "-" and n in at least three digits, zero
// padded, then ".exe" for volume 0 and ".bin" for every later volume.
// out holds kVolumeSuffixSize bytes.
inline void VolumeSuffix(char* out, uint16_t n) {
  char digits[5];
  unsigned value = n;
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count < 3) digits[count++] = '0';
  *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out++ = '.';
  const char* extension = n == 0 ? kFirstVolumeExtension : kLaterVolumeExtension;
  for (int i = 0; i < 4; ++i) *out++ = extension[i];
}
