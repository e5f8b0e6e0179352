// The volume container: finding it in volume 0, reading its directory,
// checking the volume files and copying entries out of the volume stream.
#include "payload/container.h"

#include <cstdlib>
#include <cstring>

#include "driver/state.h"

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

const char kMissingClosing[] =
    "\n\nerror: One or more files are missing! Please ensure that all necessary files are present.";
const char kMissingCut[] = "\n...";

// Bytes taken after the marker's tag to read its number: blanks, a sign and
// the fifteen characters of the value field fit with room to spare.
enum { kMarkerTextSize = 40, kMaxVolumeNumber = kMaxVolumes - 1 };

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends text to out, a buffer of size bytes; false (out unchanged) when
// it does not fit.
bool Append(char* out, size_t size, const char* text) {
  size_t used = std::strlen(out), length = std::strlen(text);
  if (used + length >= size) return false;
  std::memcpy(out + used, text, length + 1);
  return true;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b) {
  while (*a && FoldCase(*a) == FoldCase(*b)) {
    ++a;
    ++b;
  }
  return FoldCase(*a) == FoldCase(*b);
}

bool ReadWord(FILE* file, uint32_t* out) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, file) != 4) return false;
  *out = LittleWord(b);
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
    if (*p == '\\' || *p == '/' || *p == ':') return false;
  }
  return true;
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
      lastVolume(0),
      entryBlock(nullptr),
      reportCut(false) {
  directoryPart[0] = 0;
  baseName[0] = 0;
  missingReport[0] = 0;
  volumeNameBuffer[0] = 0;
  std::memset(entries, 0, sizeof entries);
}

VolumeContainer::~VolumeContainer() {
  if (volumeFile) std::fclose(volumeFile);
  ReleaseEntries();
}

void VolumeContainer::ReleaseEntries() {
  std::free(entryBlock);
  entryBlock = nullptr;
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
  uint32_t header = 0, count = 0;
  if (!ReadWord(volumeFile, &header) || !ReadWord(volumeFile, &count)) return false;
  if (count > kMaxContainerEntries) return false;
  headerWord = header;
  if (count > 0) {
    entryBlock = static_cast<ContainerEntry*>(std::calloc(count, sizeof(ContainerEntry)));
    if (!entryBlock) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ContainerEntry* entry = &entryBlock[i];
    bool ok = ReadWord(volumeFile, &entry->offset) && ReadWord(volumeFile, &entry->size);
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
  return true;
}

void VolumeContainer::AppendMissing(const char* text) {
  if (reportCut) return;
  size_t used = std::strlen(missingReport);
  size_t reserve = sizeof kMissingClosing - 1 + sizeof kMissingCut - 1;
  if (used + std::strlen(text) + reserve >= sizeof missingReport) {
    std::strcat(missingReport, kMissingCut);
    reportCut = true;
    return;
  }
  std::strcat(missingReport, text);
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
  missingReport[0] = 0;
  reportCut = false;
  directoryPart[0] = 0;
  baseName[0] = 0;
  if (!path) return false;

  volumeFile = std::fopen(path, "rb");
  if (!volumeFile) return false;
  bool ok = false;
  if (std::fseek(volumeFile, 0, SEEK_END) == 0) {
    long size = std::ftell(volumeFile);
    if (size > 0 && std::fseek(volumeFile, 0, SEEK_SET) == 0) {
      volumeSize = static_cast<uint32_t>(size);
      ok = FindMarker() && ReadDirectory();
    }
  }
  std::fclose(volumeFile);
  volumeFile = nullptr;
  if (!ok) return false;

  // The data end with the last record; the volumes needed to hold them.
  uint64_t end = dataStart;
  if (entryCount > 0) {
    const ContainerEntry* last = entries[entryCount - 1];
    end += static_cast<uint64_t>(last->offset) + last->size;
  }
  // Rounded up in floating point, without the runtime's ceil.
  double quotient = static_cast<double>(end) / static_cast<double>(volumeSize);
  uint64_t volumes = static_cast<uint64_t>(quotient);
  if (static_cast<double>(volumes) < quotient) ++volumes;
  if (volumes > kMaxVolumeNumber + 1u) return false;
  lastVolume = static_cast<uint16_t>(volumes < 1 ? 0 : volumes - 1);

  // directoryPart keeps its separator; both parts must fit their buffers.
  const char* cut = nullptr;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) cut = p;
  }
  size_t directoryLength = cut ? static_cast<size_t>(cut - path) + 1 : 0;
  const char* name = path + directoryLength;
  if (directoryLength >= sizeof directoryPart || std::strlen(name) >= sizeof baseName) return false;
  std::memcpy(directoryPart, path, directoryLength);
  directoryPart[directoryLength] = 0;
  std::strcpy(baseName, name);

  if (lastVolume == 0) {
    singleVolume = true;
    return true;
  }
  char* dash = std::strrchr(baseName, '-');
  if (dash) *dash = 0;
  bool missing = false;
  for (uint32_t n = 0; n <= lastVolume; ++n) {
    const char* volume = VolumeName(static_cast<uint16_t>(n));
    FILE* file = std::fopen(volume, "rb");
    if (file) {
      std::fclose(file);
      continue;
    }
    missing = true;
    char line[kPathSizeForVolumes + 32] = "\nfile not found '";
    Append(line, sizeof line, volume);
    Append(line, sizeof line, "'");
    AppendMissing(line);
  }
  if (missing) {
    std::strcat(missingReport, kMissingClosing);
    return false;
  }
  return true;
}

ContainerEntry* VolumeContainer::FindEntry(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < entryCount; ++i) {
    if (EqualIgnoringCase(entries[i]->name, name)) return entries[i];
  }
  return nullptr;
}

const char* VolumeContainer::VolumeName(uint16_t n) {
  // directoryPart and baseName hold at most 254 characters each, so the
  // whole name always fits.
  size_t length = std::strlen(directoryPart);
  char between[2] = {0, 0};
  if (length > 0 && !IsSeparator(directoryPart[length - 1])) between[0] = separator;
  volumeNameBuffer[0] = 0;
  Append(volumeNameBuffer, sizeof volumeNameBuffer, directoryPart);
  Append(volumeNameBuffer, sizeof volumeNameBuffer, between);
  Append(volumeNameBuffer, sizeof volumeNameBuffer, baseName);
  if (!singleVolume) {
    char suffix[kVolumeSuffixSize];
    VolumeSuffix(suffix, n);
    Append(volumeNameBuffer, sizeof volumeNameBuffer, suffix);
  }
  return volumeNameBuffer;
}

bool VolumeContainer::ExtractEntry(const char* name, const char* destDir) {
  if (!destDir || volumeSize == 0) return false;
  ContainerEntry* entry = FindEntry(name);
  if (!entry) return false;
  // The name comes from the file: only a plain file name may be written.
  if (!IsPlainEntryName(entry->name)) return false;
  char target[kPathSizeForVolumes] = "";
  char between[2] = {separator, 0};
  if (!Append(target, sizeof target, destDir) || !Append(target, sizeof target, between) ||
      !Append(target, sizeof target, entry->name))
    return false;

  if (entry->size == 0) {
    // An empty entry needs no volume, wherever its offset points.
    FILE* out = std::fopen(target, "wb");
    if (!out) return false;
    std::fclose(out);
    return true;
  }
  // The volume and the place in it of dataStart + offset, in 32 bits (the
  // sum may not fit, and the image takes no 64-bit division helper).
  uint32_t volume = dataStart / volumeSize + entry->offset / volumeSize;
  uint32_t inVolume = dataStart % volumeSize + entry->offset % volumeSize;
  if (inVolume >= volumeSize) {
    inVolume -= volumeSize;
    ++volume;
  }
  if (volume > kMaxVolumeNumber || (singleVolume && volume != 0)) return false;

  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kContainerChunkSize));
  if (!buffer) return false;
  FILE* out = std::fopen(target, "wb");
  if (!out) {
    std::free(buffer);
    return false;
  }
  bool ok = true;
  volumeFile = std::fopen(VolumeName(static_cast<uint16_t>(volume)), "rb");
  if (!volumeFile || std::fseek(volumeFile, static_cast<long>(inVolume), SEEK_SET) != 0) ok = false;
  uint32_t copied = 0;
  while (ok && copied < entry->size) {
    if (inVolume >= volumeSize) {
      // The data run on into the next volume file.
      std::fclose(volumeFile);
      volumeFile = nullptr;
      ++volume;
      if (singleVolume || volume > kMaxVolumeNumber) {
        ok = false;
        break;
      }
      volumeFile = std::fopen(VolumeName(static_cast<uint16_t>(volume)), "rb");
      if (!volumeFile) {
        ok = false;
        break;
      }
      inVolume = 0;
    }
    uint32_t want = entry->size - copied;
    if (want > static_cast<uint32_t>(kContainerChunkSize)) want = kContainerChunkSize;
    if (want > volumeSize - inVolume) want = volumeSize - inVolume;
    size_t got = std::fread(buffer, 1, want, volumeFile);
    if (got > 0) std::fwrite(buffer, 1, got, out);
    copied += static_cast<uint32_t>(got);
    inVolume += static_cast<uint32_t>(got);
    // A volume that ends or fails before its full size ends the copy.
    if (got < want) ok = false;
  }
  if (volumeFile) std::fclose(volumeFile);
  volumeFile = nullptr;
  std::fclose(out);
  std::free(buffer);
  return ok;
}

void VolumeContainer::ExtractAll() {
  for (uint32_t i = 0; i < entryCount; ++i) ExtractEntry(entries[i]->name, ".");
}

void ExtractNamedEntries(VolumeContainer* container, const char* name) {
  if (!container || !name) return;
  for (uint32_t i = 0; i < container->entryCount; ++i) {
    ContainerEntry* entry = container->entries[i];
    if (std::strcmp(entry->name, name) == 0) container->ExtractEntry(entry->name, gState.workDir);
  }
}
