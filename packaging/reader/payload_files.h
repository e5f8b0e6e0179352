// The files of a built bootstrap file's payload as the host reads them:
// each container entry (big mode) or each file beside the bootstrap (loose
// mode) found by its name as the bootstrap finds it, and copied out where a
// host path is needed. The deltas' index and the deltas themselves are read
// through here by inspect, verify and the rebuild of the work directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "delta/delta_index_writer.h"

class VolumeContainer;

class PayloadFiles {
 public:
  // big: the entries of container (opened, and outliving this object),
  // copied out into folders of their own below scratch; loose: the files
  // beside file. Messages name file as shown (default: file).
  PayloadFiles(const std::string& file, VolumeContainer* container, const std::string& scratch,
               const std::string& shown = std::string());

  bool Big() const { return container_ != nullptr; }
  // How messages name the entry or file: "FILE:NAME" (big) or the path of
  // the file beside the bootstrap (loose).
  std::string Label(const std::string& name) const;
  // True when the payload has an entry or file of that name, compared
  // without regard to ASCII case as the container and the directory
  // search compare names.
  bool Has(const std::string& name);
  // A host path to the bytes of name: the loose file itself, or a copy of
  // the entry (made once). False, with why, when there is none or it cannot
  // be read out whole.
  bool Fetch(const std::string& name, std::string* path, std::string* why);

 private:
  std::string file_, shown_;
  VolumeContainer* container_;
  std::string scratch_;
  std::vector<std::pair<std::string, std::string>> fetched_;  // name, copy
};

// Reads the whole file at path; false when it cannot be read or holds
// more than limit bytes.
bool ReadHostFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out);

// The CRC-32 and size of the file at path; false when it cannot be read.
bool FileCrc(const std::string& path, uint32_t* crc, uint64_t* size);

// A CRC-32 as the reports show it: "0x8e684b63".
std::string CrcText(uint32_t crc);

// The deltas' index of the payload, read and checked. present says whether
// the payload has one (none: no deltas and no planned reuse); false, with
// why, when it is there but cannot be read or is damaged.
bool ReadPayloadDeltaIndex(PayloadFiles& payload, bool* present, DeltaIndexRecords* records, std::string* why);

// Every delta and whole copy that the index names checked as the bootstrap
// checks them before it uses one: there, of the size the index gives, a
// delta sound in itself (header, size, its own CRC-32) and made for the
// sizes and CRCs its record gives, a whole copy of the new file's size and
// CRC-32. One sentence per fault, each naming the entry or file.
std::vector<std::string> CheckPayloadDeltas(PayloadFiles& payload, const DeltaIndexRecords& records);
