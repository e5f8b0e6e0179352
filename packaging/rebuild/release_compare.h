// A rebuilt work directory compared, file by file, with what setup should
// find there: the release folders (the files the archives are made from)
// and the files that patch.inf's lines take from the installed program
// directory, where the release has none of that name.
#pragma once
#include <string>
#include <vector>

#include "rebuild/work_directory.h"

// One file setup should find, by its name below the work directory.
struct ExpectedFile {
  std::string name;  // '/' between parts
  std::string path;  // its bytes on this host
};

struct WorkDifference {
  enum Kind { kDiffers, kMissing, kExtra } kind;
  std::string name;  // below the work directory
  std::string text;  // the sentence that says what is wrong
};

// Compares the work directory at workDir with release (later files of a
// name over earlier ones, as a later archive's files over an earlier one's)
// and the reuse copies of outcome. Left out on both sides: setup.ini and
// zel.ini at the top (the run writes them), and patch.inf there unless the
// release has one. A copy at the top whose name the release holds in
// another folder, with other bytes, is a difference: setup finds the
// installed file beside the release's. Names are compared without regard
// to ASCII case, as Windows compares them. Returns the differences in name
// order.
std::vector<WorkDifference> CompareWorkDirectory(const std::string& workDir, const std::vector<ExpectedFile>& release,
                                                 const RebuildOutcome& outcome);

// Every file below dir, named from its top, in name order.
std::vector<ExpectedFile> FilesBelow(const std::string& dir);

// The files below folder, as ExpectedFile entries named from folder's top;
// false with why when it cannot be read.
bool CollectFolderFiles(const std::string& folder, std::vector<ExpectedFile>* out, std::string* why);
