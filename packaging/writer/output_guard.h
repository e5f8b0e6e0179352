// The guard of one output while pack or build writes it: a lock beside the
// output that a second run to the same output meets at once, temporary names
// of this run's own, and the older set of files (volumes, checksum file,
// archives beside a loose output) set aside while the new set takes their
// names, so that an interrupt or a failure at any moment leaves the whole
// older set or the whole newer, settled one, never a mix.
//
//   OUTPUT.patchpack-lock          held while the run lasts; its lines:
//     pid PID / host NAME / stamp STAMP / tag TAG / since TIME
//     aside NAME | new NAME ...    written before the first file is placed
//     settled                      written once the newer set is to stay
//   NAME.patchpack-tmp-TAG...      a file of the run being written
//   .patchpack-old-TAG-NAME        an older file set aside
//
// A lock whose owner no longer runs on this machine (ended by SIGKILL, a
// crash or a power cut) is stale: the next run takes it over and first puts
// the folder back as the lock's lines say (the older files in place again,
// or, once settled, the older files removed) and removes the dead run's
// temporary files.
#pragma once
#include <string>
#include <utility>
#include <vector>

// The tag of this run's temporary names: the process id and a random part.
const std::string& RunTag();
// target + ".patchpack-tmp-" + the run's tag: where a file of this run is
// written before it takes its name.
std::string RunTempName(const std::string& target);

class OutputGuard {
 public:
  OutputGuard() = default;
  // Not settled: the files placed are removed and the older ones put back;
  // the lock goes.
  ~OutputGuard();
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;

  // Takes the lock of output, whose folder must exist. A guard of the same
  // output that this process holds already is joined: the outer one
  // settles. Returns false after a message when another run holds the lock
  // (naming its pid, machine and start), or when it cannot be made.
  bool Take(const std::string& output);
  // The files placed stay; the older ones set aside are removed.
  void Settle();

 private:
  bool joined_ = false;
  bool held_ = false;
};

// Gives each (temporary, target) of files its target's name, and takes the
// names of retired (older files that the new set leaves no place for, such
// as volumes beyond its last) out of the way, under the guard taken for
// their output: an older file of a name is set aside first, and returns
// when the guard goes unsettled. Without a guard the set stays at once.
// Returns false after a message, the older files back in place and the
// temporaries left to their writers, when a name cannot be given.
bool PlaceOutputFiles(const std::vector<std::pair<std::string, std::string>>& files,
                      const std::vector<std::string>& retired);
