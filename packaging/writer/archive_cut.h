// Filling volume 0 of a signed patch of several volumes: the signature ends
// volume 0, and the entry that would run into it moves to volume 1 behind a
// filler entry. A large archive there is cut instead, at a member boundary,
// so that its first piece fills volume 0 and its second begins volume 1:
//
//   volume 0: | images | directory | entries ... | f0_main.zip (piece 1) | filler | signature |
//   volume 1: | f0_main-2.zip (piece 2) | entries ...
//
// The pieces hold the members in the same order, so unpacking them one after
// the other gives what the whole archive gives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "writer/zip_writer.h"

// The most filler that is left as it is: 5 % of a volume.
constexpr uint64_t kFillerPercent = 5;

// One container entry as the cut sees it.
struct CutEntry {
  std::string name;
  uint64_t size = 0;
  const std::vector<ZipRecord>* records = nullptr;  // null: never cut (the runtime library's archive, a plain file)
};

struct CutPlan {
  bool cut = false;
  size_t entry = 0;    // the entry cut
  size_t members = 0;  // members in its first piece
  uint64_t filler = 0; // the filler's bytes without the signature, after the cut (or without one)
};

// The name of piece n (2, 3 ...) of an archive: "f0_main.zip" -> "f0_main-2.zip".
std::string PieceName(const std::string& name, unsigned n);

// Where to cut entries, laid out behind containerOffset bytes of images in
// volumes of volumeSize bytes of which volume 0 ends with reserve bytes of
// signature: the entry that would run into the signature, cut after the
// most members whose piece still fits before it. No cut when the filler
// would be at most kFillerPercent of a volume anyway, when that entry may
// not be cut, or when not even its first member fits.
CutPlan PlanCut(const std::vector<CutEntry>& entries, uint64_t containerOffset, uint64_t volumeSize,
                uint64_t reserve);
