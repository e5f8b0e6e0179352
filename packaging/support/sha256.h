// SHA-256 (FIPS 180-4), for the checksum file that pack writes beside its
// output and that verify reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t n);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buffer_[64];
  size_t used_ = 0;
  uint64_t length_ = 0;  // bytes added
};

// The digest of the whole file at path; false when it cannot be read.
bool HashFile(const std::string& path, std::string* hex);
