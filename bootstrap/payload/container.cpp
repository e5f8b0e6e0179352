// The volume container: finding it in volume 0, reading its directory,
// checking the volume files and copying entries out of the volume stream.
#include "payload/container.h"

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "environment/text.h"
#include "payload/zip/names.h"
#include "payload/zip/platform.h"
#include "run/state.h"

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// The closing sentence of a report: "missing" alone when every line names
// a file that is not there.
const char kClosingHead[] = "\n\nerror: One or more files are missing";
const char kClosingDamaged[] = " or damaged";
const char kClosingTail[] = "! Please ensure that all necessary files are present.";
const char kReportCut[] = "\n...";
// Room kept in the report for what follows the lines.
enum { kReportReserve = sizeof kClosingHead + sizeof kClosingDamaged + sizeof kClosingTail + sizeof kReportCut };

// The head of a report line, by what is wrong with the file it names.
const char kDamagedLineHead[] = "\nfile damaged '";
const char* const kVolumeLineHeads[] = {"", "\nfile not found '", "\nfile too short '", "\nfile too long '", "",
                                        kDamagedLineHead};

const char kExtractFailed[] = "ERROR: could not extract:";

// Bytes taken after the marker's tag to read its number: blanks, a sign and
// the fifteen characters of the value field fit with room to spare.
enum { kMarkerTextSize = 40, kMaxVolumeNumber = kMaxVolumes - 1 };

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EqualIgnoringCase(const char* a, const char* b) {
  while (*a && AsciiLower(*a) == AsciiLower(*b)) {
    ++a;
    ++b;
  }
  return AsciiLower(*a) == AsciiLower(*b);
}

// Reads two words into out, adding their bytes to the CRC crc.
bool ReadWords(FILE* file, uint32_t* out, uLong* crc) {
  unsigned char b[8];
  if (std::fread(b, 1, 8, file) != 8) return false;
  *crc = crc32(*crc, b, 8);
  out[0] = LittleWord(b);
  out[1] = LittleWord(b + 4);
  return true;
}

// The decimal number at the start of text as atol reads it (blanks, an
// optional sign, digits); a value outside the signed 32-bit range gives 0.
int32_t ParseMarkerNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

bool IsPlainEntryName(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    if (p[1] && ZipLeadByte(static_cast<unsigned char>(*p))) {
      ++p;  // a double-byte character: its second byte is no separator
    } else if (*p == '\\' || *p == '/' || *p == ':') {
      return false;
    }
  }
  return !IsDeviceName(name, static_cast<int>(std::strlen(name)));
}

VolumeContainer::VolumeContainer()
    : volumeFile(nullptr),
      volumeSize(0),
      separator(kSeparator),
      singleVolume(false),
      headerWord(0),
      directoryOffset(0),
      dataStart(0),
      entryCount(0),
      state(kContainerNoFile),
      failedCopies(0),
      lastVolume(0),
      volumeZeroCount(0),
      dataEnd(0),
      streamEnd(0),
      entryBlock(nullptr),
      reportCut(false),
      reportDamaged(false) {
  directoryPart[0] = 0;
  baseName[0] = 0;
  missingReport[0] = 0;
  volumeNameBuffer[0] = 0;
  std::memset(entries, 0, sizeof entries);
  integrity = guards = nullptr;
  integrityIndex = fillerIndex = guardsIndex = kNoEntry;
  directoryCrc = 0;
  damagedCopies = 0;
  damagedEntry = nullptr;
}

uint32_t IntegrityWindowCrc(const unsigned char* bytes, StreamSpan window, const StreamSpan* skip, int skipCount) {
  return CrcLeavingOut(0, bytes, window, skip, skipCount);
}

uint32_t CrcLeavingOut(uint32_t crcIn, const unsigned char* bytes, StreamSpan window, const StreamSpan* skip,
                       int skipCount) {
  uLong crc = crcIn;
  uint32_t p = window.start;
  while (p < window.end) {
    uint32_t stop = window.end;
    bool skipped = false;
    for (int k = 0; k < skipCount && !skipped; ++k) {
      if (skip[k].start <= p && p < skip[k].end) {
        p = skip[k].end < window.end ? skip[k].end : window.end;
        skipped = true;
      } else if (skip[k].start > p && skip[k].start < stop) {
        stop = skip[k].start;
      }
    }
    if (skipped) continue;
    crc = crc32(crc, bytes + (p - window.start), stop - p);
    p = stop;
  }
  return static_cast<uint32_t>(crc);
}

VolumeContainer::~VolumeContainer() {
  if (volumeFile) std::fclose(volumeFile);
  ReleaseEntries();
}

void VolumeContainer::ReleaseEntries() {
  std::free(entryBlock);
  entryBlock = nullptr;
  std::free(integrity);
  std::free(guards);
  integrity = guards = nullptr;
  integrityIndex = fillerIndex = guardsIndex = kNoEntry;
  for (uint32_t i = 0; i < entryCount && i < kMaxContainerEntries; ++i) entries[i] = nullptr;
  entryCount = 0;
}

bool VolumeContainer::FindMarker() {
  // The key is put together here so that the image holds the whole text only
  // at the marker itself; the volatile pointers keep the compiler from
  // folding the two halves back into one constant.
  const char* volatile head = KES_BIGFILE_TAG_HEAD;
  const char* volatile tail = KES_BIGFILE_TAG_TAIL;
  char key[kBigfileTagLength];
  std::memcpy(key, head, kBigfileTagHalf);
  std::memcpy(key + kBigfileTagHalf, tail, kBigfileTagHalf);

  unsigned char* chunk = static_cast<unsigned char*>(std::malloc(kContainerChunkSize));
  if (!chunk) return false;
  bool found = false;
  for (;;) {
    size_t n = std::fread(chunk, 1, kContainerChunkSize, volumeFile);
    for (size_t i = 0; i + kBigfileTagLength <= n; ++i) {
      if (chunk[i] != key[0] || std::memcmp(chunk + i, key, kBigfileTagLength) != 0) continue;
      // The number may run on past the end of this chunk: the bytes behind it
      // are read on from the file, so that the whole value is seen.
      char text[kMarkerTextSize];
      size_t have = n - (i + kBigfileTagLength);
      if (have > kMarkerTextSize - 1) have = kMarkerTextSize - 1;
      std::memcpy(text, chunk + i + kBigfileTagLength, have);
      if (have < kMarkerTextSize - 1) have += std::fread(text + have, 1, kMarkerTextSize - 1 - have, volumeFile);
      text[have] = 0;
      directoryOffset = ParseMarkerNumber(text);
      found = true;
      break;
    }
    if (found || n < static_cast<size_t>(kContainerChunkSize)) break;
  }
  std::free(chunk);
  return found && directoryOffset > 0;
}

bool VolumeContainer::ReadDirectory() {
  ReleaseEntries();
  dataStart = 0;
  if (!volumeFile || directoryOffset <= 0) return false;
  if (std::fseek(volumeFile, directoryOffset, SEEK_SET) != 0) return false;
  uint32_t words[2];
  uLong crc = crc32(0, nullptr, 0);
  if (!ReadWords(volumeFile, words, &crc)) return false;
  uint32_t header = words[0], count = words[1];
  // Each record takes at least its two words and a name terminator, and
  // all of them lie in volume 0: a count that cannot fit there is refused
  // before anything is taken for it.
  if (count > kMaxContainerEntries ||
      count > (volumeSize - static_cast<uint32_t>(directoryOffset) - kDirectoryHeaderSize) / (kRecordFixedSize + 1))
    return false;
  headerWord = header;
  if (count > 0) {
    entryBlock = static_cast<ContainerEntry*>(std::calloc(count, sizeof(ContainerEntry)));
    if (!entryBlock) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ContainerEntry* entry = &entryBlock[i];
    bool ok = ReadWords(volumeFile, words, &crc);
    entry->offset = words[0];
    entry->size = words[1];
    size_t length = 0;
    while (ok) {
      int c = std::fgetc(volumeFile);
      if (c == EOF || (c != 0 && length == kContainerNameSize - 1)) ok = false;  // past the end, or too long
      else if (c == 0) break;
      else entry->name[length++] = static_cast<char>(c);
    }
    if (!ok) {
      std::free(entryBlock);
      entryBlock = nullptr;
      for (uint32_t k = 0; k < i; ++k) entries[k] = nullptr;
      return false;
    }
    entry->name[length] = 0;
    crc = crc32(crc, reinterpret_cast<const unsigned char*>(entry->name), static_cast<uInt>(length + 1));
    entries[i] = entry;
  }
  long position = std::ftell(volumeFile);
  if (position < 0) {
    entryCount = count;
    ReleaseEntries();
    return false;
  }
  entryCount = count;
  dataStart = static_cast<uint32_t>(position);
  directoryCrc = static_cast<uint32_t>(crc);
  return true;
}

void VolumeContainer::AddLine(const char* head, const char* text, const char* tail) {
  if (reportCut) return;
  char line[kPathSizeForVolumes + 32];
  JoinTexts(line, sizeof line, head, text, tail);
  if (std::strlen(missingReport) + std::strlen(line) + kReportReserve > sizeof missingReport) {
    std::strcat(missingReport, kReportCut);
    reportCut = true;
    return;
  }
  std::strcat(missingReport, line);
}

void VolumeContainer::CloseReport(bool damaged) {
  std::strcat(missingReport, kClosingHead);
  if (damaged) std::strcat(missingReport, kClosingDamaged);
  std::strcat(missingReport, kClosingTail);
}

bool VolumeContainer::Refuse(ContainerState why, const char* path) {
  state = why;
  if (why != kContainerBadVolumes) AddLine(why == kContainerNoFile ? kVolumeLineHeads[kVolumeMissing] : kDamagedLineHead, path, "'");
  CloseReport(why != kContainerNoFile && (why != kContainerBadVolumes || reportDamaged));
  return false;
}

void VolumeContainer::AddSpanLines(uint32_t start, uint32_t end) {
  if (!volumeSize) return;
  uint32_t first = start / volumeSize;
  uint32_t last = end > start ? (end - 1) / volumeSize : first;
  if (last > lastVolume) last = lastVolume;
  for (uint32_t n = first; n <= last; ++n) AddLine(kDamagedLineHead, VolumeName(static_cast<uint16_t>(n)), "'");
}

const char* VolumeContainer::ReportDamagedSpan(uint32_t start, uint32_t end) {
  missingReport[0] = 0;
  reportCut = false;
  AddSpanLines(start, end);
  CloseReport(true);
  return missingReport;
}

const char* VolumeContainer::ReportDamagedEntry(const ContainerEntry* entry) {
  uint32_t start = dataStart + entry->offset;
  return ReportDamagedSpan(start, start + entry->size);
}

int VolumeContainer::UncheckedSpans(StreamSpan out[2]) const {
  int n = 0;
  const uint32_t unchecked[2] = {integrityIndex, fillerIndex};
  for (uint32_t index : unchecked) {
    if (index == kNoEntry) continue;
    out[n].start = dataStart + entries[index]->offset;
    out[n].end = out[n].start + entries[index]->size;
    ++n;
  }
  return n;
}

bool VolumeContainer::ReadIntegrity() {
  // The record is the first entry, and the directory's header word says
  // that it is there: a file with neither is one of an older pack, read as
  // before with nothing checked by CRC; one with only one of them is damaged
  // (the record's check below fails on a header word that is wrong).
  if (entryCount == 0 || std::strcmp(entries[0]->name, kIntegrityEntryName) != 0)
    return headerWord != kIntegrityHeaderWord && headerWord != kGuardsHeaderWord;
  integrityIndex = 0;
  for (uint32_t i = 1; i < entryCount && fillerIndex == kNoEntry; ++i) {
    if (std::strcmp(entries[i]->name, kSignatureEntryName) == 0) fillerIndex = i;
  }
  // The record's size says how many volumes it counts; a record sound in
  // itself and with the directory that counts other volumes than volume 0's
  // size makes was written for volumes of another size: volume 0's size is
  // wrong (cut short, or run on), and the record's count holds.
  uint32_t volumes = static_cast<uint32_t>(lastVolume) + 1;
  // (The image takes no 64-bit division: the sizes fit 32 bits.)
  uint32_t fixed = static_cast<uint32_t>(IntegrityRecordSize(entryCount, 0));
  uint32_t size = entries[integrityIndex]->size;
  if (size > fixed && (size - fixed) % 4 == 0 && (size - fixed) / 4 <= kMaxVolumes) volumes = (size - fixed) / 4;
  unsigned char* bytes = ReadPart(entries[integrityIndex], IntegrityRecordSize(entryCount, volumes), kIntegrityTag);
  bool ok = bytes && LittleWord(bytes + 8) == volumes && LittleWord(bytes + 12) == directoryCrc;
  // The sizes of the pairs need no comparing of their own: the directory's
  // CRC, which holds them, matches.
  // A record that fails is never used: nothing is checked against it.
  if (!ok) std::free(bytes);
  else integrity = bytes;
  if (ok && volumes != static_cast<uint32_t>(lastVolume) + 1u) {
    volumeZeroCount = lastVolume + 1u;
    lastVolume = static_cast<uint16_t>(volumes - 1);
  }
  return ok && (headerWord != kGuardsHeaderWord || ReadGuards());
}

unsigned char* VolumeContainer::ReadPart(const ContainerEntry* entry, uint64_t size, const char* tag) {
  // A part lies wholly in volume 0, where pack puts it: it is read from the
  // file the user started, never from a volume it is to judge.
  uint64_t start = static_cast<uint64_t>(dataStart) + entry->offset;
  if (entry->size != size || start + size > volumeSize) return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(entry->size));
  if (bytes && std::fseek(volumeFile, static_cast<long>(start), SEEK_SET) == 0 &&
      std::fread(bytes, 1, entry->size, volumeFile) == entry->size && std::memcmp(bytes, tag, 4) == 0 &&
      LittleWord(bytes + 4) == entryCount && LittleWord(bytes + entry->size - 4) == crc32(0, bytes, entry->size - 4))
    return bytes;
  std::free(bytes);
  return nullptr;
}

bool VolumeContainer::ReadGuards() {
  // The second part is the second entry; the first part's CRC of it needs
  // no check of its own, its own CRC says as much.
  if (entryCount < 2 || std::strcmp(entries[1]->name, kGuardsEntryName) != 0) return false;
  guards = ReadPart(entries[1], GuardsRecordSize(entryCount), kGuardsTag);
  if (!guards) return false;
  guardsIndex = 1;
  return true;
}

bool VolumeContainer::ImagesSound() {
  // Both images in one read (they take some 80 KiB), the two fields a
  // signer rewrites left out of the bootstrap image's CRC.
  uint32_t u = LittleWord(guards + 8), b = static_cast<uint32_t>(directoryOffset);
  uint32_t checksumAt = LittleWord(guards + 12), tableAt = LittleWord(guards + 16);
  const StreamSpan skip[2] = {{checksumAt, checksumAt + kChecksumFieldSize}, {tableAt, tableAt + kTableEntryFieldSize}};
  unsigned char* bytes = u <= b ? static_cast<unsigned char*>(std::malloc(b)) : nullptr;
  bool ok = bytes && std::fseek(volumeFile, 0, SEEK_SET) == 0 && std::fread(bytes, 1, b, volumeFile) == b &&
            CrcLeavingOut(0, bytes, StreamSpan{0, u}, skip, 2) == LittleWord(guards + 20) &&
            crc32(0, bytes + u, b - u) == LittleWord(guards + 24);
  std::free(bytes);
  return ok;
}

VolumeFault VolumeContainer::CheckWindow(FILE* file, uint16_t n, uint32_t size) {
  StreamSpan window = IntegrityWindow(n, size, static_cast<uint32_t>(directoryOffset), static_cast<uint32_t>(dataEnd));
  size_t length = window.end - window.start;
  StreamSpan skip[2];
  int skipCount = UncheckedSpans(skip);
  if (std::fseek(file, static_cast<long>(window.start - static_cast<uint32_t>(n) * size), SEEK_SET) != 0 ||
      std::fread(windowBuffer, 1, length, file) != length ||
      IntegrityWindowCrc(windowBuffer, window, skip, skipCount) != VolumeCrc(n))
    return kVolumeDamaged;
  return kVolumeSound;
}

bool VolumeContainer::ReportVolume(void* context, const VolumeFinding& finding) {
  VolumeContainer* container = static_cast<VolumeContainer*>(context);
  // A last volume longer than the data is read only as far as the data go.
  if (!VolumeFaultStops(finding.fault)) return true;
  if (finding.fault != kVolumeMissing) container->reportDamaged = true;
  container->AddLine(kVolumeLineHeads[finding.fault], finding.path, "'");
  // Once the report is full, the remaining volumes cannot change it.
  return !container->reportCut;
}

bool VolumeContainer::Open(const char* path) {
  if (volumeFile) std::fclose(volumeFile);
  volumeFile = nullptr;
  ReleaseEntries();
  volumeSize = 0;
  dataStart = 0;
  directoryOffset = 0;
  headerWord = 0;
  singleVolume = false;
  lastVolume = 0;
  dataEnd = streamEnd = 0;
  volumeZeroCount = 0;
  missingReport[0] = 0;
  reportCut = reportDamaged = false;
  directoryPart[0] = 0;
  baseName[0] = 0;
  if (!path) path = "";

  // directoryPart keeps its separator; a path whose parts do not fit cannot
  // name its volumes, and counts as a file that cannot be opened.
  const char* cut = nullptr;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) cut = p;
  }
  size_t directoryLength = cut ? static_cast<size_t>(cut - path) + 1 : 0;
  const char* name = path + directoryLength;
  if (directoryLength >= sizeof directoryPart || std::strlen(name) >= sizeof baseName)
    return Refuse(kContainerNoFile, path);
  std::memcpy(directoryPart, path, directoryLength);
  directoryPart[directoryLength] = 0;
  std::strcpy(baseName, name);

  volumeFile = std::fopen(path, "rb");
  if (!volumeFile) return Refuse(kContainerNoFile, path);
  ContainerState found = kContainerNoMarker;
  if (std::fseek(volumeFile, 0, SEEK_END) == 0) {
    long size = std::ftell(volumeFile);
    if (size > 0 && std::fseek(volumeFile, 0, SEEK_SET) == 0) {
      volumeSize = static_cast<uint32_t>(size);
      if (FindMarker()) found = ReadDirectory() ? kContainerUsable : kContainerBadDirectory;
    }
  }
  if (found == kContainerUsable) {
    // The data end with the last record. A record may reach that end, but
    // never 2^31, nor past the last volume that a 16-bit number can name.
    dataEnd = dataStart;
    if (entryCount > 0) dataEnd += static_cast<uint64_t>(entries[entryCount - 1]->offset) + entries[entryCount - 1]->size;
    streamEnd = static_cast<uint64_t>(kMaxVolumes) * volumeSize;
    if (streamEnd > kStreamLimit - 1) streamEnd = kStreamLimit - 1;
    if (dataEnd < streamEnd) streamEnd = dataEnd;
    // streamEnd lies below 2^31: the division takes 32 bits.
    lastVolume = static_cast<uint16_t>(static_cast<uint32_t>(streamEnd - 1) / volumeSize);
    if (CheckRecords(nullptr, nullptr) != 0) found = kContainerBadRecords;
    else if (!ReadIntegrity()) found = kContainerBadIntegrity;
    else if (guards && !ImagesSound()) found = kContainerBadImages;
  }
  std::fclose(volumeFile);
  volumeFile = nullptr;
  if (found != kContainerUsable && found != kContainerBadImages) return Refuse(found, path);

  if (lastVolume == 0) {
    singleVolume = true;
  } else {
    char* dash = std::strrchr(baseName, '-');
    if (dash) *dash = 0;
  }
  // Damaged images name volume 0 alone; the volumes can be named for the checks that follow.
  if (found == kContainerBadImages) return Refuse(found, path);
  // One volume is checked only for its window, when there is a record.
  if ((lastVolume > 0 || integrity) && CheckVolumes(ReportVolume, this) != 0)
    return Refuse(kContainerBadVolumes, nullptr);
  state = kContainerUsable;
  return true;
}

uint32_t VolumeContainer::CheckRecords(RecordSink sink, void* context) {
  uint32_t outside = 0;
  for (uint32_t i = 0; i < entryCount; ++i) {
    RecordFinding finding;
    finding.index = i;
    finding.entry = entries[i];
    finding.start = static_cast<uint64_t>(dataStart) + entries[i]->offset;
    finding.end = finding.start + entries[i]->size;
    if (finding.end <= streamEnd) continue;
    ++outside;
    if (sink && !sink(context, finding)) break;
  }
  return outside;
}

namespace {

// The size of a volume file as CheckVolumes judges it: one that cannot be
// told counts as too long for any volume; 0 for a file that is missing.
bool VolumeFileSize(FILE* file, uint32_t* size) {
  long n = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
  *size = n < 0 ? UINT32_MAX : static_cast<uint32_t>(n);
  return n >= 0;
}

}  // namespace

uint32_t VolumeContainer::LaterVolumeSize() {
  // Volume 1 tells the size, when it is not the last: every volume after it
  // but the last has that size too, the last ends exactly with the data (as
  // pack writes it), the size makes as many volumes as the record counts,
  // and volume 1's first bytes are those the record holds. A last volume cut
  // short and a volume 0 cut short look alike with two volumes: nothing is
  // told there.
  if (!integrity || lastVolume < 2) return 0;
  uint32_t t = 0, found = 0;
  for (uint32_t n = 1; n <= lastVolume; ++n) {
    FILE* file = std::fopen(VolumeName(static_cast<uint16_t>(n)), "rb");
    if (!file) return 0;
    uint32_t size = 0;
    bool ok = VolumeFileSize(file, &size);
    if (n == 1) {
      t = size;
      ok = ok && t != volumeSize && t > dataStart && static_cast<uint64_t>(lastVolume) * t < dataEnd &&
           dataEnd <= static_cast<uint64_t>(lastVolume + 1u) * t && CheckWindow(file, 1, t) == kVolumeSound;
    } else {
      ok = ok && size == (n < lastVolume ? t : dataEnd - static_cast<uint64_t>(lastVolume) * t);
    }
    std::fclose(file);
    if (!ok) return 0;
    found = t;
  }
  return found;
}

uint32_t VolumeContainer::CheckVolumes(VolumeSink sink, void* context) {
  uint32_t wrong = 0;
  // The size every volume but the last must have: volume 0's, unless the
  // record shows that volume 0 alone is of the wrong size (its count, or the
  // later volumes' sizes and first bytes, say so); then the others are
  // judged by theirs, and volume 0 is named for its size.
  uint32_t size = volumeSize;
  bool zeroWrong = volumeZeroCount != 0;
  uint32_t later = LaterVolumeSize();
  if (later) {
    size = later;
    zeroWrong = true;
  }
  // Volume 0 of the wrong size whose later volumes tell no size: it alone is named.
  uint32_t checked = zeroWrong && size == volumeSize ? 0 : lastVolume;
  for (uint32_t n = 0; n <= checked; ++n) {
    VolumeFinding finding;
    finding.volume = static_cast<uint16_t>(n);
    finding.path = VolumeName(finding.volume);
    bool last = n == lastVolume;
    finding.expected = last ? static_cast<uint32_t>(streamEnd - static_cast<uint64_t>(n) * size) : size;
    finding.size = 0;
    finding.fault = kVolumeMissing;
    FILE* file = std::fopen(finding.path, "rb");
    if (file) {
      VolumeFileSize(file, &finding.size);
      if (finding.size < finding.expected) finding.fault = kVolumeTooShort;
      else if (finding.size == finding.expected) finding.fault = kVolumeSound;
      else finding.fault = last ? kVolumeLongerThanData : kVolumeTooLong;
      if (n == 0 && zeroWrong) {
        // Cut short or run on; where the later volumes tell no size, the
        // record's count says which.
        if (size != volumeSize) finding.fault = volumeSize < size ? kVolumeTooShort : kVolumeTooLong;
        else finding.fault = volumeZeroCount > lastVolume + 1u ? kVolumeTooShort : kVolumeTooLong;
      }
      // One small read of a volume of the right size tells a swapped or
      // stale one, before anything of it is used.
      if (integrity && !VolumeFaultStops(finding.fault) && CheckWindow(file, finding.volume, size) == kVolumeDamaged)
        finding.fault = kVolumeDamaged;
      std::fclose(file);
    }
    if (VolumeFaultStops(finding.fault)) ++wrong;
    if (sink && !sink(context, finding)) break;
  }
  return wrong;
}

ContainerEntry* VolumeContainer::FindEntry(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (EqualIgnoringCase(entries[i]->name, name)) return entries[i];
  }
  return nullptr;
}

const char* VolumeContainer::VolumeName(uint16_t n) {
  // directoryPart ends in its separator (or is empty), and the buffer holds
  // both parts and the suffix whole.
  char suffix[kVolumeSuffixSize] = "";
  if (!singleVolume) VolumeSuffix(suffix, n);
  JoinTexts(volumeNameBuffer, sizeof volumeNameBuffer, directoryPart, baseName, suffix);
  return volumeNameBuffer;
}

bool VolumeContainer::ExtractEntry(const char* name, const char* destDir) {
  bool ok = false;
  ContainerEntry* entry = FindEntry(name);
  char target[kPathSizeForVolumes];
  char between[2] = {separator, 0};
  // The name comes from the file: only a plain file name may be written.
  if (entry && destDir && volumeSize && IsPlainEntryName(entry->name) &&
      CopyText(target, sizeof target, destDir) && AppendText(target, sizeof target, between) &&
      AppendText(target, sizeof target, entry->name)) {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kContainerChunkSize));
    FILE* out = buffer ? std::fopen(target, "wb") : nullptr;
    if (out) {
      // The volume and the place in it of dataStart + offset, in 32 bits (the
      // sum may not fit, and the image takes no 64-bit division helper).
      uint32_t volume = dataStart / volumeSize + entry->offset / volumeSize;
      uint32_t inVolume = dataStart % volumeSize + entry->offset % volumeSize;
      if (inVolume >= volumeSize) {
        inVolume -= volumeSize;
        ++volume;
      }
      uint32_t left = entry->size;
      // The CRC is taken as the bytes pass: no second reading.
      uLong crc = crc32(0, nullptr, 0);
      ok = true;
      // Each volume is opened when the data reach it; an empty entry needs
      // none, wherever its offset points.
      while (ok && left > 0) {
        if (!volumeFile) {
          if (volume > kMaxVolumeNumber || (singleVolume && volume != 0)) break;
          volumeFile = std::fopen(VolumeName(static_cast<uint16_t>(volume)), "rb");
          if (!volumeFile || std::fseek(volumeFile, static_cast<long>(inVolume), SEEK_SET) != 0) break;
        }
        uint32_t want = left;
        if (want > static_cast<uint32_t>(kContainerChunkSize)) want = kContainerChunkSize;
        if (want > volumeSize - inVolume) want = volumeSize - inVolume;
        // A volume that ends or fails before its full size, or a target that
        // takes fewer bytes than it is given, ends the copy.
        ok = std::fread(buffer, 1, want, volumeFile) == want && std::fwrite(buffer, 1, want, out) == want;
        crc = crc32(crc, buffer, want);
        left -= want;
        inVolume += want;
        if (inVolume == volumeSize) {
          // The data run on into the next volume file.
          std::fclose(volumeFile);
          volumeFile = nullptr;
          ++volume;
          inVolume = 0;
        }
      }
      if (left > 0) ok = false;
      if (std::fclose(out) != 0) ok = false;
      if (ok && EntryChecked(static_cast<uint32_t>(entry - entryBlock)) &&
          crc != EntryCrc(static_cast<uint32_t>(entry - entryBlock))) {
        ok = false;
        ++damagedCopies;
        damagedEntry = entry;
      }
      // What was written of an entry that failed is no copy of it.
      if (!ok) std::remove(target);
    }
    if (volumeFile) std::fclose(volumeFile);
    volumeFile = nullptr;
    std::free(buffer);
  }
  if (!ok) ++failedCopies;
  return ok;
}

const char* VolumeContainer::SpanVolumeName(void* context, uint32_t volume) {
  return static_cast<VolumeContainer*>(context)->VolumeName(static_cast<uint16_t>(volume));
}

void VolumeContainer::EntrySpan(const ContainerEntry* entry, ZipSpan* span) {
  // Open put every record below 2^31: the sum takes 32 bits.
  span->start = dataStart + entry->offset;
  span->size = entry->size;
  span->volumeSize = volumeSize;
  span->volumeName = SpanVolumeName;
  span->context = this;
  uint32_t index = static_cast<uint32_t>(entry - entryBlock);
  span->guarded = guards != nullptr;
  span->tailStart = guards ? TailStart(index) : 0;
  span->tailCrc = guards ? TailCrc(index) : 0;
}

bool VolumeContainer::ExtractAll() {
  bool ok = true;
  missingReport[0] = 0;
  reportCut = false;
  uint32_t damaged = damagedCopies;
  for (uint32_t i = 0; i < entryCount; ++i) {
    // The record is the container's own, no file of the payload.
    if (i == integrityIndex || i == guardsIndex) continue;
    uint32_t before = damagedCopies;
    if (ExtractEntry(entries[i]->name, ".")) continue;
    if (ok) CopyText(missingReport, sizeof missingReport, kExtractFailed);
    ok = false;
    AddLine("\n", entries[i]->name, nullptr);
    // A damaged entry is listed with the volume files that hold it.
    if (damagedCopies != before) AddSpanLines(dataStart + entries[i]->offset, dataStart + entries[i]->offset + entries[i]->size);
  }
  if (damagedCopies != damaged) CloseReport(true);
  return ok;
}

void ReportDamagedFile(char* out, int size, const char* path, bool missing) {
  JoinTexts(out, size, kVolumeLineHeads[missing ? kVolumeMissing : kVolumeDamaged], path, "'");
  AppendText(out, size, kClosingHead);
  if (!missing) AppendText(out, size, kClosingDamaged);
  AppendText(out, size, kClosingTail);
}

void ExtractNamedEntries(VolumeContainer* container, const char* name) {
  if (!container || !name) return;
  for (uint32_t i = 0; i < container->entryCount; ++i) {
    ContainerEntry* entry = container->entries[i];
    if (std::strcmp(entry->name, name) == 0) container->ExtractEntry(entry->name, gState.workDir);
  }
}
