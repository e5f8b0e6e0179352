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
};

// The calls after this one read their archive from span, where it lies, and
// take the archive path only as its name in messages; null: from the path
// again. The span must stay valid while it is in use.
void ZipReadFrom(const ZipSpan* span);

// The part of its archive that the last call could not use, as offsets from
// the archive's start: where a read from its file came up short, or the
// entry that failed. False, with the whole archive, when no part is known (an
// archive whose end record or central directory is at fault). Meant for a
// call whose result was 2 or above.
bool ZipFailedPart(uint32_t* start, uint32_t* end);
