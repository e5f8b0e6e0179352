// Builds volume-container files for the tests: a stand-in bootstrap image
// with the marker, the directory and the entry data, cut into volume files.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

#include "payload/layout.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;
  Bytes data;
};

inline void PutWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Deterministic bytes that differ from position to position.
inline Bytes Pattern(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// The directory bytes for entries whose data follow each other in order.
inline Bytes Directory(const std::vector<Entry>& entries, uint32_t headerWord = 0x12345678) {
  Bytes out;
  PutWord(out, headerWord);
  PutWord(out, static_cast<uint32_t>(entries.size()));
  uint32_t offset = 0;
  for (const Entry& e : entries) {
    PutWord(out, offset);
    PutWord(out, static_cast<uint32_t>(e.data.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    offset += static_cast<uint32_t>(e.data.size());
  }
  return out;
}

// A stand-in bootstrap image of imageSize bytes with "BIGFILE:" + value
// written at markerAt (value empty: the marker's filler stays).
inline Bytes Image(size_t imageSize, size_t markerAt, const std::string& value) {
  Bytes out = Pattern(imageSize, 7);
  for (uint8_t& b : out) {
    if (b == 'B') b = 'b';  // no stray marker text in the filler
  }
  std::string field = "BIGFILE:" + value;
  std::string filler = "patchpatchpatch";
  if (value.size() < filler.size()) field += filler.substr(value.size());
  field.push_back(0);
  for (size_t i = 0; i < field.size() && markerAt + i < out.size(); ++i) out[markerAt + i] = static_cast<uint8_t>(field[i]);
  return out;
}

// The whole volume stream: image, directory at the image's end, data.
inline Bytes Stream(size_t imageSize, size_t markerAt, const std::vector<Entry>& entries,
                    uint32_t headerWord = 0x12345678) {
  Bytes out = Image(imageSize, markerAt, std::to_string(imageSize));
  Bytes dir = Directory(entries, headerWord);
  out.insert(out.end(), dir.begin(), dir.end());
  for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
  return out;
}

// The stream of Stream with an integrity record as its first entry, for
// volumes of volumeSize bytes (0: one volume), written from the layout's
// description on its own: entry pairs, directory CRC, each volume's window
// (the record's bytes and any "~signature.bin" entry's left out).
inline Bytes StreamWithRecord(size_t imageSize, size_t markerAt, std::vector<Entry> entries, size_t volumeSize = 0) {
  entries.insert(entries.begin(), Entry{kIntegrityEntryName, {}});
  size_t volumes = 1;
  Bytes stream;
  for (;;) {
    entries[0].data.assign(IntegrityRecordSize(entries.size(), volumes), 0);
    stream = Stream(imageSize, markerAt, entries, kIntegrityHeaderWord);
    size_t needed = volumeSize ? (stream.size() + volumeSize - 1) / volumeSize : 1;
    if (needed == volumes) break;
    volumes = needed;
  }
  const size_t dataStart = imageSize + Directory(entries).size();
  const size_t size = volumeSize ? volumeSize : stream.size();
  Bytes record;
  record.insert(record.end(), kIntegrityTag, kIntegrityTag + 4);
  PutWord(record, static_cast<uint32_t>(entries.size()));
  PutWord(record, static_cast<uint32_t>(volumes));
  Bytes dir = Directory(entries, kIntegrityHeaderWord);
  PutWord(record, static_cast<uint32_t>(crc32(0, dir.data(), static_cast<uInt>(dir.size()))));
  std::vector<std::pair<size_t, size_t>> skip;  // stream spans no window covers
  for (size_t i = 0, at = dataStart; i < entries.size(); at += entries[i].data.size(), ++i) {
    bool unchecked = i == 0 || entries[i].name == kSignatureEntryName;
    PutWord(record, static_cast<uint32_t>(entries[i].data.size()));
    PutWord(record, unchecked ? 0 : static_cast<uint32_t>(crc32(0, entries[i].data.data(), static_cast<uInt>(entries[i].data.size()))));
    if (unchecked) skip.emplace_back(at, at + entries[i].data.size());
  }
  for (size_t n = 0; n < volumes; ++n) {
    size_t start = n == 0 ? imageSize : n * size;
    size_t end = std::min({start + 4096, (n + 1) * size, stream.size()});
    uLong crc = crc32(0, nullptr, 0);
    for (size_t p = start; p < end; ++p) {
      bool left = false;
      for (const auto& s : skip) left = left || (p >= s.first && p < s.second);
      if (!left) crc = crc32(crc, &stream[p], 1);
    }
    PutWord(record, static_cast<uint32_t>(crc));
  }
  PutWord(record, static_cast<uint32_t>(crc32(0, record.data(), static_cast<uInt>(record.size()))));
  std::copy(record.begin(), record.end(), stream.begin() + static_cast<long>(dataStart));
  return stream;
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Cuts stream into volumes of volumeSize bytes named base-000.exe,
// base-001.bin, ... in dir; returns their paths.
inline std::vector<std::filesystem::path> WriteVolumes(const std::filesystem::path& dir, const std::string& base,
                                                       const Bytes& stream, size_t volumeSize) {
  std::vector<std::filesystem::path> paths;
  for (size_t start = 0, n = 0; start < stream.size(); start += volumeSize, ++n) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03u.%s", static_cast<unsigned>(n), n == 0 ? "exe" : "bin");
    size_t end = std::min(stream.size(), start + volumeSize);
    paths.push_back(dir / (base + suffix));
    WriteFile(paths.back(), Bytes(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(end)));
  }
  return paths;
}

// A fresh directory below the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    static unsigned counter = 0;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("kes-" + tag + "-" + std::to_string(Seed()) + "-" + std::to_string(++counter));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static unsigned Seed() {
    static unsigned seed = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&counter_anchor)) ^
                           static_cast<unsigned>(std::time(nullptr));
    return seed;
  }
  static inline int counter_anchor = 0;
  std::filesystem::path path_;
};

}  // namespace fixture
