/*
 * Hashes a file in pieces through one Sha256 object and turns a 32-byte digest into hex text;
 * HashFile sets its result only after the whole file was read without error.
 */
#include "support/sha256.h"

#include <cstdio>
#include <vector>

#include "host/host_files.h"

std::string HexOf(const uint8_t* digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    // The high half comes first: byte 0x3a gives "3a".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool HashFile(const std::string& path, std::string* hex) {
  if (WhyNotPlainFile(path.c_str())) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  Sha256 sha;
  // A piece is zero-filled anew for every file; 64 KiB reads are as fast.
  std::vector<uint8_t> buffer(64 * 1024);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) sha.Add(buffer.data(), n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return false;
  *hex = sha.HexDigest();
  return true;
}
