/*
 * Reads a built bootstrap file back: it finds the two marker fields, works out from them where the
 * unloader image and the container lie, and sums this up in a BuiltState. ReadBuiltFile comes
 * first; the AsBuilt field tests and BuiltProblem judge its result without opening the file again.
 * For a container, CheckContainer gathers the container's own findings through callbacks and then
 * looks into damaged volumes for swapped ones. The checksum functions work from the text list
 * beside the file, and StrayArchives needs the result of CheckChecksumFile.
 */
#include "reader/bootstrap_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_files.h"
#include "payload/markers.h"
#include "support/layout.h"
#include "support/codepage.h"
#include "support/paths.h"
#include "support/sha256.h"

// The marker search reads in pieces of this size: the markers lie in the
// bootstrap image at the file's start.
const size_t kMarkerSearchChunk = 64 * 1024;

// Slides a window over the file from its start, wherever f stood before, so one handle serves
// several searches. The window carries the end of each read into the next, which finds a tag that
// straddles two reads.
FoundField FindInFile(FILE* f, const char* tag) {
  FoundField out;
  size_t tagLength = std::strlen(tag);
  const size_t keep = tagLength + kFieldSize;
  std::vector<uint8_t> window;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMarkerSearchChunk]);
  uint64_t windowStart = 0;
  std::fseek(f, 0, SEEK_SET);
  size_t n;
  while ((n = std::fread(buffer.get(), 1, kMarkerSearchChunk, f)) > 0) {
    window.insert(window.end(), buffer.get(), buffer.get() + n);
    // The bound keeps the length given to memchr at 1 or more: with 10 bytes in the window and a
    // tag of 7, i is at most 3 and the length 10 - 7 + 1 - 3 = 1.
    for (size_t i = 0; i + tagLength <= window.size(); ++i) {
      // The tag's first byte is looked for first: a file holds it rarely.
      const void* first = std::memchr(&window[i], tag[0], window.size() - tagLength + 1 - i);
      if (!first) break;
      i = static_cast<size_t>(static_cast<const uint8_t*>(first) - window.data());
      if (std::memcmp(&window[i], tag, tagLength) != 0) continue;
      // One more read of keep bytes is enough, as the whole tag is already in the window. The
      // insert may move the window's storage; i is an index and stays good, while first must not
      // be used after it.
      if (i + keep > window.size()) {
        // The field runs on into the next read.
        size_t more = std::fread(buffer.get(), 1, keep, f);
        window.insert(window.end(), buffer.get(), buffer.get() + more);
      }
      out.found = true;
      out.at = windowStart + i;
      // Near the end of the file the window may stop early, and the field then comes back shorter
      // than kFieldSize.
      for (size_t k = i + tagLength; k < window.size() && k < i + keep; ++k) {
        char c = static_cast<char>(window[k]);
        out.field += (c >= 32 && c < 127) ? c : '?';
      }
      return out;
    }
    if (window.size() > tagLength) {
      // Keeps one byte less than the tag: with a tag of 7 the last 6 bytes stay, enough to
      // complete a split tag and too few to hold one already searched. windowStart moves by the
      // same amount, so windowStart + i remains an offset in the file.
      size_t drop = window.size() - (tagLength - 1);
      window.erase(window.begin(), window.begin() + static_cast<long>(drop));
      windowStart += drop;
    }
  }
  return out;
}

// The early returns leave state at its default, kUnreadable, and put the reason in why.
BuiltFile ReadBuiltFile(const std::string& path) {
  BuiltFile b;
  b.path = path;
  HostFileStatus st;
  if (!GetHostFileStatus(path.c_str(), &st)) {
    b.why = std::strerror(errno);
    return b;
  }
  // Asked before fopen, which on some systems opens a directory for reading without complaint.
  if (!st.regular) {
    b.why = st.directory ? "it is a directory" : "it is not a plain file";
    return b;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    b.why = std::strerror(errno);
    return b;
  }
  b.size = static_cast<long long>(st.size);
  b.unload = FindInFile(f, kUnloadTag);
  b.bigfile = FindInFile(f, kBigfileTag);
  // As the bootstrap reads them.
  b.unloaderOffset = ParseUnloadField(b.unload.field.c_str());
  b.containerOffset = ParseBigfileField(b.bigfile.field.c_str());
  // In loose mode no container bounds the unloader image, so it runs to the end of the file.
  b.unloaderEnd = b.containerOffset ? b.containerOffset : b.size;
  if (b.unloaderOffset > 0 && b.unloaderOffset < b.size) {
    uint8_t head[2] = {0, 0};
    std::fseek(f, static_cast<long>(b.unloaderOffset), SEEK_SET);
    b.unloaderIsExecutable = std::fread(head, 1, 2, f) == 2 && head[0] == 'M' && head[1] == 'Z';
  }
  std::fclose(f);
  // The order matters: offsets mean something only once the marker is found and filled in. In a
  // file of 5000 bytes with U at 3000, B at 0 gives kLoose and B at 4000 kBig; B at 2000 lies
  // before the unloader and B at 6000 beyond the file, so both give kContradicts.
  if (!b.unload.found) {
    b.state = BuiltState::kNoMarker;
  } else if (b.unloaderOffset == 0) {
    b.state = BuiltState::kUnpatched;
  } else if (b.unloaderEnd <= b.unloaderOffset || b.unloaderEnd > b.size) {
    b.state = BuiltState::kContradicts;
  } else {
    b.state = b.containerOffset ? BuiltState::kBig : BuiltState::kLoose;
  }
  return b;
}

namespace {

// Builds the field again from the parsed value and compares all of it, which catches leading zeros
// or a damaged filler that parsing alone could let pass. For 1234 the field must be "1234" and
// then the filler from its fifth character on; for 0 it must be the untouched filler.
bool FieldWellFormed(const std::string& field, const char* filler, int64_t value) {
  std::string digits = value > 0 ? std::to_string(value) : std::string();
  return field == digits + std::string(filler).substr(digits.size());
}

}  // namespace

// The unloader must also start behind the field that names it: with a tag of 7 characters at 1000
// and a field of 15, U has to be at least 1000 + 7 + 15 + 1 = 1023.
bool UnloadFieldAsBuilt(const BuiltFile& b) {
  return FieldWellFormed(b.unload.field, kUnloadFiller, b.unloaderOffset) &&
         b.unloaderOffset >= static_cast<int64_t>(b.unload.at + std::strlen(kUnloadTag) + kFieldSize + 1);
}

// The marker is required in loose mode too, where the offset is 0 and the filler must be
// untouched. Only kBig has a container whose place can be compared with the unloader's.
bool BigfileFieldAsBuilt(const BuiltFile& b) {
  return b.bigfile.found && FieldWellFormed(b.bigfile.field, kBigfileFiller, b.containerOffset) &&
         (b.state != BuiltState::kBig || b.containerOffset > b.unloaderOffset);
}

std::string BuiltProblem(const BuiltFile& b) {
  const std::string name = "'" + b.path + "'";
  switch (b.state) {
    case BuiltState::kUnreadable: return "cannot open " + name + (b.why.empty() ? "" : ": " + b.why);
    case BuiltState::kNoMarker: return name + " has no UNLOAD marker: not a bootstrap file";
    case BuiltState::kUnpatched: return "the UNLOAD field of " + name + " is not filled in: not a built bootstrap file";
    case BuiltState::kContradicts: return "the markers of " + name + " contradict the file: no unloader image between them";
    case BuiltState::kLoose:
    case BuiltState::kBig: break;
  }
  return std::string();
}

std::string ReportOnOneLine(const char* report) {
  std::string out, line;
  // The terminator is handled as a line end before the loop stops, so a last line without '\n' is
  // still added. Empty lines vanish: "\na\nb" becomes "a; b".
  for (const char* p = report;; ++p) {
    if (*p == '\n' || *p == 0) {
      if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
      line.clear();
      if (*p == 0) break;
    } else {
      line += *p;
    }
  }
  return out;
}

namespace {

// context is the ContainerChecks that CheckContainer passes in. The finding is copied field by
// field, so the result does not depend on it afterwards.
bool TakeVolume(void* context, const VolumeFinding& f) {
  VolumeState v;
  v.volume = f.volume;
  v.path = f.path;
  v.fault = f.fault;
  v.size = f.size;
  v.expected = f.expected;
  static_cast<ContainerChecks*>(context)->volumes.push_back(v);
  return true;
}

// The other volume whose window CRC (as the record holds it) the bytes of
// volume n's file match, read where that volume's window would lie; -1 when
// none does. Only volumes of one size change places unseen by the size
// checks, so volume 0 and the last are compared only by their own window.
int VolumeWhoseWindowItHolds(VolumeContainer& c, uint16_t n) {
  std::string path = c.VolumeName(n);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  StreamSpan skip[2];
  int skipCount = c.UncheckedSpans(skip);
  std::vector<unsigned char> bytes(kIntegrityWindow);
  int found = -1;
  for (uint32_t k = 1; k <= c.LastVolume() && found < 0; ++k) {
    if (k == n) continue;
    // The window of volume k is a span of the whole stream; taking k * volumeSize off its start
    // gives the place inside a single volume file. With volumes of 1000000 bytes, a window of
    // volume 3 that starts at 3000000 is read at 0.
    StreamSpan w = IntegrityWindow(k, c.volumeSize, static_cast<uint32_t>(c.directoryOffset),
                                   static_cast<uint32_t>(c.DataEnd()));
    size_t length = w.end - w.start;
    // bytes holds kIntegrityWindow bytes, so no window may be longer. The CRC is computed only
    // after a full read; a file too short for the window counts as no match.
    if (std::fseek(f, static_cast<long>(w.start - k * c.volumeSize), SEEK_SET) == 0 &&
        std::fread(bytes.data(), 1, length, f) == length &&
        IntegrityWindowCrc(bytes.data(), w, skip, skipCount) == c.VolumeCrc(k))
      found = static_cast<int>(k);
  }
  std::fclose(f);
  return found;
}

bool TakeRecord(void* context, const RecordFinding& f) {
  RecordState r;
  r.index = f.index;
  r.name = f.entry->name;
  r.start = f.start;
  r.end = f.end;
  static_cast<ContainerChecks*>(context)->records.push_back(r);
  return true;
}

}  // namespace

ContainerChecks CheckContainer(VolumeContainer& c) {
  ContainerChecks out;
  // Relies on the order of the state values: those below kContainerBadRecords, apart from
  // kContainerUsable, mean that the directory was not read.
  if (c.state != kContainerUsable && c.state < kContainerBadRecords) return out;
  c.CheckRecords(TakeRecord, &out);
  // Records outside the stream stop the container before it names its
  // volumes; the volume files are looked at only once the records hold.
  if (c.state == kContainerBadRecords) return out;
  // With one volume too: the bootstrap's own file, which the data must reach.
  c.CheckVolumes(TakeVolume, &out);
  for (VolumeState& v : out.volumes) {
    if (v.fault == kVolumeDamaged && v.volume > 0) v.holds = VolumeWhoseWindowItHolds(c, v.volume);
  }
  // A second pass, because swapped needs holds of both volumes. If 1 holds 2 and 2 holds 1, both
  // are swapped; if 2 holds 3 instead, volume 1 is not. holds serves as an index here, so the
  // findings must stand in volume order from 0.
  for (VolumeState& v : out.volumes) {
    if (v.holds >= 0 && static_cast<size_t>(v.holds) < out.volumes.size())
      v.swapped = out.volumes[v.holds].holds == v.volume;
  }
  return out;
}

bool VolumeAsBuilt(const VolumeState& v, const SignatureReport& signature) {
  return v.fault == kVolumeSound ||
         (v.fault == kVolumeLongerThanData && v.volume == 0 && signature.present && signature.accounted);
}

std::string VolumeStateText(const VolumeState& v) {
  const std::string sizes = std::to_string(v.size) + " bytes, " + std::to_string(v.expected);
  switch (v.fault) {
    case kVolumeSound: return "present";
    case kVolumeMissing: return "missing";
    case kVolumeTooShort: return "too short: " + sizes + " expected";
    case kVolumeTooLong: return "too long: " + sizes + " expected";
    case kVolumeLongerThanData: return "longer than the data: " + sizes + " expected";
    case kVolumeDamaged:
      // Tested before the plain holds case, since a swapped volume has holds set as well. Sorting
      // the two numbers makes both volumes of a pair name it alike, such as "volumes 2 and 5".
      if (v.swapped) {
        int low = std::min<int>(v.volume, v.holds), high = std::max<int>(v.volume, v.holds);
        return "damaged: its first bytes are those of volume " + std::to_string(v.holds) + ": volumes " +
               std::to_string(low) + " and " + std::to_string(high) + " look swapped";
      }
      if (v.holds >= 0)
        return "damaged: its first bytes are those of volume " + std::to_string(v.holds) + " (a copy of it?)";
      return "damaged: its first bytes fail the integrity record's CRC (damaged, swapped or from another build)";
  }
  return "unknown";
}

SignatureReport DescribeContainerSignature(const std::string& path, uint64_t fileSize, const VolumeContainer& c) {
  std::vector<StreamEntry> stream;
  // Entry offsets count from dataStart: with dataStart 500, an entry at offset 100 of size 50
  // covers 600 to 650. The cast comes before the addition so that the sum is made in 64 bits.
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    uint64_t start = static_cast<uint64_t>(c.dataStart) + c.entries[i]->offset;
    stream.push_back({start, start + c.entries[i]->size, c.entries[i]->name});
  }
  // The last entry's end stands for the end of the data, which relies on the entries being in
  // stream order. Without entries the data ends where it starts.
  return DescribeSignature(path.c_str(), fileSize, true, c.singleVolume, stream.empty() ? c.dataStart : stream.back().end,
                           stream);
}

bool ParseChecksumLine(const std::string& line, std::string* digest, std::string* name) {
  // 64 digits and two separators make 66, so a longer line has at least one character of name. The
  // length is tested first, which keeps the indexing here and in the loop inside the line.
  bool form = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
  for (size_t i = 0; form && i < 64; ++i) form = (line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'f');
  if (!form) return false;
  *digest = line.substr(0, 64);
  *name = line.substr(66);
  return true;
}

std::vector<std::string> StrayArchives(const std::string& file, const ChecksumCheck& c) {
  std::vector<std::string> strays, beside;
  // Without a list every f0_ file would count as unlisted.
  if (!c.present) return strays;
  ListDirectory(DirectoryOf(file), &beside);
  std::sort(beside.begin(), beside.end());
  for (const std::string& name : beside) {
    // The length test keeps shorter names out of the prefix comparison; the built file itself is
    // passed over, as its own name may start with f0_.
    if (name.size() < 3 || !EqualIgnoringCase(name.substr(0, 3), "f0_") || name == BaseName(file)) continue;
    bool listed = false;
    for (const ChecksumState& f : c.files) listed = listed || f.name == name;
    if (!listed) strays.push_back(name);
  }
  return strays;
}

ChecksumCheck CheckChecksumFile(const std::string& file) {
  ChecksumCheck c;
  c.list = file + kChecksumSuffix;
  HostFileStatus st;
  c.present = GetHostFileStatus(c.list.c_str(), &st);
  if (!c.present) return c;
  const char* why = WhyNotPlainFile(c.list.c_str());
  FILE* f = why ? nullptr : std::fopen(c.list.c_str(), "rb");
  // A list that exists but cannot be read becomes an entry of its own, so failures is not empty
  // and the check cannot pass for one that found nothing wrong.
  if (!f) {
    ChecksumState one;
    one.name = c.list;
    one.state = why ? why : std::strerror(errno);
    c.failures = "'" + one.name + "' " + one.state;
    c.files.push_back(one);
    return c;
  }
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty() || text[0] == '#') continue;  // a comment, as sha256sum -c takes it
    std::string digest;
    ChecksumState one;
    if (!ParseChecksumLine(text, &digest, &one.name)) {
      one.name = text;
      one.state = "not a checksum line";
    } else {
      std::string actual;
      // Listed names count from the folder of the built file, not the current one. Nothing is put
      // between the two parts, so DirectoryOf has to end in a separator.
      if (!HashFile(DirectoryOf(file) + one.name, &actual)) one.state = "missing or unreadable";
      else one.state = actual == digest ? "matches" : "differs";
    }
    if (one.state == "matches") ++c.matching;
    else c.failures += (c.failures.empty() ? "'" : ", '") + one.name + "' " + one.state;
    c.files.push_back(one);
  }
  std::fclose(f);
  return c;
}

// Takes the first line that gives two acceptable code pages; until one is found, pages is left
// alone.
bool ReadRecordedCodePages(const std::string& file, TargetCodePages* pages) {
  std::string list = file + kChecksumSuffix;
  if (WhyNotPlainFile(list.c_str())) return false;
  FILE* f = std::fopen(list.c_str(), "rb");
  if (!f) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned ansi = 0, oem = 0;
    char end = 0;
    // sizeof less 1 leaves out the terminator, which holds only while kCodePagesComment is an
    // array and not a pointer.
    if (std::strncmp(line, kCodePagesComment, sizeof kCodePagesComment - 1) != 0) continue;
    // Both numbers are required. The %c takes the character behind them, such as the line end,
    // which the last line may lack, so 2 and 3 conversions both pass.
    if (std::sscanf(line + sizeof kCodePagesComment - 1, "%u %u%c", &ansi, &oem, &end) < 2) continue;
    // A line with a code page that is refused does not end the search; a later one may still
    // serve.
    if (!AnsiCodePageProblem(ansi).empty() || !OemCodePageProblem(oem).empty()) continue;
    *pages = TargetCodePages{ansi, oem};
    found = true;
  }
  std::fclose(f);
  return found;
}
