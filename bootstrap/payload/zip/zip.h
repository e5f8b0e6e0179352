// The bootstrap's entry into its ZIP reader.
#pragma once
#include <cstdint>

// Called after every write with the output file's current position.
typedef void (*ProgressCallback)(int32_t position);
// Called once per listed entry with its name, uncompressed size, the
// caller's value and the caller's context (what the caller counts or notes
// the entries into).
typedef void (*EntryCallback)(const char* name, uint32_t size, int32_t value, void* context);

// Unpacks the entries of archivePath that match pattern below the current
// directory. options: option letters (c d f j n o q t u v y) or null.
// Returns the result code (ZipResult, payload/zip/results.h).
int32_t UnzipArchive(const char* archivePath, const char* pattern, const char* options,
                     ProgressCallback progress);

// Installs entryCallback, value and context, then lists archivePath ("v").
int32_t ListArchive(const char* archivePath, const char* pattern, EntryCallback entryCallback,
                    int32_t value, void* context = nullptr);

// An archive that lies inside a stream of volume files: size bytes from
// stream position start, where volume n holds the stream's bytes from
// n * volumeSize on and volumeName gives its path (volumeSize 0: volume 0
// holds the whole stream).
struct ZipSpan {
  uint32_t start;
  uint32_t size;
  uint32_t volumeSize;
  const char* (*volumeName)(void* context, uint32_t volume);
  void* context;
  // Guarded (a file whose integrity record has the second part): each call
  // first checks the CRC-32 of the archive's bytes from tailStart to its
  // end (its central directory and end record) against tailCrc, and a
  // member the reader would skip for its method, encryption, version or a
  // name the pattern misses is an error: the part at fault is its record.
  bool guarded = false;
  uint32_t tailStart = 0, tailCrc = 0;
};

// The calls after this one read their archive from span, where it lies, and
// take the archive path only as its name in messages; null: from the path
// again. The span must stay valid while it is in use.
void ZipReadFrom(const ZipSpan* span);

// The part of its archive that the last call could not use, as offsets from
// the archive's start: where a read from its file came up short, the entry
// that failed, the central record that cannot be used, the end record that
// cannot be used or the archive's last 65,557 bytes where none was found.
// False, with the whole archive, when no part is known (an archive that
// fails for what is not its bytes). Meant for a call whose result was 2 or
// above.
bool ZipFailedPart(uint32_t* start, uint32_t* end);
