// Reading a built bootstrap file back on the host: the marker fields as the
// bootstrap reads them, and what lies between them. inspect, verify, check
// and extract share this reader; the container behind the markers is read
// with the bootstrap's own VolumeContainer.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/container.h"
#include "support/codepage.h"
#include "writer/signing.h"

struct FoundField {
  bool found = false;
  uint64_t at = 0;     // where the tag stands in the file
  std::string field;   // the 15 bytes behind the tag, '?' for what does not print
};

// The first occurrence of tag in the file and the field behind it.
FoundField FindInFile(FILE* f, const char* tag);

enum class BuiltState {
  kUnreadable,   // the file cannot be opened
  kNoMarker,     // no UNLOAD marker: not a bootstrap file
  kUnpatched,    // the UNLOAD field is not filled in: a bootstrap as linked
  kContradicts,  // the markers leave no unloader image between them
  kLoose,        // a loose-mode file: the archives lie beside it
  kBig,          // a big-mode file: a volume container follows the unloader image
};

struct BuiltFile {
  std::string path;
  long long size = 0;
  FoundField unload, bigfile;
  int64_t unloaderOffset = 0;   // U
  int64_t containerOffset = 0;  // B, 0 in loose mode
  int64_t unloaderEnd = 0;      // B, or the end of the file in loose mode
  bool unloaderIsExecutable = false;  // an MZ header at U
  BuiltState state = BuiltState::kUnreadable;
  std::string why;              // kUnreadable: the system's reason, or that it is no plain file
};

// Reads the markers of the file at path and what they point at.
BuiltFile ReadBuiltFile(const std::string& path);

// The UNLOAD and BIGFILE fields as a build writes them: decimal digits over
// the start of the filler, the rest of the filler untouched, the unloader
// behind the UNLOAD field and the container behind the unloader.
bool UnloadFieldAsBuilt(const BuiltFile& file);
bool BigfileFieldAsBuilt(const BuiltFile& file);

// The sentence that says why a file in this state is not a usable built file
// (empty for kLoose and kBig).
std::string BuiltProblem(const BuiltFile& file);

// The container's report (lines, each led by a line end, then the closing
// sentence) on one line: the lines joined by "; ".
std::string ReportOnOneLine(const char* report);

// The container's own checks, as inspect and verify report them: every
// volume file with what is wrong with it, and every directory record that
// lies outside the volume stream. The checks are the container's (those its
// Open makes); nothing here decides a size or a place of its own.
struct VolumeState {
  uint16_t volume = 0;
  std::string path;
  VolumeFault fault = kVolumeSound;
  uint32_t size = 0;
  uint32_t expected = 0;
  // A damaged volume whose window holds the bytes the integrity record
  // expects of another volume: that volume's number, or -1; swapped when
  // that volume holds this one's.
  int holds = -1;
  bool swapped = false;
};

struct RecordState {
  uint32_t index = 0;
  std::string name;
  uint64_t start = 0, end = 0;  // of its data in the stream
};

struct ContainerChecks {
  std::vector<VolumeState> volumes;
  std::vector<RecordState> records;
};

// For a container whose directory was read: usable, or with the state
// kContainerBadRecords or later (nothing is checked otherwise).
ContainerChecks CheckContainer(VolumeContainer& container);

// "present", "missing", "too short: 100 of 20000 bytes" ...
std::string VolumeStateText(const VolumeState& v);

// True when the volume file is as a build makes it: sound, or volume 0
// longer than the data by the signature behind them that the stream
// accounts for.
bool VolumeAsBuilt(const VolumeState& v, const SignatureReport& signature);

// The signature of volume 0 of a big-mode file of fileSize bytes whose
// container's directory was read, and whether the stream accounts for it.
SignatureReport DescribeContainerSignature(const std::string& path, uint64_t fileSize, const VolumeContainer& c);

// The checksum file that pack writes beside a built file (FILE.sha256),
// every file it lists hashed again. The only check that tells volumes of the
// same size apart, such as two swapped.
struct ChecksumState {
  std::string name;   // as the list gives it (the whole line when it is no checksum line)
  std::string state;  // "matches", "differs", "missing or unreadable", "not a checksum line"
};

struct ChecksumCheck {
  std::string list;   // the checksum file's path
  bool present = false;
  std::vector<ChecksumState> files;
  int matching = 0;
  std::string failures;  // "'p-001.bin' differs, ..." for every file that does not match
};

ChecksumCheck CheckChecksumFile(const std::string& file);

// Loose mode: the f0_* files beside file that the bootstrap takes (its
// search finds them in any case) but its checksum list c does not name:
// left by an earlier pack, they are unpacked all the same. Empty without a
// checksum list.
std::vector<std::string> StrayArchives(const std::string& file, const ChecksumCheck& c);

// One line of a checksum file as sha256sum writes it: 64 lower-case hex
// digits, a blank, a blank or '*' (binary mode), the name. Returns false,
// leaving digest and name alone, for any other line (the line end already
// cut off).
bool ParseChecksumLine(const std::string& line, std::string* digest, std::string* name);

// The code pages that the checksum file beside file records; false when it
// has none (a file of an older pack, or no checksum file).
bool ReadRecordedCodePages(const std::string& file, TargetCodePages* pages);
