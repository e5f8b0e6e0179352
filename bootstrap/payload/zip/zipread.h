// Internals shared by the ZIP reader's files: the state of the running
// call, the compressed-input reader and the output path.
#pragma once
#include <cstdint>
#include <cstdio>

#include "payload/zip/platform.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"

enum { kBlockSize = 2048, kNameSize = 260, kKnownDirectories = 16384 };

// A reading position in the archive, which lies in one file or in a span of
// volume files (ZipReadFrom): reads never go past its end, and each goes
// through the cursor's buffer unless it is at least as large.
struct ZipInput {
  ZipOutput file;        // the file open now, or kNoOutput
  uint32_t volume;       // its number in the span (0 for a plain archive)
  uint32_t pos;          // offset in the archive of the next byte read
  unsigned char* buf;    // cap bytes of the archive from bufStart, bufLen of them read
  uint32_t cap, bufStart, bufLen;
};

// Opens a cursor at the archive's start; buf (cap bytes) may be null. False
// when the archive's first file cannot be opened.
bool ZipOpenArchive(ZipInput* in, unsigned char* buf, uint32_t cap);
// Moves the cursor; never fails (a read past the end reads nothing).
void ZipSeekArchive(ZipInput* in, uint32_t pos);
// Reads up to n bytes; fewer at the end of the archive or when a read failed.
uint32_t ZipReadArchive(ZipInput* in, void* to, uint32_t n);
void ZipCloseArchive(ZipInput* in);
// Sets gZip.span to the span set by ZipReadFrom and returns true; otherwise
// to the archive's own file, whose size the caller sets, and returns false.
bool ZipTakeSpan();
// Keeps [start, end) as the part at fault unless one is kept already.
void ZipNoteFault(uint32_t start, uint32_t end);

struct ZipCall {
  // Option switches.
  bool toStdout, freshen, junkPaths, never, overwrite, test, update, list, append;
  int quiet;
  bool matched;
  bool replaceAll, skipAll;  // answers "A" and "N" of the overwrite query
  char pattern[256];
  ProgressCallback progress;

  char archivePath[kNameSize];
  uint32_t archiveLength;
  unsigned char* inBuf;   // kBlockSize + 4
  unsigned char* outBuf;  // kBlockSize + 1
  char* streamBuf;        // the archive's stdio buffers (two), then the output area; or null
  ZipInput data;          // the archive, read from the local headers on
  uint32_t dataPos;       // data's position as far as the reader knows
  ZipSpan span;           // where the archive lies: a span set, or its own file whole
  // What ZipFailedPart reports: the first fault found, a read that came up
  // short before the end of the archive or an entry that failed; empty
  // (badEnd 0) while there is none.
  uint32_t badStart, badEnd;
  // A member of a guarded span was refused where it would be skipped: the
  // walk names its central record as the part at fault.
  bool refused;
  // The directories made or found so far in the call, each ended by a 0;
  // the directories of 20,000 files in 200 folders fit many times over.
  char dirs[kKnownDirectories];
  uint32_t dirsUsed;

  // The entry being decompressed.
  uint32_t inLeft;   // compressed bytes still to read
  bool inShort;      // the compressed data run past the end of the archive
  bool inDone;       // every compressed byte has been read
  ZipOutput out;
  const char* outName;
  uint32_t outCount;  // bytes waiting in outBuf
  uint32_t areaUsed;  // bytes handed to the file that wait in the output area
  uint32_t position;  // bytes handed to the output file
  uint32_t crc;
  uint32_t outLeft;   // bytes the entry declares that have not been written yet
  // kZipOk; kZipWarning (a failed write answered "y": the rest is dropped);
  // kZipError (the data decode to another length than declared);
  // kZipWriteFailed, kZipLastWriteFailed (a failed write ends the call)
  int writeResult;
};

extern ZipCall gZip;

// Reads the next compressed block into inBuf; returns its length, 0 at the end.
uint32_t ZipFillInput();
// Hands the collected output to the CRC and the file (last: the entry's remainder).
void ZipFlushOutput(bool last);
// True once a failed write, or data past the declared size, ended the entry.
inline bool ZipWriteStopped() { return gZip.writeResult != 0; }

// Decodes an imploded entry of usize bytes; returns kZipOk, kZipError,
// kZipNoMemory or kZipUnexpectedEnd.
int ZipExplode(uint16_t flags, uint32_t usize);
