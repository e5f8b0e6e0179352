// SHA-256 (FIPS 180-4), for the checksum file that pack writes beside its
// output and that inspect and verify read. The host tool hashes through
// libcrypto (sha256_posix.cpp), patchpack.exe through the portable
// implementation (sha256_win32.cpp); both give the same digests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const void* data, size_t n);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32 bytes of a digest as 64 lower-case hex digits.
std::string HexOf(const uint8_t* digest);

// The digest of the whole file at path; false when it cannot be read.
bool HashFile(const std::string& path, std::string* hex);
