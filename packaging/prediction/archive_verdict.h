// What the bootstrap's ZIP reader will do with an archive and with each of
// its entries, found by running the reader itself on the host: its listing,
// its test mode (the whole archive, and entry by entry wherever the whole
// shows a fault) and its name mapping. zip list and check report from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "prediction/zip_records.h"

struct EntryVerdict {
  std::string name;          // as the reader lists it (lower-cased where its host asks), shown in the
                             // host's form; the stored name where the code page cannot hold it
  bool codePageRefused = false;  // the target's code page cannot hold the name as it is meant: refused
  uint32_t size = 0;         // uncompressed, from the central directory
  bool selected = false;     // the bootstrap's pattern "*.*" selects it
  int mapFlags = 0;          // what MapEntryName returns: -1 when the name maps to nothing
  std::string writtenAs;     // the path the bootstrap writes ('/' between components)
  bool directory = false;    // a directory entry: only directories are made
  std::string windowsName;   // the path Windows makes of writtenAs (without trailing dots and blanks)
  int32_t windowsResult = 0; // 502 or 2: Windows refuses the path, and the entry's unpacking fails with it
  std::string windowsProblem;  // why Windows refuses it

  bool tested = false;       // the reader tested this entry on its own
  int32_t testResult = 0;    // that test's result (the archive's own result included)
  std::string said;          // what the reader said about this entry, one line per message
  bool skipped = false;      // the reader leaves it out: it cannot decode it
  bool failed = false;       // the reader finds it damaged (result 2 or more)

  bool recordKnown = false;  // record holds the stored facts
  StoredRecord record;

  bool Renamed() const;      // written under another name than the listed one
  bool Trimmed() const;      // Windows makes the path under a shorter name than the bootstrap asks for
  bool LowerCased() const;   // the reader lower-cased the stored name
};

struct ArchiveVerdict {
  std::string path;
  std::string label;            // how findings name the archive
  int32_t listResult = 0;       // ListArchive with "*"
  std::string listSaid;
  int32_t testResult = 0;       // UnzipArchive with "*.*" in test mode: the whole archive
  int32_t ownResult = 0;        // the archive's result without any entry
  std::string ownSaid;          // what the reader says about the archive itself
  int32_t unpackResult = 0;     // what the bootstrap's unpacking returns: the test with the name repairs
  bool unpacks = false;         // the bootstrap counts that as unpacked
  bool holdsRuntime = false;    // an entry is the product's runtime library (the sizing pass unpacks it early)
  bool holdsSecondLibrary = false;
  std::string runtimeName;
  std::vector<EntryVerdict> entries;
};

// Runs the reader on the archive at path (shorter than 260 characters), for
// the target's code pages (SetTargetCodePages).
ArchiveVerdict JudgeArchive(const std::string& path, const std::string& label);

// One line per message, blanks at either end and runs of blanks inside cut.
std::string TidyReaderText(const std::string& text);
