// The volume container: a directory of named entries appended to the
// bootstrap's own file and continued in numbered companion volume files.
#pragma once
#include <cstdint>
#include <cstdio>

#include "payload/layout.h"

enum { kPathSizeForVolumes = 520 };

struct ContainerEntry {
  uint32_t offset;  // from dataStart in the volume stream
  uint32_t size;
  char name[kContainerNameSize];
};

class VolumeContainer {
 public:
  VolumeContainer();
  ~VolumeContainer();
  VolumeContainer(const VolumeContainer&) = delete;
  VolumeContainer& operator=(const VolumeContainer&) = delete;

  bool Open(const char* path);
  bool ReadDirectory();
  ContainerEntry* FindEntry(const char* name);
  const char* VolumeName(uint16_t n);
  bool ExtractEntry(const char* name, const char* destDir);
  void ExtractAll();

  FILE* volumeFile;
  uint32_t volumeSize;
  char separator;
  char directoryPart[255];
  char baseName[255];
  char missingReport[1000];
  bool singleVolume;
  uint32_t headerWord;
  int32_t directoryOffset;
  uint32_t dataStart;
  uint32_t entryCount;
  ContainerEntry* entries[kMaxContainerEntries];

  // Number of the last volume file; valid once Open has read the directory.
  uint16_t LastVolume() const { return lastVolume; }

 private:
  void ReleaseEntries();
  bool FindMarker();
  void AppendMissing(const char* text);

  uint16_t lastVolume;
  ContainerEntry* entryBlock;  // every entry of the directory, in one allocation
  bool reportCut;              // missingReport had no room for every line
  char volumeNameBuffer[kPathSizeForVolumes];
};

// Extracts into gState.workDir every entry whose name equals name exactly.
void ExtractNamedEntries(VolumeContainer* container, const char* name);

// True when name is a plain file name: not empty, not "." or "..", and
// without a path separator or drive colon. Entries with any other name are
// never written, since their names come from the file.
bool IsPlainEntryName(const char* name);
