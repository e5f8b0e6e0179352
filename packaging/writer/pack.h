// The pieces of patchpack pack: what the command line asks for, the checks
// of the images and inputs, and the layout writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/codepage.h"

using Bytes = std::vector<uint8_t>;

// One archive (or other file) to pack, under its entry name.
struct Input {
  std::string name;  // as the host gives it (UTF-8)
  std::string path;
  uint64_t size;       // filled in by CheckInputs
  std::string stored;  // the name in the target's code page, filled in by CheckInputs
};

// The name as the container stores it: in the target's code page once
// CheckInputs has converted it, else as given.
inline const std::string& ContainerName(const Input& in) { return in.stored.empty() ? in.name : in.stored; }

struct PackOptions {
  std::string bootstrap, unloader, output;
  bool big = false;
  uint64_t volumeSize = 0;  // 0: everything in one file
  bool progress = false, verbose = false;
  bool quiet = false;  // no progress and no warnings (errors are still shown)
  bool force = false;  // pack even when the payload check finds errors
  bool summary = true; // end with the line on what was made (build says its own)
  std::string signCommand;  // the engineer's signing command, {in} and {out} in it; empty: unsigned
  std::string signDirectory;  // where it runs (build: the project file's folder); empty: the current one
  TargetCodePages codePages;  // of the machines the patch is for
  // Big mode: the container begins with its integrity record. Without it the
  // file is laid out as before the record, for a setup that reads the
  // container and cannot live with the record; the checks then have sizes
  // and ZIP CRCs only, as for a file of an older pack.
  bool integrity = true;
  std::vector<Input> inputs;
};

// --- pack_checks.cpp ---------------------------------------------------------

// Reads the whole file into out; reports and returns false when it cannot.
bool ReadWhole(const std::string& path, Bytes& out, const char* what);

// True when a marker tag stands in data followed by its filler or by digits:
// the text of a bootstrap image, as linked or already packed. The words
// alone ("UNLOAD: ...") are no marker.
bool CarriesMarker(const Bytes& data, const char* tag, const char* filler);

// Checks the bootstrap image (an executable with each marker exactly once, in
// its linked form; in big mode the BIGFILE marker inside one search chunk) and
// the unloader image (an executable). Fills in where the markers stand.
bool CheckImages(const PackOptions& o, const Bytes& image, const Bytes& unloader, size_t* unloadAt,
                 size_t* bigfileAt);

// Checks the entry names and the input files and fills in their sizes and
// their names in the target's code page (refused when it cannot hold them).
bool CheckInputs(PackOptions& o);

// --- layout_writer.cpp -------------------------------------------------------

// The plan of a big-mode file: the directory, where each piece of entry data
// lies in the stream, and the volume files.
struct BigLayout {
  Bytes dir;
  uint64_t dataStart = 0;
  uint64_t end = 0;          // of the container's data in the stream
  uint64_t volumeSize = 0;   // 0: everything in the one file
  uint64_t reserve = 0;      // bytes the signer appends to volume 0
  // In stream order: an input's index, -2 for the integrity record (the
  // first, when there is one), or -1 for the signature's filler, of which the writer writes
  // fillerZeros bytes and the signer the rest.
  std::vector<long> pieces;
  std::vector<uint64_t> pieceAt, pieceSize;  // stream place and size of each piece
  uint64_t recordSize = 0;
  Bytes record;              // the integrity record, made once the plan stands
  uint64_t fillerZeros = 0;
  std::vector<std::string> names;
  std::string stem;          // of several volumes: the names without "-NNN.ext"
};

// Lays the inputs (their sizes filled in) out behind the images, the
// container beginning at containerOffset. With reserve > 0 (a signed file of
// several volumes) volume 0 ends with the signature of reserve bytes: the
// entries that fit wholly before it stay in volume 0, the filler entry
// covers the rest of volume 0 up to its end, and the other entries follow
// from the start of volume 1 on; when all fit before it, the file is planned
// unsigned-sized (reserve 0). The integrity record (unless o.integrity is
// off) comes first, at offset 0, wholly in volume 0 (its size grows with
// the volumes; the plan is redone until they agree). Returns false after a
// message when the bootstrap could not read the layout.
bool PlanBig(const PackOptions& o, uint64_t containerOffset, uint64_t reserve, BigLayout* out);

// Writes the distributed file (and in loose mode the archives beside it, in
// big mode the companion volumes) with the markers at unloadAt and bigfileAt
// of image filled in. Refuses a layout the bootstrap could not read. Every
// file is written under a temporary name and renamed at the end, so that a
// failure leaves nothing behind. written receives the files made.
bool WriteBootstrapFile(const PackOptions& o, Bytes& image, size_t unloadAt, size_t bigfileAt, const Bytes& unloader,
                        std::vector<std::string>* written);
