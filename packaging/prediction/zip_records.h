// The central directory of a ZIP archive as the archive stores it: each
// record's name before any repair, its method, flags and version. patchpack
// shows these facts beside what the bootstrap's own reader does with the
// entry; it never decides anything from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct StoredRecord {
  std::string name;        // as stored, byte for byte
  uint8_t host = 0;        // the upper byte of "version made by": how the name was stored
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;      // general-purpose bit flags
  uint16_t method = 0;
  uint32_t localOffset = 0;  // of its local header, from the archive's start
  uint32_t crc = 0;          // the CRC-32 of its data, as the central directory gives it
};

// Reads the records in directory order; false when the end record or a
// record cannot be found (out then holds those read so far).
bool ReadStoredRecords(const std::string& path, std::vector<StoredRecord>* out);

// A short name for a compression method ("stored", "deflated", "LZMA" ...).
std::string MethodName(uint16_t method);
