// The installed releases as patchpack looks into them (a program directory
// each, given by 'previous' or check --installed): what a patch.inf line
// takes there, and the checks of the lines and of a built patch's deltas'
// index against them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "prediction/archive_verdict.h"
#include "prediction/findings.h"
#include "prediction/payload_check.h"
#include "project/release_files.h"

// One program directory of an installed release, as the planner looks
// into it: every file below it, folded names to find them.
struct InstalledTree {
  std::string folder;
  std::vector<ReleaseFile> files;                        // sorted by name, '/' between parts
  std::map<std::string, size_t> byPath;                  // folded path -> files
  std::map<std::string, std::vector<size_t>> byName;     // folded name -> files in the top or a first-level folder
};

// Lists folder into out; false with why in error when it cannot be read.
bool ReadInstalledTree(const std::string& folder, InstalledTree* out, std::string* error);

// The files of tree that the patch.inf line takes, as the bootstrap's copy
// finds them (ASCII case ignored): indexes into tree.files.
std::vector<size_t> FilesLineTakes(const InstalledTree& tree, const std::string& line);

// A file the release carries, for the checks of the hand-written lines.
struct ReleaseFact {
  std::string name;      // its place in the work directory, '/' between parts
  uint64_t size = 0;
  uint32_t crc = 0;
  bool travels = true;   // the payload brings it (an archive, a delta); false: a planned reuse
};

// The hand-written reuse lines (lines, at their places) against each tree
// and the release: an error for a line that takes nothing in a tree (those
// machines miss the file) and for one that takes a file of the release's
// name whose content differs, where the copy stays (no payload file of that
// name at the top replaces it); a warning naming both for a payload file in
// a folder that a flat copy shadows, or one at the top that takes a copy's
// place. label names the project or the built file in the findings.
void CheckReuseLines(const std::string& label, const std::vector<std::string>& lines,
                     const std::vector<std::string>& places, const std::vector<InstalledTree>& trees,
                     const std::vector<ReleaseFact>& release, Findings* out);

// CRC-32 of the file at path into crc, its size into size; false when it
// cannot be read.
bool FileCrc(const std::string& path, uint64_t* size, uint32_t* crc);

// A built payload (its patch.inf, archives as judged, deltas' index)
// against each tree: the reuse lines as CheckReuseLines checks them, the
// planned reuse files the copies would bring with another size or CRC-32
// (or not at all), and the delta targets that no delta's counterpart in
// the tree matches (an error that stops the run, a warning where the whole
// copy takes over). label names the built file.
void CheckBuiltAgainstInstalled(const std::string& label, const Payload& payload,
                                const std::vector<ArchiveVerdict>& verdicts, const std::vector<InstalledTree>& trees,
                                Findings* out);
