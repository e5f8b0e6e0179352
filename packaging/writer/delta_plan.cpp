// The plan against the installed releases: counterparts found, identical
// files reused, deltas made on every core, the lines merged where a pattern
// takes exactly the planned files, and the deltas' index.
#include "writer/delta_plan.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "delta/delta_encoder.h"
#include "environment/text.h"
#include "host/host_files.h"
#include "payload/delta/index.h"
#include "support/codepage.h"
#include "support/messages.h"
#include "support/paths.h"
#include "writer/payload_builder.h"

namespace {

std::string Backslashed(const std::string& s) {
  std::string b = s;
  for (char& c : b)
    if (c == '/') c = '\\';
  return b;
}

// An empty file gives true and an empty vector. After a failed read out may hold a part of the
// file, so it counts only when true is returned.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  bool sound = !std::ferror(f);
  std::fclose(f);
  return sound;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  NoteLiveTemp(path);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The file is closed even after a short write, and the close is checked too, since buffered
  // bytes may reach the disk, or fail to, only then.
  bool sound = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && sound;
}

// What the archive would hold of bytes: deflated at its level, or stored
// where deflate does not shrink it (as the archive writer decides).
uint64_t DeflatedSize(const std::vector<uint8_t>& bytes, int level) {
  if (level == 0 || bytes.empty()) return bytes.size();
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Window bits of -15 give raw deflate without zlib's header and trailer, as zip members hold it.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return bytes.size();
  std::vector<uint8_t> out(1 << 16);
  uint64_t total = 0;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int rc;
  // Only the length matters, so one buffer is overwritten round after round; deflate returns Z_OK
  // while it needs more room and Z_STREAM_END once all is out.
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&z, Z_FINISH);
    total += out.size() - z.avail_out;
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  deflateEnd(&z);
  return std::min<uint64_t>(total, bytes.size());
}

bool Matches(const std::vector<std::string>& globs, const std::string& name) {
  for (const std::string& g : globs)
    if (MatchGlob(g, name)) return true;
  return false;
}

// One counterpart content of a changed file: the trees whose counterparts
// hold it, and its delta.
struct Source {
  // Size and CRC together tell contents apart: trees whose counterparts agree in both share one
  // source, and so one delta.
  uint64_t size = 0;
  uint32_t crc = 0;
  std::vector<std::string> paths;  // counterpart paths ('/') among the trees, each once
  std::string oldPath;             // one of them on this machine
  std::vector<uint8_t> delta;
  std::string entry;
};

// A file that may travel as a delta: its sources and what encoding found.
struct Candidate {
  size_t file = 0;
  bool reused = false;  // only its deflated size is wanted, for the bytes saved
  std::vector<Source> sources;
  // Set by Encode, perhaps in a worker thread, and reported only after all have joined, in
  // candidate order.
  bool failed = false;
  std::string error;
};

// Deflates the new file for its size, then makes one delta from each source to it. A reused
// candidate has no sources and ends after the first step. It writes only to its own candidate and
// its file's deflated size, so calls for different candidates can run side by side.
void Encode(const PlannedFile& file, Candidate* c, unsigned threads, uint64_t* deflated) {
  std::vector<uint8_t> fresh, old;
  if (!ReadBytes(file.input.path, &fresh)) {
    c->failed = true;
    c->error = "cannot read '" + file.input.path + "': " + std::strerror(errno);
    return;
  }
  *deflated = DeflatedSize(fresh, file.input.level);
  DeltaEncoderOptions eo;
  eo.threads = threads;
  for (Source& s : c->sources) {
    if (!ReadBytes(s.oldPath, &old)) {
      c->failed = true;
      c->error = "cannot read '" + s.oldPath + "': " + std::strerror(errno);
      return;
    }
    std::string error;
    if (!EncodeDelta(old.data(), old.size(), fresh.data(), fresh.size(), eo, &s.delta, &error)) {
      c->failed = true;
      c->error = file.input.path + ": " + error;
      return;
    }
  }
}

// Encodes every candidate: the large ones one after the other on all
// threads (their pieces and blocks are spread by the encoder), then the
// small ones side by side, one thread each. The encoder's bytes never
// depend on its thread count, so neither do the plan's.
void EncodeAll(std::vector<PlannedFile>& files, std::vector<Candidate>& candidates, unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<size_t> small;
  for (size_t i = 0; i < candidates.size(); ++i) {
    PlannedFile& f = files[candidates[i].file];
    if (f.size >= 2 * static_cast<uint64_t>(kDeltaScanPiece))
      Encode(f, &candidates[i], threads, &f.deflated);
    else
      small.push_back(i);
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    // next++ hands each index to one thread only, and a thread ends when the list is used up.
    for (size_t k; (k = next++) < small.size();) {
      Candidate& c = candidates[small[k]];
      Encode(files[c.file], &c, 1, &files[c.file].deflated);
    }
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so counting starts at 1: 8 threads and 3 small files start 2
  // more.
  for (unsigned t = 1; t < threads && t < small.size(); ++t) pool.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so all must end before it returns.
  for (std::thread& t : pool) t.join();
}

// The one file of the tree at path (folded), or -1.
long At(const InstalledTree& tree, const std::string& path) {
  auto it = tree.byPath.find(FoldedCase(path));
  return it == tree.byPath.end() ? -1 : static_cast<long>(it->second);
}

bool SameBytes(const std::string& a, const std::string& b) {
  std::vector<uint8_t> x, y;
  return ReadBytes(a, &x) && ReadBytes(b, &y) && x == y;
}

}  // namespace



long FindCounterpart(const Project& p, const InstalledTree& tree, const std::string& name) {
  // An entry of the project decides alone: if its path is not in this tree the answer is -1, with
  // no search by path or name.
  for (const ProjectCounterpart& c : p.counterparts)
    if (FoldedCase(c.name) == FoldedCase(name)) return At(tree, c.path);
  long same = At(tree, name);
  if (same >= 0) return same;
  auto it = tree.byName.find(FoldedCase(LastPathPart(name)));
  // A name found twice would leave the choice to a guess, so it counts as not found.
  if (it == tree.byName.end() || it->second.size() != 1) return -1;
  return static_cast<long>(it->second[0]);
}


// Tries "*" for the whole folder, then one pattern for each extension shared by two or more files,
// then names what is left file by file. Names are compared by their folded last parts, while the
// lines take their folder's spelling from the first path.
std::vector<std::string> MergeReuseLines(const std::vector<std::string>& paths, const std::vector<InstalledTree>& trees,
                                         const std::set<std::string>& carried) {
  std::vector<std::string> lines;
  if (paths.empty()) return lines;
  const std::string folder = Backslashed(FolderPathPart(paths[0]));
  const std::string prefix = folder.empty() ? std::string() : folder + "\\";
  std::set<std::string> intended;
  for (const std::string& p : paths) intended.insert(FoldedCase(LastPathPart(p)));
  // Whether pattern takes, in every tree, exactly the intended files it
  // matches; a pattern "*.EXT" is also taken to reach "*.EXT?*", since
  // Windows matches it against the short 8.3 names too.
  auto exact = [&](const std::string& pattern, const std::set<std::string>& wanted) {
    for (const std::string& name : carried)
      if (MatchWildcard(pattern.c_str(), name.c_str()) || MatchWildcard((pattern + "?*").c_str(), name.c_str()))
        return false;
    for (const InstalledTree& tree : trees) {
      std::set<std::string> taken;
      for (size_t i : FilesLineTakes(tree, prefix + pattern)) taken.insert(FoldedCase(LastPathPart(tree.files[i].name)));
      if (pattern != "*")
        for (size_t i : FilesLineTakes(tree, prefix + pattern + "?*")) taken.insert(FoldedCase(LastPathPart(tree.files[i].name)));
      // One tree is enough to refuse: with "old.dll_bak" in a single release, "*.dll?*" takes a
      // file that is not wanted, and the DLLs get their own lines.
      if (taken != wanted) return false;
    }
    return true;
  };
  if (intended.size() > 1 && exact("*", intended)) return {prefix + "*"};
  std::map<std::string, std::set<std::string>> byExtension;
  for (const std::string& name : intended) {
    size_t dot = name.rfind('.');
    // Only extensions without wildcard characters become a pattern; a name without a dot, or
    // ending in one, keeps its own line. "a.tar.gz" counts as "gz".
    if (dot != std::string::npos && dot + 1 < name.size() && name.find_first_of("*?[", dot) == std::string::npos)
      byExtension[name.substr(dot + 1)].insert(name);
  }
  std::set<std::string> merged;
  for (const auto& [extension, names] : byExtension) {
    if (names.size() < 2 || !exact("*." + extension, names)) continue;
    lines.push_back(prefix + "*." + extension);
    merged.insert(names.begin(), names.end());
  }
  for (const std::string& p : paths)
    if (!merged.count(FoldedCase(LastPathPart(p)))) lines.push_back(prefix + LastPathPart(Backslashed(p)));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Works in passes: sizes and CRCs of all files, then a fate or a candidate for each, then the
// encoding, then the share test that turns candidates into deltas, last the savings, the lines and
// the index. A file passed over on the way stays kWhole, with the reason in why.
bool PlanAgainstInstalled(const Project& p, const std::vector<PlanInput>& inputs,
                          const std::vector<InstalledTree>& trees, const std::string& scratch,
                          const DeltaPlanOptions& o, DeltaPlan* plan) {
  *plan = DeltaPlan();
  std::vector<Candidate> candidates;
  // Reused files by the folder of their counterpart, for the lines.
  std::map<std::string, std::vector<std::string>> reusedIn;
  // The list is complete before the next loop, which takes references and indexes into it; growing
  // it there would break the references.
  for (const PlanInput& in : inputs) {
    PlannedFile f;
    f.input = in;
    if (!FileCrc(in.path, &f.size, &f.crc)) return Fail("cannot read '%s': %s", in.path.c_str(), std::strerror(errno));
    plan->files.push_back(f);
  }
  for (size_t i = 0; i < plan->files.size(); ++i) {
    PlannedFile& f = plan->files[i];
    const std::string& name = f.input.name;
    std::string stored;
    if (f.input.runtime) {
      f.why = "in the archive of the runtime library, which the product lookup loads first";
      continue;
    }
    // name includes its folder, so only a setup.exe at the top is meant; "tools/setup.exe" goes on
    // to the tests below.
    if (FoldedCase(name) == "setup.exe") {
      f.why = "the program the bootstrap starts";
      continue;
    }
    // Names that pass here convert again later, so those calls do not look at the result.
    if (!ToCodePage(p.codepage, Backslashed(name), &stored) || stored.size() >= kDeltaTextSize ||
        !IsDeltaPath(stored.c_str())) {
      f.why = "its name cannot go into the deltas' index";
      continue;
    }
    std::vector<long> found;
    size_t present = 0;
    for (const InstalledTree& t : trees) {
      found.push_back(FindCounterpart(p, t, name));
      if (found.back() >= 0) ++present;
    }
    if (present == 0) {
      f.why = "new: no installed release has it";
      continue;
    }
    // Reused: identical at one path in every tree, landing under its own name at the top.
    bool reusable = present == trees.size() && name.find('/') == std::string::npos;
    // present == trees.size() rules out -1 before found is used as an index. The size is compared
    // first, which spares reading both files whole when they differ in length.
    for (size_t t = 0; reusable && t < trees.size(); ++t) {
      const ReleaseFile& c = trees[t].files[static_cast<size_t>(found[t])];
      reusable = FoldedCase(c.name) == FoldedCase(trees[0].files[static_cast<size_t>(found[0])].name) &&
                 FoldedCase(LastPathPart(c.name)) == FoldedCase(name) && FileSize(c.path) == f.size && SameBytes(c.path, f.input.path);
    }
    if (reusable) {
      f.fate = FileFate::kReused;
      f.line = Backslashed(trees[0].files[static_cast<size_t>(found[0])].name);
      reusedIn[FoldedCase(FolderPathPart(f.line))].push_back(trees[0].files[static_cast<size_t>(found[0])].name);
      Candidate c;
      c.file = i;
      c.reused = true;
      candidates.push_back(std::move(c));
      continue;
    }
    const bool whole = Matches(p.shipWhole, name);
    // An installed release without the file has nothing to apply a delta to; only a whole copy can
    // cover it.
    if (present < trees.size() && !whole) {
      f.why = "not every installed release has it (ship-whole would cover those)";
      continue;
    }
    if (f.size >= (1ull << 31)) {
      f.why = "too large for a delta";
      continue;
    }
    Candidate c;
    c.file = i;
    for (size_t t = 0; t < trees.size(); ++t) {
      if (found[t] < 0) continue;
      const ReleaseFile& r = trees[t].files[static_cast<size_t>(found[t])];
      uint64_t size;
      uint32_t crc;
      if (!FileCrc(r.path, &size, &crc)) return Fail("cannot read '%s': %s", r.path.c_str(), std::strerror(errno));
      std::string counterpart;
      if (size > kDeltaOldSizeLimit || !ToCodePage(p.codepage, Backslashed(r.name), &counterpart) ||
          counterpart.size() >= kDeltaTextSize || !IsDeltaPath(counterpart.c_str())) {
        // One unusable counterpart drops the sources already gathered as well, so the file goes
        // whole rather than with deltas for some of the releases.
        c.sources.clear();
        break;
      }
      Source* s = nullptr;
      for (Source& k : c.sources)
        if (k.size == size && k.crc == crc) s = &k;
      if (!s) {
        c.sources.push_back(Source());
        s = &c.sources.back();
        s->size = size;
        s->crc = crc;
        s->oldPath = r.path;
      }
      // Two trees with the same content at one path add one path; the same content at two paths
      // keeps both, each with its own index record for the one delta.
      if (std::none_of(s->paths.begin(), s->paths.end(), [&](const std::string& q) { return FoldedCase(q) == FoldedCase(r.name); }))
        s->paths.push_back(r.name);
    }
    if (c.sources.empty()) {
      f.why = "its installed counterpart is too large for a delta, or its path cannot go into the index";
      continue;
    }
    candidates.push_back(std::move(c));
  }

  EncodeAll(plan->files, candidates, o.threads);
  // Numbers follow candidate order, not the order in which threads finished, so the entry names do
  // not depend on timing.
  unsigned deltaNumber = 0, wholeNumber = 0;
  for (Candidate& c : candidates) {
    if (c.failed) return Fail("%s", c.error.c_str());
    if (c.reused) continue;
    PlannedFile& f = plan->files[c.file];
    uint64_t bytes = 0;
    for (const Source& s : c.sources) bytes += s.delta.size();
    // Multiplied out to stay in whole numbers: with 1000 deflated bytes, deltas of 750 in all are
    // taken and 751 send the file whole. A file with three sources must fit all three deltas into
    // that share.
    if (bytes * 100 > f.deflated * kDeltaSharePercent) {
      f.why = "its delta" + std::string(c.sources.size() > 1 ? "s take " : " takes ") + std::to_string(bytes) +
              " bytes, more than " + std::to_string(kDeltaSharePercent) + " % of its " + std::to_string(f.deflated) +
              " deflated";
      continue;
    }
    f.fate = FileFate::kDelta;
    f.deltaBytes = bytes;
    DeltaTargetRecord target;
    target.newSize = static_cast<uint32_t>(f.size);
    target.newCrc = f.crc;
    ToCodePage(p.codepage, Backslashed(f.input.name), &target.target);
    if (Matches(p.shipWhole, f.input.name)) {
      char name[32];
      std::snprintf(name, sizeof name, "~whole-%05u.bin", ++wholeNumber);
      f.whole = target.whole = name;
    }
    for (Source& s : c.sources) {
      char name[32];
      std::snprintf(name, sizeof name, "~delta-%05u.kdl", ++deltaNumber);
      s.entry = name;
      std::string path = scratch + "/" + s.entry;
      if (!WriteBytes(path, s.delta)) return Fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
      plan->entries.push_back(Input{s.entry, path, s.delta.size()});
      for (const std::string& counterpart : s.paths) {
        DeltaSourceRecord r;
        r.oldSize = static_cast<uint32_t>(s.size);
        r.oldCrc = s.crc;
        r.deltaSize = static_cast<uint32_t>(s.delta.size());
        ToCodePage(p.codepage, Backslashed(counterpart), &r.counterpart);
        r.delta = s.entry;
        target.sources.push_back(r);
      }
      // Swapping with an empty vector gives the memory back now; clear() would keep it until all
      // candidates are done.
      std::vector<uint8_t>().swap(s.delta);
    }
    if (!f.whole.empty()) plan->entries.push_back(Input{f.whole, f.input.path, f.size});
    plan->records.targets.push_back(target);
  }

  for (const PlannedFile& f : plan->files) {
    if (f.fate == FileFate::kReused) {
      ReuseRecord r;
      r.size = static_cast<uint32_t>(f.size);
      r.crc = f.crc;
      ToCodePage(p.codepage, f.input.name, &r.name);
      plan->records.reuse.push_back(r);
      plan->saved += f.deflated;
    } else if (f.fate == FileFate::kDelta) {
      // A whole copy counts at full size. With 1000 deflated and 300 of deltas, 700 are saved;
      // with a whole copy of 2000 besides, shipped is larger and nothing is added, and the test
      // keeps the unsigned difference from wrapping.
      uint64_t shipped = f.deltaBytes + (f.whole.empty() ? 0 : f.size);
      if (f.deflated > shipped) plan->saved += f.deflated - shipped;
    }
  }
  // Delta files count as carried too: the payload brings them under their own names, and a reuse
  // pattern must not take the installed ones.
  std::set<std::string> carried;
  for (const PlannedFile& f : plan->files)
    if (f.fate != FileFate::kReused) carried.insert(FoldedCase(LastPathPart(f.input.name)));
  for (const auto& [folder, paths] : reusedIn)
    for (const std::string& line : MergeReuseLines(paths, trees, carried)) plan->lines.push_back(line);

  // Without targets and reuse records the entries are empty as well, so a patch of whole files
  // alone carries no index.
  if (plan->records.targets.empty() && plan->records.reuse.empty()) return true;
  std::vector<uint8_t> index;
  std::string error;
  if (!WriteDeltaIndex(plan->records, &index, &error)) return Fail("the deltas' index: %s", error.c_str());
  std::string path = scratch + "/" + kDeltaIndexName;
  if (!WriteBytes(path, index)) return Fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
  plan->entries.insert(plan->entries.begin(), Input{kDeltaIndexName, path, index.size()});
  return true;
}

