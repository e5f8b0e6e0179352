/*
 * Serves payload data by name, either from a container or from the folder beside a file, and
 * checks the deltas' index, deltas and whole copies against the index's records. The container
 * pointer given at construction picks the mode. Fetch is the common route to the bytes: it turns a
 * name into a host path, which the reading and CRC functions then open with stdio. In big mode it
 * remembers its copies, so a delta or whole copy named by several records is extracted once.
 * CheckPayloadDeltas needs the records, so ReadPayloadDeltaIndex comes first.
 */
#include "reader/payload_files.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

#include "host/host_files.h"
#include "payload/container.h"
#include "payload/delta/apply.h"
#include "payload/delta/format.h"
#include "payload/delta/index.h"
#include "support/layout.h"
#include "support/paths.h"

PayloadFiles::PayloadFiles(const std::string& file, VolumeContainer* container, const std::string& scratch,
                           const std::string& shown)
    : file_(file), shown_(shown.empty() ? file : shown), container_(container), scratch_(scratch) {}

std::string PayloadFiles::Label(const std::string& name) const {
  return Big() ? shown_ + ":" + name : DirectoryOf(shown_) + name;
}

namespace {

// Loose mode: the file beside the bootstrap of that name in any case, as
// the directory search finds it; the exact name first.
std::string LooseName(const std::string& file, const std::string& name) {
  std::string dir = DirectoryOf(file);
  HostFileStatus st;
  if (GetHostFileStatus((dir + name).c_str(), &st) && st.regular) return name;
  std::vector<std::string> names;
  // dir ends in its own separator, so dir + name works even when dir is empty; only the listing
  // needs "." in its place.
  if (!ListDirectory(dir.empty() ? "." : dir, &names)) return std::string();
  for (const std::string& n : names)
    if (EqualIgnoringCase(n, name) && GetHostFileStatus((dir + n).c_str(), &st) && st.regular) return n;
  return std::string();
}

}  // namespace

// Big mode looks the name up without extracting anything; loose mode searches the folder anew at
// each call, so the answer follows the disk.
bool PayloadFiles::Has(const std::string& name) {
  if (Big()) return container_->FindEntry(name.c_str()) != nullptr;
  return !LooseName(file_, name).empty();
}

bool PayloadFiles::Fetch(const std::string& name, std::string* path, std::string* why) {
  if (!Big()) {
    std::string found = LooseName(file_, name);
    if (found.empty()) {
      *why = "there is no file '" + DirectoryOf(shown_) + name + "' beside the bootstrap";
      return false;
    }
    *path = DirectoryOf(file_) + found;
    return true;
  }
  // Copies are remembered under the name asked for and matched in any case, so a second request in
  // another case gets the first copy's path.
  for (const auto& f : fetched_) {
    if (EqualIgnoringCase(f.first, name)) {
      *path = f.second;
      return true;
    }
  }
  const ContainerEntry* e = container_->FindEntry(name.c_str());
  if (!e) {
    *why = "the container of '" + shown_ + "' has no entry '" + name + "'";
    return false;
  }
  // Each in a folder of its own: names that differ in case stay apart.
  std::string dir = scratch_ + "/e" + std::to_string(fetched_.size());
  // The entry's own spelling names the copy, not the caller's, since ExtractEntry is given e->name
  // too.
  std::string copy = dir + "/" + e->name;
  NoteLiveDirectory(dir);
  NoteLiveTemp(copy);
  if (!MakeHostDirectory(dir.c_str()) || !container_->ExtractEntry(e->name, dir.c_str())) {
    *why = "the entry '" + std::string(e->name) + "' of '" + shown_ +
           "' cannot be read out whole (a volume missing or cut short, or its bytes fail the integrity record)";
    return false;
  }
  // Recorded only after a whole extraction, so a failed entry is never served from the list. The
  // list's length also numbers the folders: the first copy goes to e0, the next to e1.
  fetched_.emplace_back(name, copy);
  *path = copy;
  return true;
}

bool ReadHostFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
  HostFileStatus st;
  // The limit is tested before the buffer is sized, so an oversized file costs no memory. A file
  // of exactly limit bytes passes.
  if (!GetHostFileStatus(path.c_str(), &st) || !st.regular || st.size > limit) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(st.size));
  // An empty vector's data() may be null, so an empty file skips the fread and counts as read.
  bool ok = out->empty() || std::fread(out->data(), 1, out->size(), f) == out->size();
  // One more read must meet the end: a file that grew after its size was taken fails here, as one
  // that shrank fails the count above. On failure out may already be resized and hold partial
  // bytes.
  ok = ok && std::fgetc(f) == EOF;
  std::fclose(f);
  return ok;
}

// The file is read in blocks of 64 KiB, so its size doesn't matter for memory. When it cannot be
// opened, crc and size are left untouched; after a read error they cover the bytes read so far,
// though the result is false. Callers that print them anyway set them to 0 first.
bool FileCrc(const std::string& path, uint32_t* crc, uint64_t* size) {
  if (WhyNotPlainFile(path.c_str())) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // With a null buffer zlib returns the starting value, which each block then continues.
  uLong c = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  std::vector<unsigned char> buffer(1 << 16);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    c = crc32(c, buffer.data(), static_cast<uInt>(n));
    total += n;
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  *crc = static_cast<uint32_t>(c);
  *size = total;
  return ok;
}

std::string CrcText(uint32_t crc) {
  char text[16];
  // Padded to eight digits: 0x1a gives "0x0000001a", 10 characters and the end mark, within the
  // 16.
  std::snprintf(text, sizeof text, "0x%08x", crc);
  return text;
}

bool ReadPayloadDeltaIndex(PayloadFiles& payload, bool* present, DeltaIndexRecords* records, std::string* why) {
  *present = payload.Has(kDeltaIndexName);
  // No index is a success: records stays as the caller passed it, and present alone tells this
  // from an index that was read.
  if (!*present) return true;
  std::string path;
  if (!payload.Fetch(kDeltaIndexName, &path, why)) return false;
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(path, kDeltaIndexSizeLimit, &bytes)) {
    *why = "the deltas' index " + payload.Label(kDeltaIndexName) + " cannot be read, or is larger than " +
           std::to_string(kDeltaIndexSizeLimit) + " bytes";
    return false;
  }
  std::string error;
  if (!ReadDeltaIndexRecords(bytes.data(), bytes.size(), records, &error)) {
    *why = "the deltas' index " + payload.Label(kDeltaIndexName) + " is damaged: " + error;
    return false;
  }
  return true;
}

namespace {

struct FileReader {
  FILE* file;
};

// The delta code's read callback: the count may fall short of size at the end of the file, 0 means
// nothing is left, and -1 is a read error.
int32_t ReadFromFile(void* context, unsigned char* buffer, uint32_t size) {
  FileReader* r = static_cast<FileReader*>(context);
  size_t n = std::fread(buffer, 1, size, r->file);
  return std::ferror(r->file) ? -1 : static_cast<int32_t>(n);
}

// One delta checked in itself and against its record; "" when sound.
std::string CheckOneDelta(PayloadFiles& payload, const DeltaTargetRecord& t, const DeltaSourceRecord& s,
                          DeltaWork* work) {
  std::string path, why;
  const std::string label = payload.Label(s.delta);
  if (!payload.Fetch(s.delta, &path, &why)) return "delta " + label + " (for '" + s.counterpart + "'): " + why;
  HostFileStatus st;
  // The size is compared before the delta is opened, so a truncated or swapped file is reported
  // with both sizes rather than as general damage.
  if (!GetHostFileStatus(path.c_str(), &st) || st.size != s.deltaSize)
    return "delta " + label + " is " + std::to_string(GetHostFileStatus(path.c_str(), &st) ? st.size : 0) +
           " bytes, the index gives " + std::to_string(s.deltaSize);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "delta " + label + " cannot be read";
  FileReader reader{f};
  // Only the delta's reader is set: the integrity check is given no old file to read and no output
  // to write.
  DeltaIo io = {};
  io.readDelta = ReadFromFile;
  io.context = &reader;
  DeltaResult result = CheckDeltaIntegrity(io, work);
  unsigned char head[kDeltaHeaderSize];
  // The check has moved the stream on, so the header is read again from the first byte. This must
  // precede fclose; the outcome is judged later, after the check's own result.
  std::rewind(f);
  bool headRead = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  if (result == kDeltaDamaged)
    return "delta " + label + " is damaged: not a delta of this format, cut short, or its own CRC-32 fails";
  if (result != kDeltaApplied) return "delta " + label + ": " + DeltaResultText(result);
  DeltaHeader h;
  if (!headRead || !ReadDeltaHeader(head, &h)) return "delta " + label + " is damaged: its header cannot be read";
  // A sound delta can still be the wrong one. Its header must agree with the source record on the
  // old file, and below with the target record on the new file.
  if (h.oldSize != s.oldSize || h.oldCrc != s.oldCrc)
    return "delta " + label + " was made against a file of " + std::to_string(h.oldSize) + " bytes, CRC-32 " +
           CrcText(h.oldCrc) + ", the index says '" + s.counterpart + "' of " + std::to_string(s.oldSize) +
           " bytes, CRC-32 " + CrcText(s.oldCrc);
  if (h.newSize != t.newSize || h.newCrc != t.newCrc)
    return "delta " + label + " makes a file of " + std::to_string(h.newSize) + " bytes, CRC-32 " + CrcText(h.newCrc) +
           ", the index gives '" + t.target + "' of " + std::to_string(t.newSize) + " bytes, CRC-32 " +
           CrcText(t.newCrc);
  return std::string();
}

}  // namespace

// Goes on after a fault, so one call reports them all; an empty result means none was found. One
// DeltaWork serves the deltas in turn.
std::vector<std::string> CheckPayloadDeltas(PayloadFiles& payload, const DeltaIndexRecords& records) {
  std::vector<std::string> problems;
  std::unique_ptr<DeltaWork> work(new DeltaWork);
  for (const DeltaTargetRecord& t : records.targets) {
    for (const DeltaSourceRecord& s : t.sources) {
      std::string problem = CheckOneDelta(payload, t, s, work.get());
      if (!problem.empty()) problems.push_back(problem);
    }
    if (t.whole.empty()) continue;
    std::string path, why;
    // Zeroed because FileCrc may fail before setting them, and the message below prints them in
    // that case too.
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!payload.Fetch(t.whole, &path, &why))
      problems.push_back("whole copy " + payload.Label(t.whole) + " of '" + t.target + "': " + why);
    else if (!FileCrc(path, &crc, &size) || size != t.newSize || crc != t.newCrc)
      problems.push_back("whole copy " + payload.Label(t.whole) + " of '" + t.target + "' is damaged: " +
                         std::to_string(size) + " bytes, CRC-32 " + CrcText(crc) + ", the index gives " +
                         std::to_string(t.newSize) + " bytes, CRC-32 " + CrcText(t.newCrc));
  }
  return problems;
}
