// The bootstrap's entry into its ZIP reader.
#pragma once
#include <cstdint>

// Called after every write with the output file's current position.
typedef void (*ProgressCallback)(int32_t position);
// Called once per listed entry with its name, uncompressed size and the caller's value.
typedef void (*EntryCallback)(const char* name, uint32_t size, int32_t value);

// Unpacks the entries of archivePath that match pattern below the current
// directory. options: option letters (c d f j n o q t u v y) or null.
// Returns the result code (ZipResult, payload/zip/results.h).
int32_t UnzipArchive(const char* archivePath, const char* pattern, const char* options,
                     ProgressCallback progress);

// Installs entryCallback and value, then lists archivePath ("v").
int32_t ListArchive(const char* archivePath, const char* pattern, EntryCallback entryCallback,
                    int32_t value);
