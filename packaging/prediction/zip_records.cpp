/*
 * Finds a ZIP's end record by searching backwards through the file's tail, then loads the central
 * directory in one read and walks its records. The directory's start is worked out from the end
 * record's position and the directory size, not from the offset stored there, so bytes put before
 * the archive do not disturb the search. MethodName stands apart and turns a method number into
 * text.
 */
#include "prediction/zip_records.h"

#include <cstdio>
#include <cstring>

#include "payload/layout.h"
#include "payload/zip/zip_format.h"

namespace {

// The end record is searched for over its own size and the longest comment.
const size_t kEndSearch = kZipEndRecordSize + kZipLongestComment;

}  // namespace

bool ReadStoredRecords(const std::string& path, std::vector<StoredRecord>* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = false;
  // The loop runs once; it lets every failure break out to the single fclose.
  do {
    if (std::fseek(f, 0, SEEK_END) != 0) break;
    long length = std::ftell(f);
    if (length < kZipEndRecordSize) break;
    // The end record is the last one in the file, followed only by its comment.
    size_t tail = static_cast<size_t>(length) < kEndSearch ? static_cast<size_t>(length) : kEndSearch;
    std::vector<unsigned char> t(tail);
    if (std::fseek(f, length - static_cast<long>(tail), SEEK_SET) != 0 || std::fread(t.data(), 1, tail, f) != tail)
      break;
    long end = -1;
    // Starts at the last place where a whole end record fits, and i-- > 0 lets index 0 be tested
    // too. The length check above keeps the subtraction from wrapping.
    for (size_t i = tail - kZipEndRecordSize + 1; i-- > 0;) {
      if (LittleWord(&t[i]) == kZipEndSignature) {
        end = length - static_cast<long>(tail) + static_cast<long>(i);
        break;
      }
    }
    if (end < 0) break;
    const unsigned char* e = &t[static_cast<size_t>(end - (length - static_cast<long>(tail)))];
    uint32_t count = LittleHalf(e + 10), size = LittleWord(e + 12);
    // A larger size would put the directory's start before the file's beginning.
    if (size > static_cast<uint32_t>(end)) break;
    long start = end - static_cast<long>(size);  // the directory stands right before the end record
    std::vector<unsigned char> d(size);
    if (std::fseek(f, start, SEEK_SET) != 0 || std::fread(d.data(), 1, size, f) != size) break;
    size_t at = 0;
    uint32_t i = 0;
    for (; i < count; ++i) {
      // The bounds test must come before the signature is read, or a cut-off directory would be
      // read past its end.
      if (at + kZipCentralHeaderSize > d.size() || LittleWord(&d[at]) != kZipCentralSignature) break;
      const unsigned char* r = &d[at];
      // The extra field and comment are not kept, but their lengths are needed to reach the next
      // record.
      size_t nameLength = LittleHalf(r + 28), rest = LittleHalf(r + 30) + LittleHalf(r + 32);
      if (at + kZipCentralHeaderSize + nameLength + rest > d.size()) break;
      StoredRecord record;
      record.versionNeeded = static_cast<uint16_t>(LittleHalf(r + 6));
      record.host = r[5];
      record.flags = static_cast<uint16_t>(LittleHalf(r + 8));
      record.method = static_cast<uint16_t>(LittleHalf(r + 10));
      record.localOffset = LittleWord(r + 42);
      record.crc = LittleWord(r + 16);
      record.name.assign(reinterpret_cast<const char*>(r + kZipCentralHeaderSize), nameLength);
      out->push_back(record);
      at += kZipCentralHeaderSize + nameLength + rest;
    }
    // An archive with no entries succeeds with out empty.
    ok = i == count;
  } while (false);
  std::fclose(f);
  return ok;
}

// Unlisted numbers come back as text such as "method 20".
std::string MethodName(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced";
    case 6: return "imploded";
    case 8: return "deflated";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL imploded";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
  }
  char text[32];
  std::snprintf(text, sizeof text, "method %u", static_cast<unsigned>(method));
  return text;
}
