// The volume container: a directory of named entries appended to the
// bootstrap's own file and continued in numbered companion volume files
// (the layout is drawn in payload/layout.h).
#pragma once
#include <cstdint>
#include <cstdio>

#include "payload/layout.h"
#include "payload/zip/zip.h"

// A volume's name is its directory part and base name (each up to 259
// characters) and the volume suffix, so the whole always fits.
enum { kVolumePartSize = 260, kPathSizeForVolumes = 2 * kVolumePartSize + kVolumeSuffixSize };

struct ContainerEntry {
  uint32_t offset;  // from dataStart in the volume stream
  uint32_t size;
  char name[kContainerNameSize];
};

// How far Open got: the first thing found wrong, or kContainerUsable.
enum ContainerState {
  kContainerUsable = 0,
  kContainerNoFile,        // the file cannot be opened, or its path does not fit
  kContainerNoMarker,      // no marker in the file, or its number is not between 1 and 2^31 - 1
  kContainerBadDirectory,  // the directory does not lie whole in the file, or breaks its limits
  kContainerBadRecords,    // a directory record lies outside the volume stream
  kContainerBadVolumes,    // a volume file is missing or of the wrong size
};

// What is wrong with one volume file.
enum VolumeFault {
  kVolumeSound = 0,
  kVolumeMissing,         // it cannot be opened for reading
  kVolumeTooShort,        // shorter than volume 0; the last volume: ends before the data do
  kVolumeTooLong,         // longer than volume 0 (every volume but the last)
  kVolumeLongerThanData,  // the last volume runs on past the end of the data; nothing is
                          // read from there, so the bootstrap goes on
};

// True for the faults that stop a run.
inline bool VolumeFaultStops(VolumeFault fault) { return fault != kVolumeSound && fault != kVolumeLongerThanData; }

// One volume file as CheckVolumes finds it.
struct VolumeFinding {
  uint16_t volume;
  const char* path;   // VolumeName(volume); valid during the call only
  VolumeFault fault;
  uint32_t size;      // the file's size in bytes; 0 when it is missing
  uint32_t expected;  // the size it must have; for the last volume the least it must have
};

// A directory record whose data do not lie inside the volume stream: they
// end past the end of the data (which the last record sets), at 2^31 or
// beyond, or in a volume that cannot be named.
struct RecordFinding {
  uint32_t index;  // in directory order
  const ContainerEntry* entry;
  uint64_t start;  // stream positions of its data: start, and one past the end
  uint64_t end;
};

// Receive the findings one at a time; return false to stop the check there.
typedef bool (*VolumeSink)(void* context, const VolumeFinding& finding);
typedef bool (*RecordSink)(void* context, const RecordFinding& finding);

class VolumeContainer {
 public:
  VolumeContainer();
  ~VolumeContainer();
  VolumeContainer(const VolumeContainer&) = delete;
  VolumeContainer& operator=(const VolumeContainer&) = delete;

  // Reads the directory from the file at path (volume 0) and checks the
  // records and every volume file. Returns true when the container is
  // usable; otherwise state says what was found wrong and missingReport
  // holds a text for the user that is never empty: one line per volume
  // file that is missing or of the wrong size, or one line saying that the
  // file itself is missing or damaged, and a closing sentence. Once the
  // report is full, Open looks at no further volume file (CheckVolumes
  // reports every one).
  bool Open(const char* path);
  bool ReadDirectory();
  ContainerEntry* FindEntry(const char* name);
  const char* VolumeName(uint16_t n);
  // Copies the entry into destDir + separator + its name. False when the
  // entry is not there, its name is not a plain file name, or its bytes
  // could not all be read and written; a file it began to write is removed.
  bool ExtractEntry(const char* name, const char* destDir);
  // Describes where the entry's bytes lie in the volume stream, so that the
  // ZIP reader reads it in place (the span names volumes through this
  // container, which must outlive its use).
  void EntrySpan(const ContainerEntry* entry, ZipSpan* span);
  // Extracts every entry into the current directory, each one tried. False
  // when any failed: missingReport then names them, cut to fit.
  bool ExtractAll();

  // The checks of Open, for a container whose directory has been read
  // (state kContainerBadRecords or later). Each reports to sink, which may be
  // null, and returns how many findings stop the bootstrap.
  // Every record outside the volume stream, in directory order.
  uint32_t CheckRecords(RecordSink sink, void* context);
  // Every volume file from 0 to LastVolume(), sound ones included, in order.
  uint32_t CheckVolumes(VolumeSink sink, void* context);

  FILE* volumeFile;
  uint32_t volumeSize;
  char separator;
  char directoryPart[kVolumePartSize];
  char baseName[kVolumePartSize];
  char missingReport[1000];
  bool singleVolume;
  uint32_t headerWord;
  int32_t directoryOffset;
  uint32_t dataStart;
  uint32_t entryCount;
  ContainerEntry* entries[kMaxContainerEntries];
  ContainerState state;
  // ExtractEntry calls that did not copy their entry whole, over the
  // container's life: the installation stops once it finds one.
  uint32_t failedCopies;

  // Number of the last volume file; valid once Open has read the directory.
  uint16_t LastVolume() const { return lastVolume; }
  // End of the data in the volume stream: dataStart + offset + size of the last record.
  uint64_t DataEnd() const { return dataEnd; }

 private:
  void ReleaseEntries();
  bool FindMarker();
  void AddLine(const char* head, const char* text, const char* tail);
  bool Refuse(ContainerState why, const char* path);
  static bool ReportVolume(void* context, const VolumeFinding& finding);
  static const char* SpanVolumeName(void* context, uint32_t volume);

  uint16_t lastVolume;
  uint64_t dataEnd;
  uint64_t streamEnd;          // the last position a record may reach
  ContainerEntry* entryBlock;  // every entry of the directory, in one allocation
  bool reportCut;              // missingReport had no room for every line
  bool reportDamaged;          // it names a file that is there but wrong
  char volumeNameBuffer[kPathSizeForVolumes];
};

// Extracts into gState.workDir every entry whose name equals name exactly.
void ExtractNamedEntries(VolumeContainer* container, const char* name);

// True when name is a plain file name: not empty, not "." or "..", without
// a path separator or drive colon, and not a device name ("nul.txt").
// Entries with any other name are never written, since their names come
// from the file.
bool IsPlainEntryName(const char* name);
