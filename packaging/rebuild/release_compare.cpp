/*
 * Works out which files a rebuilt work directory should hold, then lists the differences from what
 * it does hold. The release files come first, then the reuse copies whose names the release lacks;
 * the directory is listed next and each side is checked against the other. The maps are keyed by
 * the case-folded path, which pairs names that differ only in case, while messages keep the
 * original spelling. FilesBelow and CollectFolderFiles produce the lists, and SameBytes decides
 * equality by content.
 */
#include "rebuild/release_compare.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "host/host_files.h"
#include "project/release_files.h"
#include "reader/payload_files.h"
#include "support/layout.h"
#include "support/paths.h"

namespace {

// The run's own files at the top of the work directory.
bool RunWrites(const std::string& folded) { return folded == "setup.ini" || folded == "zel.ini"; }

// Recurses with the folder's name added to prefix, so "b.dll" in "a" is listed as "a/b.dll".
// Folders themselves are not listed, so an empty one leaves no trace; what cannot be listed or
// queried is passed over.
void AddFilesBelow(const std::string& dir, const std::string& prefix, std::vector<ExpectedFile>* out) {
  std::vector<std::string> names;
  if (!ListDirectory(dir, &names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n == "." || n == "..") continue;
    std::string path = dir + "/" + n;
    HostFileStatus st;
    if (!GetHostFileStatus(path.c_str(), &st)) continue;
    if (st.directory)
      AddFilesBelow(path, prefix + n + "/", out);
    else
      out->push_back(ExpectedFile{prefix + n, path});
  }
}

// True when both files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    // The counts are compared first, so std::equal sees only bytes filled by this round. Files of
    // different length part here, at the latest when one ends.
    if (na != nb || std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin()) == false) same = false;
    if (na == 0) break;
  }
  // A read error also ends the data early and could pass for a common end, so equality needs both
  // streams free of errors.
  if (same) same = !std::ferror(fa) && !std::ferror(fb);
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// "3000 bytes, CRC-32 0x8e684b63", or "unreadable".
std::string BytesOf(const std::string& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!FileCrc(path, &crc, &size)) return "unreadable";
  return std::to_string(size) + " bytes, CRC-32 " + CrcText(crc);
}

}  // namespace

std::vector<ExpectedFile> FilesBelow(const std::string& dir) {
  std::vector<ExpectedFile> out;
  AddFilesBelow(dir, "", &out);
  return out;
}

// Appends to out without clearing it, so several folders can be gathered in turn; their order
// matters, as CompareWorkDirectory lets the later file of a name win.
bool CollectFolderFiles(const std::string& folder, std::vector<ExpectedFile>* out, std::string* why) {
  std::vector<ReleaseFile> files;
  if (!CollectReleaseFiles(folder, {"**"}, {}, &files, why)) return false;
  for (const ReleaseFile& f : files) out->push_back(ExpectedFile{f.name, f.path});
  return true;
}

std::vector<WorkDifference> CompareWorkDirectory(const std::string& workDir, const std::vector<ExpectedFile>& release,
                                                 const RebuildOutcome& outcome) {
  std::map<std::string, ExpectedFile> expected;
  std::map<std::string, std::string> origin;  // folded name: where a copy came from
  for (const ExpectedFile& f : release) expected[FoldedCase(f.name)] = f;
  std::vector<WorkDifference> out;
  // A folder's release file of the copy's name, by its last part.
  std::map<std::string, const ExpectedFile*> byBase;
  // Files in folders only: "bin/Core.dll" is kept under "core.dll". emplace keeps the first of
  // equal last parts, in key order. The pointers stay valid when copies are added to expected
  // below, since a std::map does not move its elements.
  for (const auto& [key, f] : expected)
    if (key.find('/') != std::string::npos) byBase.emplace(FoldedCase(BaseName(f.name)), &f);
  for (const ReuseCopy& c : outcome.copies) {
    std::string key = FoldedCase(c.name);
    std::string from = "taken from '" + c.source + "' by the patch.inf line '" + c.line + "'";
    // Noted before the release is consulted, so that a file differing from the release's can still
    // be explained by its copy.
    origin[key] = from;
    if (expected.count(key)) continue;  // the release's bytes are expected there
    auto shadowed = byBase.find(key);
    if (shadowed != byBase.end() && !SameBytes(shadowed->second->path, c.source)) {
      out.push_back(WorkDifference{WorkDifference::kExtra, c.name,
                                   "'" + c.name + "' at the top of the work directory is " + from +
                                       ", while the release has '" + shadowed->second->name +
                                       "' with other bytes: setup finds the installed one beside it"});
      // Emptied, not erased: the empty text tells the pass over found files that this name, which
      // stays out of expected, has been reported.
      origin[key].clear();  // said once
      continue;
    }
    expected[key] = ExpectedFile{c.name, c.source};
  }
  std::map<std::string, ExpectedFile> found;
  for (const ExpectedFile& f : FilesBelow(workDir)) found[FoldedCase(f.name)] = f;
  const std::string manifest = FoldedCase(kManifestName);
  for (const auto& [key, f] : found) {
    // key is the whole path below the work directory, so only the top-level files are skipped;
    // "sub/setup.ini" is compared like the rest.
    if (RunWrites(key)) continue;
    auto e = expected.find(key);
    if (e == expected.end()) {
      if (key == manifest) continue;  // the payload's own manifest, where the release has none
      if (origin.count(key) && origin[key].empty()) continue;
      out.push_back(WorkDifference{WorkDifference::kExtra, f.name,
                                   "'" + f.name + "' is in the work directory but not in the release" +
                                       (origin.count(key) ? " (" + origin[key] + ")" : std::string())});
      continue;
    }
    // An unreadable file on either side counts as different, and BytesOf then says "unreadable"
    // for it.
    if (!SameBytes(f.path, e->second.path)) {
      std::string text = "'" + f.name + "' differs: the work directory has " + BytesOf(f.path) + ", '" +
                         e->second.path + "' " + BytesOf(e->second.path);
      if (origin.count(key) && !origin[key].empty()) text += " (" + origin[key] + ")";
      out.push_back(WorkDifference{WorkDifference::kDiffers, f.name, text});
    }
  }
  // The other direction: names expected but not found. The run's own files are skipped here too,
  // or a release holding setup.ini could report it missing.
  for (const auto& [key, e] : expected) {
    if (RunWrites(key) || found.count(key)) continue;
    out.push_back(WorkDifference{WorkDifference::kMissing, e.name,
                                 "'" + e.name + "' is missing from the work directory (the release has '" + e.path +
                                     "')"});
  }
  // The passes above add by kind of fault; sorting by folded name brings them into one order.
  std::sort(out.begin(), out.end(),
            [](const WorkDifference& a, const WorkDifference& b) { return FoldedCase(a.name) < FoldedCase(b.name); });
  return out;
}
