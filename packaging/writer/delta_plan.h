// The plan of a patch made against the installed releases ('previous'):
// for every file the archives would carry, whether the installed product
// already has it (a patch.inf line copies it), whether it travels as a
// delta against its installed counterpart, or whole in its archive; the
// deltas made, the lines planned and the deltas' index
// (payload/delta/index.h) that carries the plan to the bootstrap.
//
// Reused: identical (size and bytes) in every installed tree, at the top of
// the work directory (the copy is flat), found at the same path in every
// tree and not in the archive of the runtime library, which the product
// lookup loads before any installed file is known. Delta: every tree has a
// counterpart (or the file is shipped whole as well, 'ship-whole'), and all
// the deltas together take at most kDeltaShareOfDeflated of the file's
// deflated size. setup.exe at the top always travels whole: the payload
// check proves it is in the payload.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "delta/delta_index_writer.h"
#include "prediction/installed_check.h"
#include "project/project.h"
#include "project/release_files.h"
#include "writer/pack.h"

// A delta is taken when all of a file's deltas together are at most this
// share of its deflated whole (75 %): below it the download clearly
// shrinks, above it the risk of a mismatch on the user's machine (which a
// whole file in its archive never has) buys too little.
constexpr unsigned kDeltaSharePercent = 75;


// The installed file that stands for the release file name (below its
// archive's folder, '/' between parts) in tree: the project's counterpart
// for it, else the file at the same path, else the one file of that name in
// the program directory or a first-level folder. -1 when there is none.
long FindCounterpart(const Project& p, const InstalledTree& tree, const std::string& name);

// A file of an archive, as the planner gets it.
struct PlanInput {
  std::string name;   // below the archive's folder, '/' between parts (UTF-8)
  std::string path;   // on this machine
  size_t archive = 0; // index into the project's archives
  int level = 9;      // its archive's deflate level
  bool runtime = false;  // in the archive of the runtime library
};

enum class FileFate { kWhole, kReused, kDelta };

struct PlannedFile {
  PlanInput input;
  FileFate fate = FileFate::kWhole;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint64_t deflated = 0;     // as its archive would hold it (stored when deflate does not shrink it)
  uint64_t deltaBytes = 0;   // all its deltas (kDelta)
  std::string line;          // kReused: the installed file's path below the program directory ('\')
  std::string whole;         // kDelta: the entry of its whole copy, or empty
  std::string why;           // kWhole: why it is not reused or a delta
};

struct DeltaPlan {
  std::vector<PlannedFile> files;  // in the archives' order
  std::vector<std::string> lines;  // patch.inf lines of the planned reuse, merged into patterns
  DeltaIndexRecords records;
  std::vector<Input> entries;      // the index, the deltas and the whole copies, in that order
  uint64_t saved = 0;              // bytes the download no longer carries
};

struct DeltaPlanOptions {
  unsigned threads = 0;  // 0: one per core
};

// Plans every file of inputs against trees, makes the deltas in scratch
// (~delta-NNNNN.kdl, and ~deltas.idx) and fills plan. False after a message
// when a file cannot be read or a delta cannot be written.
bool PlanAgainstInstalled(const Project& p, const std::vector<PlanInput>& inputs,
                          const std::vector<InstalledTree>& trees, const std::string& scratch,
                          const DeltaPlanOptions& o, DeltaPlan* plan);

// The patch.inf lines that take the installed files at paths (below the
// program directory, all in one folder, '/' between parts): one "*" or
// "*.EXT" where that takes exactly those files in every tree and matches
// no name of carried (the folded names of the files the payload brings, in
// any folder), otherwise one line each; sorted.
std::vector<std::string> MergeReuseLines(const std::vector<std::string>& paths, const std::vector<InstalledTree>& trees,
                                         const std::set<std::string>& carried);


