// patchpack's prediction of what the bootstrap will do with a payload: which
// archives and files it takes, what its reader does with every entry, and
// whether the run can reach setup. pack runs it before it writes anything;
// check runs it on archives or on a built file.
#pragma once
#include <string>
#include <vector>

#include "reader/bootstrap_file.h"
#include "prediction/findings.h"

class VolumeContainer;

// One file of the payload as the bootstrap meets it.
struct PayloadItem {
  std::string name;   // the container entry name (big mode) or the file name beside the bootstrap (loose mode)
  std::string path;   // where patchpack reads it
  std::string label;  // how findings name it
  bool readable = true;  // false: it could not be read out of a built file (a finding says so already)
  // Read out of a built file's container: its data's place in the volume
  // stream, the volumes' size and the volume files' names; empty otherwise.
  uint64_t streamStart = 0;
  uint32_t volumeSize = 0;
  std::vector<std::string> volumeFiles;
};

struct Payload {
  bool big = false;
  std::string output;  // the bootstrap file made or checked; may be empty (findings on the whole then say "payload")
  std::vector<PayloadItem> items;  // container order, or the order given
  // Loose mode: files beside the output that the bootstrap would take as
  // well are looked for (when the items are what a pack will add).
  bool lookBeside = false;
  std::string scratch;  // a directory for copies of archives whose paths the reader cannot take
  bool namesStored = false;  // the names are a built file's container bytes (in the target's code page)
  // Big mode: the file carries the integrity record's second part ("KIR2"),
  // with which the bootstrap stops the installation at a member it would
  // skip; a file without it (an older record, none) leaves such a member out.
  bool guarded = true;
};

// Adds the findings on the payload to out.
void CheckPayload(const Payload& payload, Findings* out, std::vector<ArchiveVerdict>* verdicts = nullptr);

// A path to item that the reader takes: its own, or where it is longer than
// the reader's 259 characters, a copy in p.scratch (named after index, one
// name per item).
std::string ReadablePath(const Payload& p, const PayloadItem& item, size_t index);

// True when the big-mode archive passes take the container entry: its name
// begins with "f0_" exactly, and is a plain name.
bool BigPassTakes(const std::string& name);

// True when the name is one the loose-mode search "f0_*.*" finds (it
// ignores case).
bool LooseSearchFinds(const std::string& name);

// Copies the entry out of the container with the bootstrap's own
// ExtractEntry, as the bootstrap copies what it finds under that name, into
// a directory of its own below scratch (named after index), and sets
// item->path to the copy. False when the name is no plain one or the copy
// fails.
bool ReadOutEntry(VolumeContainer& container, const ContainerEntry& entry, uint32_t index, const std::string& scratch,
                  PayloadItem* item);

// The payload of a built big-mode file: every container entry, the archives
// among them copied into scratch with the bootstrap's own ExtractEntry. An
// archive that cannot be copied out whole is an error finding.
void CollectContainerPayload(const std::string& file, VolumeContainer& container, const std::string& scratch,
                             Payload* out, Findings* findings);

// The payload of a built loose-mode file: the files beside it that the
// bootstrap takes (f0_* archives and patch.inf, in any case).
void CollectLoosePayload(const std::string& file, Payload* out);
