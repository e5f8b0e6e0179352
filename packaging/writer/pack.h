// The pieces of patchpack pack: what the command line asks for, the checks
// of the images and inputs, and the layout writer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One archive (or other file) to pack, under its entry name.
struct Input {
  std::string name;  // as the host gives it (UTF-8)
  std::string path;
  uint64_t size;       // filled in by CheckInputs
  std::string stored;  // the name in the target's code page, filled in by CheckInputs
};

struct PackOptions {
  std::string bootstrap, unloader, output;
  bool big = false;
  uint64_t volumeSize = 0;  // 0: everything in one file
  bool progress = false, verbose = false;
  bool force = false;  // pack even when the payload check finds errors
  std::string signCommand;  // the engineer's signing command, {in} and {out} in it; empty: unsigned
  unsigned codepage = 1252;  // the ANSI code page of the machines the patch is for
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

// Writes the distributed file (and in loose mode the archives beside it, in
// big mode the companion volumes) with the markers at unloadAt and bigfileAt
// of image filled in. Refuses a layout the bootstrap could not read. Every
// file is written under a temporary name and renamed at the end, so that a
// failure leaves nothing behind. written receives the files made.
bool WriteBootstrapFile(const PackOptions& o, Bytes& image, size_t unloadAt, size_t bigfileAt, const Bytes& unloader,
                        std::vector<std::string>* written);
