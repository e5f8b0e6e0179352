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
  kContainerBadIntegrity,  // the integrity record is unusable: out of place, of the wrong size, or
                           // its CRCs disagree with itself or with the directory
  kContainerBadImages,     // the bootstrap or the unloader image fails its CRC in the record's second part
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
  kVolumeDamaged,         // its first bytes are not those the integrity record holds the CRC of:
                          // damaged, swapped with another, or from another build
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

// The CRC-32 of the bytes of window that lie in none of the skip spans;
// bytes holds the window's bytes, from window.start on.
uint32_t IntegrityWindowCrc(const unsigned char* bytes, StreamSpan window, const StreamSpan* skip, int skipCount);

// The same for crc: the CRC-32 crc continued over those bytes.
uint32_t CrcLeavingOut(uint32_t crc, const unsigned char* bytes, StreamSpan window, const StreamSpan* skip,
                       int skipCount);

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

  // Fills missingReport with one "file damaged 'PATH'" line for every volume
  // file that holds a byte of the stream range [start, end) (an empty range:
  // the volume it starts in), then the closing sentence, and returns it. For
  // bytes that were read and found wrong; the container must be open.
  const char* ReportDamagedSpan(uint32_t start, uint32_t end);
  // The same for the whole of an entry's data.
  const char* ReportDamagedEntry(const ContainerEntry* entry);

  // The checks of Open, for a container whose directory has been read
  // (state kContainerBadRecords or later). Each reports to sink, which may be
  // null, and returns how many findings stop the bootstrap.
  // Every record outside the volume stream, in directory order.
  uint32_t CheckRecords(RecordSink sink, void* context);
  // Every volume file from 0 to LastVolume(), sound ones included, in order;
  // with an integrity record, a volume of the right size whose window fails
  // its CRC is kVolumeDamaged.
  uint32_t CheckVolumes(VolumeSink sink, void* context);

  // The integrity record as Open read and checked it; null when the file
  // has none, and then no CRC is checked anywhere.
  const unsigned char* Integrity() const { return integrity; }
  // True when the entry at index in directory order has a CRC in the record.
  bool EntryChecked(uint32_t index) const {
    return integrity && index < entryCount && index != integrityIndex && index != fillerIndex;
  }
  uint32_t EntryCrc(uint32_t index) const { return LittleWord(integrity + kIntegrityHeaderSize + kIntegrityPairSize * index + 4); }
  uint32_t VolumeCrc(uint32_t n) const {
    return LittleWord(integrity + kIntegrityHeaderSize + kIntegrityPairSize * entryCount + 4 * n);
  }
  // The index of the record's entry and of the signature's filler, or kNoEntry.
  enum : uint32_t { kNoEntry = 0xFFFFFFFFu };
  uint32_t integrityIndex;
  uint32_t fillerIndex;
  // The record's second part (version 2) as Open read and checked it, and
  // its entry's index; null and kNoEntry without one.
  const unsigned char* Guards() const { return guards; }
  uint32_t guardsIndex;
  // Where the guarded tail of the entry at index begins, and its CRC.
  uint32_t TailStart(uint32_t index) const { return LittleWord(guards + kGuardsHeaderSize + kGuardsPairSize * index); }
  uint32_t TailCrc(uint32_t index) const { return LittleWord(guards + kGuardsHeaderSize + kGuardsPairSize * index + 4); }
  // CRC-32 of the directory's bytes, as ReadDirectory read them.
  uint32_t directoryCrc;
  // The stream bytes no window CRC covers: the record's and the filler's;
  // returns how many spans it wrote into out.
  int UncheckedSpans(StreamSpan out[2]) const;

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
  // Of those, the copies whose bytes failed their CRC, and the last entry so found.
  uint32_t damagedCopies;
  const ContainerEntry* damagedEntry;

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
  void CloseReport(bool damaged);
  void AddSpanLines(uint32_t start, uint32_t end);
  bool ReadIntegrity();
  // The part of the record in entry, of size bytes and tagged tag, once its
  // place, its entry count and its own CRC are right; null otherwise.
  unsigned char* ReadPart(const ContainerEntry* entry, uint64_t size, const char* tag);
  bool ReadGuards();
  bool ImagesSound();
  // The window of volume n in file, for volumes of size bytes.
  VolumeFault CheckWindow(FILE* file, uint16_t n, uint32_t size);
  // The size of every volume but the last, told by the later volumes, when
  // volume 0 alone has the wrong size for them; 0 when they tell none.
  uint32_t LaterVolumeSize();

  uint16_t lastVolume;
  // The volume count that volume 0's size makes, where the integrity record
  // counts another (lastVolume then holds the record's); 0 when they agree.
  uint32_t volumeZeroCount;
  uint64_t dataEnd;
  uint64_t streamEnd;          // the last position a record may reach
  ContainerEntry* entryBlock;  // every entry of the directory, in one allocation
  bool reportCut;              // missingReport had no room for every line
  bool reportDamaged;          // it names a file that is there but wrong
  char volumeNameBuffer[kPathSizeForVolumes];
  unsigned char* integrity;     // the record's bytes, null without one
  unsigned char* guards;        // its second part's, null without one
  unsigned char windowBuffer[kIntegrityWindow];
};

// The same report for one file of a loose-mode payload, beside the
// bootstrap, that is missing (missing set) or damaged, into out (size bytes).
void ReportDamagedFile(char* out, int size, const char* path, bool missing);

// Extracts into gState.workDir every entry whose name equals name exactly.
void ExtractNamedEntries(VolumeContainer* container, const char* name);

// True when name is a plain file name: not empty, not "." or "..", without
// a path separator or drive colon, and not a device name ("nul.txt"). In
// a double-byte ANSI code page the byte after a lead byte is part of its
// character (0x5C in 932's katakana so is no separator). Entries with any
// other name are never written, since their names come from the file.
bool IsPlainEntryName(const char* name);
