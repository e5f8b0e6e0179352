// The result codes of UnzipArchive and ListArchive, each with its meaning.
// The codes are named here once; results.cpp holds their meanings. Host
// tools print a code with its meaning from there; the bootstrap itself only
// compares codes and never links the table.
#pragma once
#include <cstdint>

enum ZipResult : int32_t {
  kZipOk = 0,                 // no error, and an entry was selected
  kZipWarning = 1,            // entries skipped, a name made safe, a small fault of the archive
  kZipError = 2,              // error in the archive (bad data, missing bytes, a name that cannot be mapped, ...)
  kZipSevere = 3,             // no central directory, a record without its signature, a seek before the start
  kZipNoMemory = 5,           // not enough memory to inflate or explode an entry
  kZipCannotOpen = 9,         // the archive exists but cannot be opened
  kZipMultiDisk = 11,         // the archive is part of a multi-disk set
  kZipDiskFull = 50,          // the disk is full
  kZipUnexpectedEnd = 51,     // unexpected end of the archive
  kZipBadCrc = 103,           // an entry's CRC does not match
  kZipCannotCreate = 502,     // an output file, or a copy of the standard output, cannot be had
  kZipRawMode = 503,          // an output put into raw mode (not returned any more)
  kZipWriteFailed = 504,      // a write failed while an entry was being decoded; the call stopped
  kZipLastWriteFailed = 505,  // the last write of an entry failed; the call stopped
  kZipNotFound = 1001,        // found neither under its path nor with ".zip" appended
  kZipNoBuffers = 1002,       // the working buffers cannot be allocated
  kZipNameTooLong = 1004,     // a stored name, or its path below the current directory, passes 259 characters
  kZipNothingSelected = 1111, // no error, but no entry was selected by a non-empty pattern
};

// True for the results that report no fault of the unpacking: a warning at
// most, or nothing selected (the usual end of a listing with a pattern).
inline bool ZipResultIsClean(int32_t result) { return result < kZipError || result == kZipNothingSelected; }

// The meaning of result, or "unknown result code" for a code the reader
// never returns.
const char* ZipResultMeaning(int32_t result);
