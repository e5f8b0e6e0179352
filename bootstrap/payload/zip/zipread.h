// Internals shared by the ZIP reader's files: the state of the running
// call, the compressed-input reader and the output path.
#pragma once
#include <cstdint>
#include <cstdio>

#include "payload/zip/platform.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"

enum { kBlockSize = 2048, kNameSize = 260 };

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
  FILE* dataFile;         // the archive, read from the local headers on
  uint32_t dataPos;       // dataFile's position as far as the reader knows
  char lastDir[kNameSize];  // the directory made or found for the previous entry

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
