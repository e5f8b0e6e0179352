// Authenticode signatures on volume 0 of a bootstrap file: where a PE image
// keeps its certificate table, running the patch engineer's signing command
// and checking that it only appended a signature.
//
// A signer rewrites two header fields (the checksum and the certificate
// table's directory entry) and appends the certificate table behind the file,
// on an 8-byte boundary, zero bytes before it:
//
//   | volume 0 as written ... | 0-7 zero bytes | certificate table |
//                             ^ length           ^ table offset      ^ end of the signed file
//
// In a single-volume file the table lies behind the container's data. In a
// file of several volumes, volume 0 (signed) sets the size of every volume,
// so the stream is laid out for the signed size and the place the table
// takes is covered by a filler entry of that name, which the bootstrap never
// unpacks (it takes only f0_* archives and patch.inf).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "payload/layout.h"

// kSignatureEntryName, the filler's entry name, is declared with the layout.

// The certificate table fields of a PE image's headers.
struct PeHeaders {
  uint32_t checksumAt = 0;        // file offset of the 4-byte checksum
  uint32_t tableEntryAt = 0;      // file offset of the 8-byte directory entry
  uint32_t tableOffset = 0;       // the entry: the table's file offset ...
  uint32_t tableSize = 0;         // ... and its size; both 0 when unsigned
};

// Reads the headers from the first n bytes of a file; false when they are not
// those of a PE image with a certificate table entry.
bool ReadPeHeaders(const uint8_t* data, size_t n, PeHeaders* out);

// Reads the headers from the start of the file at path.
bool ReadPeHeadersOfFile(const char* path, PeHeaders* out);

// Checks that image can be signed: a PE image whose certificate table entry is
// empty. Reports and returns false otherwise.
bool CheckSignableImage(const std::vector<uint8_t>& image, const std::string& path);

// A sign command must name both files; false when {in} or {out} is missing.
bool SignCommandNamesBothFiles(const std::string& command);

// What a signing appended to a file.
struct SignedGrowth {
  uint64_t grown = 0;       // bytes added behind the file as written
  uint64_t tableSize = 0;   // of which the certificate table (the rest is zero padding)
};

// Runs command in directory (empty: the current one) with {in} =
// unsignedPath (length bytes) and {out} = signedPath, both as full paths,
// then checks the signed file: the same bytes but for the two header fields,
// followed by the zero padding and the certificate table that the directory
// entry names, reaching to the end. Reports and returns false on any failure;
// signedPath is then removed.
bool SignFile(const std::string& command, const std::string& directory, const std::string& unsignedPath,
              uint64_t length, const std::string& signedPath, SignedGrowth* growth);

// What inspect and verify say of the signature of volume 0.
struct SignatureReport {
  bool present = false;
  uint64_t offset = 0, size = 0;  // the certificate table
  bool accounted = false;         // the bootstrap reads none of its bytes as data
  std::string where;              // where it lies, in words
};

// Describes the signature of a built file: fileSize bytes, the container's
// data ending at dataEnd (0 for a loose-mode file) in volume 0 of volumeSize
// bytes, the entries' stream ranges and names given by entries.
struct StreamEntry {
  uint64_t start, end;
  std::string name;
};
SignatureReport DescribeSignature(const char* path, uint64_t fileSize, bool bigMode, bool singleVolume,
                                  uint64_t dataEnd, const std::vector<StreamEntry>& entries);
