// The deltas' index as patchpack writes it (payload/delta/index.h): the
// records in memory, then their bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DeltaSourceRecord {
  uint32_t oldSize = 0;
  uint32_t oldCrc = 0;
  uint32_t deltaSize = 0;
  std::string counterpart;  // below the program directory, '\' between parts
  std::string delta;        // the entry or file that holds the delta
};

struct DeltaTargetRecord {
  uint32_t newSize = 0;
  uint32_t newCrc = 0;
  std::string target;       // below the work directory, '\' between parts
  std::string whole;        // the whole copy's entry or file; empty: none
  std::vector<DeltaSourceRecord> sources;
};

struct ReuseRecord {
  uint32_t size = 0;
  uint32_t crc = 0;
  std::string name;
};

struct DeltaIndexRecords {
  std::vector<DeltaTargetRecord> targets;
  std::vector<ReuseRecord> reuse;
};

// The index's bytes into out. Returns false, with why in error, when a
// record breaks the index's rules (the reader's own check on the bytes).
bool WriteDeltaIndex(const DeltaIndexRecords& records, std::vector<uint8_t>* out, std::string* error);

// Reads a checked index back into records (inspect, verify); false with why
// in error when the bytes are no sound index.
bool ReadDeltaIndexRecords(const uint8_t* bytes, size_t size, DeltaIndexRecords* records, std::string* error);
