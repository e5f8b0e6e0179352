// The payload of patchpack build: the archives made from the release
// folders, patch.inf, what pack gets and in which order, and the cut of the
// archive that meets volume 0's signature. Every step reports its own
// failure (messages.h) and returns false.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project/project.h"
#include "project/release_files.h"
#include "writer/archive_cut.h"
#include "writer/delta_plan.h"
#include "writer/pack.h"
#include "writer/zip_writer.h"

// One archive made for the build.
struct MadeArchive {
  std::string name;  // its entry or file name
  std::string path;  // in the scratch directory
  std::vector<ReleaseFile> files;
  std::vector<ZipRecord> records;
  uint64_t bytes = 0;   // of the files
  uint64_t packed = 0;  // of the archive
  bool runtime = false; // holds kor?.dll: unpacked before the product check
  int level = 9;
  size_t project = 0;   // its [[archive]] among the project's
};

struct BuildFacts {
  std::vector<MadeArchive> archives;
  CutPlan cut;                 // of a signed patch of several volumes
  uint64_t reserve = 0;        // the signature's size there
  std::string cutName;         // the archive cut, when cut
  std::vector<Input> entries;  // what pack gets, in the container's order
  std::string manifest;        // patch.inf's path, or empty
  std::string runtimeArchive;
  uint64_t files = 0, bytes = 0;
  // With 'previous': every file of the release as planned against the
  // installed releases, and what the plan adds to the payload.
  bool planned = false;
  std::vector<InstalledTree> trees;
  DeltaPlan plan;
  std::vector<std::string> droppedArchives;  // every file of them reused or a delta
};

struct ArchiveOptions {
  unsigned threads = 0;        // 0: one per core
  bool progressAllowed = true; // not quiet, not --json
  bool progressForced = false; // also when stderr is no terminal (--progress)
};

// Makes every archive of the project in scratch, filling facts->archives
// and the totals. A name the target's code page cannot hold exactly is an
// error line of its own; all are named before the step fails. With
// 'previous' the files are planned against the installed releases first
// (PlanAgainstInstalled): the archives carry only the files that travel
// whole, an archive left with none is not made, and facts->plan holds the
// rest.
bool MakeArchives(const Project& p, const ArchiveOptions& o, const std::string& scratch, BuildFacts* facts);

// patch.inf, written into scratch in the target's code page from versions
// and reuse (the planned lines first: a copy never overwrites, so theirs
// stay), or the file the project names; none without either.
bool MakeManifest(const Project& p, const std::string& scratch, BuildFacts* facts);

// Fills facts->entries: patch.inf first (the product check finds it as a
// container entry, or as the file beside the output), then the archives
// and the plain entries in the project's order, then the deltas' index, the
// deltas and the whole copies.
void ListEntries(const Project& p, BuildFacts* facts);

// A signed patch of several volumes (reserve: the signature's size): the
// archive that would run into volume 0's signature is cut in two pieces in
// scratch, so that volume 0 is filled, not padded. Fills facts->cut.
bool CutAtSignature(const Project& p, uint64_t reserve, BuildFacts* facts);

// The volumes the layout of facts->entries makes.
uint64_t PlannedVolumes(const Project& p, const BuildFacts& facts, uint64_t imagesSize);

// The project's values that pack would refuse once the payload is known,
// each at its place in the project file: the volume size against the
// layout that facts make (too small for what volume 0 must hold, more
// volumes than a container has, not divisible by 8 for a signed patch of
// several volumes) and an output of several volumes not named
// NAME-000.exe. Each is one line "FILE:LINE:COL: error: TEXT"; false after it.
bool CheckLayoutValues(const Project& p, const BuildFacts& facts, uint64_t imagesSize);

// The size of path, or 0.
uint64_t FileSize(const std::string& path);

// Loose mode: the files beside the output that the bootstrap would take
// (f0_*, patch.inf, the deltas' index, in any case) or that an earlier
// build wrote for it (~delta-*.kdl, ~whole-*.bin), but that this build does
// not write. A stale archive of an earlier build would be unpacked with the
// new ones, a stale index would make files the new patch does not know.
std::vector<std::string> StaleFilesBeside(const Project& p, const BuildFacts& facts);

// The findings of the hand-written reuse lines against the installed
// releases and the release (CheckReuseLines); none without 'previous'.
void CheckHandWrittenLines(const Project& p, const BuildFacts& facts, Findings* out);
