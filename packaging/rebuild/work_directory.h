// The work directory rebuilt on the host as the bootstrap fills it on a
// machine where a given folder is the installed product's program
// directory: the archives that carry the runtime library unpacked at once,
// the deltas applied (the first delta whose counterpart is found with its
// size and CRC-32, else the whole copy), patch.inf's lines copied flat from
// the program directory (never over a file in place, a planned reuse file
// checked against the index), then the other archives unpacked with the
// bootstrap's own ZIP reader, in big and in loose mode alike. What the run
// itself adds (setup.ini, zel.ini, its mark) is not written.
#pragma once
#include <string>
#include <vector>

struct RebuildRequest {
  std::string file;       // the built bootstrap file
  std::string installed;  // the installed product's program directory
  std::string workDir;    // an existing, empty folder that receives the files
  std::string scratch;    // a folder for the entries copied out of the container
};

// A file that patch.inf's lines took from the installed program directory.
struct ReuseCopy {
  std::string name;    // at the top of the work directory
  std::string source;  // the installed file, below the program directory as the request names it
  std::string line;    // the patch.inf line that took it
};

// A file that a delta or a whole copy made.
struct DeltaMade {
  std::string target;  // below the work directory, '/' between parts
  std::string how;     // "delta NAME against PATH", "whole copy NAME"
};

struct RebuildOutcome {
  std::vector<DeltaMade> deltas;
  std::vector<ReuseCopy> copies;
  std::vector<std::string> archives;  // unpacked, in the order of the passes
  // What stops the run before setup (an installed file that is not the one
  // the patch was made for, a damaged delta, an archive that cannot be
  // unpacked): empty when the work directory is as setup would find it.
  std::string problem;
};

// Rebuilds the work directory of request into request.workDir. Returns
// false, with outcome->problem set, where the bootstrap would stop; the
// work directory then holds what was written up to that step. Comes back
// in the current directory it was called in.
bool RebuildWorkDirectory(const RebuildRequest& request, RebuildOutcome* outcome);

// The Windows directory search's view of name under pattern: '*' any run,
// '?' one character, letters in any case, and a pattern ending in ".*"
// also taking the names without an extension ("*.*" takes every name).
bool SearchFinds(const std::string& pattern, const std::string& name);
