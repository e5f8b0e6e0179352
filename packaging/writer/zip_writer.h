// The ZIP writer of patchpack build: archives that the bootstrap's reader
// takes as they are. Only stored and deflated members, no data descriptors,
// no zip64, no encryption, no extra fields; every name with forward slashes,
// in the order given (the caller sorts). The members of one archive are
// deflated in parallel, in pieces of 1 MiB, and written in order, so the
// bytes never depend on the number of threads.
//
//   [local header 30 + name][data] ... [central record 46 + name] ... [end record 22]
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "payload/zip/zip_format.h"

// The host system written into "version made by": Windows NTFS. The
// bootstrap lower-cases the names of MS-DOS, VM/CMS and CP/M archives and
// reads those of the OEM hosts (MS-DOS, OS/2 HPFS, MVS, VFAT) in the OEM code
// page; this one gets neither.
constexpr uint8_t kZipMadeByHost = kZipHostNtfs;
// The largest file and archive without zip64.
constexpr uint64_t kZipLimit = 0xFFFFFFFFull;
constexpr uint32_t kZipMostMembers = 0xFFFF;

struct ZipMember {
  std::string name;  // as stored: forward slashes, no leading slash
  std::string path;  // the file on this machine
  bool utf8 = false; // the name is UTF-8 beyond ASCII: flag bit 11
};

struct ZipWriterOptions {
  int level = 9;         // zlib's deflate level; 0 stores every member
  unsigned threads = 0;  // 0: one per core
  bool fixedTime = false;  // every member gets time (SOURCE_DATE_EPOCH), read as UTC
  int64_t time = 0;
  // Called on the writing thread after each member with the bytes of input
  // read so far; may be null.
  void (*progress)(uint64_t done, void* context) = nullptr;
  void* progressContext = nullptr;
};

// One member as written: its local record's place in the archive, so that
// a part of the archive can be copied into another (CopyZipPart).
struct ZipRecord {
  std::string name;
  uint16_t flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, packedSize = 0, size = 0;
  uint64_t localOffset = 0;  // where its local header begins
  uint64_t localSize = 0;    // local header, name and data
};

// The DOS time and date of a POSIX time: UTC when utc, else local time;
// clamped to 1980-01-01 00:00:00 and 2107-12-31 23:59:58.
void DosTimeOf(int64_t seconds, bool utc, uint16_t* time, uint16_t* date);

// Writes members into the archive output (made or replaced). Fills records
// in the order written. Returns false with why in error (naming the file:
// unreadable, 4 GiB or larger, changed while it was read, an archive that
// would pass 4 GiB, too many members), leaving output for the caller to
// remove.
bool WriteZipArchive(const std::vector<ZipMember>& members, const std::string& output,
                     const ZipWriterOptions& options, std::vector<ZipRecord>* records, std::string* error);

// The size of an archive made of records[first, first + count): their local
// records, central records and the end record.
uint64_t ZipPartSize(const std::vector<ZipRecord>& records, size_t first, size_t count);

// Writes output as an archive of records[first, first + count), whose local
// records are copied from the archive from (the one WriteZipArchive made).
// False with why in error.
bool CopyZipPart(const std::string& from, const std::vector<ZipRecord>& records, size_t first, size_t count,
                 const std::string& output, std::string* error);
