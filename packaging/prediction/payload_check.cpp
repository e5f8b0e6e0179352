#include "prediction/payload_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "delta/delta_index_writer.h"
#include "environment/text.h"
#include "host/host_files.h"
#include "payload/delta/index.h"
#include "support/paths.h"
#include "payload/container.h"
#include "payload/passes.h"
#include "payload/zip/names.h"
#include "support/layout.h"
#include "prediction/manifest_check.h"
#include "prediction/windows_names.h"
#include "support/codepage.h"
#include "support/layout.h"

namespace {

// The reader's path buffer: longer archive paths are read from a copy.
enum { kReaderPathLength = 259 };

const char kSetup[] = "setup.exe";

// The work directory as a machine of the Windows 2000 and XP kind makes it
// below its usual temporary directory, for a user name of 13 letters. The
// ANSI file calls take no path longer than MAX_PATH less its zero, so a
// path that fits below a short TEMP may not fit there.
const char kTypicalWorkDir[] = "C:\\Documents and Settings\\Administrator\\Local Settings\\Temp\\sv1.tmp\\";
enum { kLongestWindowsPath = 259 };

std::string Lower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

bool IsManifest(const Payload& p, const std::string& name) {
  // Big mode copies the entry named exactly so; the loose-mode copy finds
  // the file whatever its case.
  return p.big ? name == kManifestName : EqualIgnoringCase(name, kManifestName);
}

// Names given twice (in any case): pack refuses them before anything else,
// since the bootstrap looks names up without regard to case. Returns the
// payload without the later twins, so that no finding follows from them.
Payload WithoutTwins(const Payload& p, Findings* out) {
  Payload kept = p;
  kept.items.clear();
  for (const PayloadItem& item : p.items) {
    const PayloadItem* twin = nullptr;
    for (const PayloadItem& k : kept.items) {
      if (EqualIgnoringCase(k.name, item.name)) twin = &k;
    }
    if (!twin) {
      kept.items.push_back(item);
      continue;
    }
    out->AddFinal(item.label, "", "given-twice",
                  "the name '" + item.name + "' is given twice ('" + twin->name + "', " + twin->label +
                      "); names are looked up without regard to case, so pack refuses it");
  }
  return kept;
}

// Names that pack refuses as entry names or file names: no plain file name
// (a separator, a drive, "." or "..", a device), or one that the target's
// code page cannot hold as it is meant. -extract never writes them either.
void CheckPlainNames(const Payload& p, Findings* out) {
  for (const PayloadItem& item : p.items) {
    std::string bytes = item.name;
    if (!p.namesStored && !HostNameToCodePage(TargetCodePage(), item.name, &bytes)) {
      out->AddFinal(item.label, "", "code-page",
                    "the name '" + item.name + "' cannot be written in code page " +
                        std::to_string(TargetCodePage()) + " (--codepage): pack refuses it");
      continue;
    }
    if (!IsPlainEntryName(bytes.c_str()))
      out->AddFinal(item.label, "", "not-plain",
                    "'" + item.name + "' is not a plain file name (a separator, a drive, \".\", \"..\", an empty "
                    "name or a device name): pack refuses it, and -extract does not write it");
  }
}

// Big mode: every offset of the container counts through all volumes and
// must stay below 2^31; pack refuses more, whatever the volume size.
void CheckOffsetLimit(const Payload& p, Findings* out) {
  if (!p.big || p.namesStored) return;
  uint64_t end = 8;
  for (const PayloadItem& item : p.items) {
    HostFileStatus st;
    end += 8 + item.name.size() + 1 + (GetHostFileStatus(item.path.c_str(), &st) ? st.size : 0);
  }
  if (end >= kOffsetLimit)
    out->AddFinal(p.output.empty() ? std::string("payload") : p.output, "", "too-large",
                  "the container would reach " + std::to_string(end) +
                      " bytes or more, without the images: every offset must stay below 2^31 (2147483648), "
                      "and volumes do not lift the limit (offsets count through all volumes), so pack refuses it");
}

// The payload's names as Windows holds them. In big mode the bootstrap
// copies the f0_* archives (and patch.inf) into the work directory under the
// entry name, and -extract writes every entry under it. In loose mode the
// files that the bootstrap takes lie beside it under their own names, which
// a copy to Windows must keep.
void CheckPayloadNames(const Payload& p, Findings* out) {
  std::map<std::string, const PayloadItem*> made;  // by the name Windows makes, folded
  for (const PayloadItem& item : p.items) {
    bool taken = p.big ? BigPassTakes(item.name) || IsManifest(p, item.name)
                       : LooseSearchFinds(item.name) || IsManifest(p, item.name);
    if (!p.big && !taken) continue;
    std::string refused = RefusedCharacter(item.name);
    if (!refused.empty()) {
      if (p.big)
        out->Add(item.label, "", Severity::kError, "refused-name",
                 "Windows refuses " + refused + " in the entry name '" + item.name + "': " +
                     (taken ? "an installation reads the archive where it lies, but -extract cannot write the "
                              "entry and ends with an error"
                            : "-extract cannot write the entry and ends with an error"));
      else
        out->Add(item.label, "", Severity::kError, "refused-name",
                 "Windows refuses " + refused + " in the file name '" + item.name +
                     "': the file cannot be copied beside the bootstrap on Windows, and an installation goes on "
                     "without it");
      continue;
    }
    std::string name = WithoutTrailingDots(item.name);
    if (name != item.name) {
      if (p.big)
        out->Add(item.label, "", Severity::kWarning, "trimmed",
                 "Windows drops the trailing dots and blanks of the entry name '" + item.name +
                     "': -extract writes it as '" + name + "'" +
                     (taken ? "; an installation copies and unpacks it all the same" : ""));
      else
        out->Add(item.label, "", Severity::kWarning, "trimmed",
                 "Windows drops the trailing dots and blanks of the file name '" + item.name +
                     "': a copy on Windows holds it as '" + name + "'; the bootstrap takes it all the same");
    }
    auto first = made.emplace(Lower(name), &item);
    if (!first.second && Lower(first.first->second->name) != Lower(item.name)) {
      const std::string& other = first.first->second->name;
      if (p.big)
        out->Add(item.label, "", Severity::kError, "collides",
                 "-extract writes the entry '" + item.name + "' as '" + name + "', as it writes the entry '" + other +
                     "' (Windows drops the trailing dots and blanks of a name): the one written later replaces the "
                     "other, so one of the two is lost");
      else
        out->Add(item.label, "", Severity::kError, "collides",
                 "a copy on Windows holds the file '" + item.name + "' as '" + name + "', as it holds the file '" +
                     other + "' (Windows drops the trailing dots and blanks of a name): the one copied later "
                     "replaces the other, so one of the two is lost");
    }
  }
}


}  // namespace

std::string ReadablePath(const Payload& p, const PayloadItem& item, size_t index) {
  if (item.path.size() <= kReaderPathLength || p.scratch.empty()) return item.path;
  std::string copy = p.scratch + "/archive-" + std::to_string(index);
  NoteLiveTemp(copy);
  std::error_code error;
  std::filesystem::copy_file(item.path, copy, std::filesystem::copy_options::overwrite_existing, error);
  return error ? item.path : copy;
}

bool BigPassTakes(const std::string& name) {
  return name.compare(0, 3, "f0_") == 0 && IsPlainEntryName(name.c_str());
}

bool LooseSearchFinds(const std::string& name) { return name.size() >= 3 && EqualIgnoringCase(name.substr(0, 3), "f0_"); }

namespace {

// What the bootstrap takes of the payload: the indices of the archives it
// unpacks, and whether it finds the manifest. The files it leaves are
// warnings.
struct TakenFiles {
  std::vector<size_t> archives;
  bool manifest = false;
};

// The deltas' index of the payload, or null.
const PayloadItem* DeltaIndexItem(const Payload& p) {
  for (const PayloadItem& item : p.items)
    if (EqualIgnoringCase(item.name, kDeltaIndexName)) return &item;
  return nullptr;
}

// The index and the entries it names are taken through the index.
bool TakenThroughIndex(const Payload& p, const std::string& name) {
  return DeltaIndexItem(p) && IsDeltaEntryName(name.c_str());
}

// Which files the bootstrap takes, and as what.
TakenFiles SortPayload(const Payload& p, Findings* out) {
  TakenFiles taken;
  for (size_t i = 0; i < p.items.size(); ++i) {
    const PayloadItem& item = p.items[i];
    if (!IsPlainEntryName(item.name.c_str())) continue;  // refused already (CheckPlainNames)
    if (TakenThroughIndex(p, item.name)) continue;
    if (p.big) {
      if (BigPassTakes(item.name)) {
        taken.archives.push_back(i);
      } else if (IsManifest(p, item.name)) {
        taken.manifest = true;
      } else if (EqualIgnoringCase(item.name.substr(0, 3), "f0_")) {
        out->Add(item.label, "", Severity::kWarning, "ignored",
                 "ignored in big mode: the bootstrap takes only entries whose names begin with \"f0_\" in lower case");
      } else if (EqualIgnoringCase(item.name, kManifestName)) {
        out->Add(item.label, "", Severity::kWarning, "ignored",
                 "not taken as the manifest: in big mode the bootstrap takes the entry named \"patch.inf\" in lower "
                 "case only");
      } else {
        out->Add(item.label, "", Severity::kWarning, "unused",
                 "not used by an installation run: only \"f0_*\" archives and \"patch.inf\" are taken (extract-only "
                 "mode writes it)");
      }
    } else {
      if (LooseSearchFinds(item.name)) {
        taken.archives.push_back(i);
      } else if (IsManifest(p, item.name)) {
        taken.manifest = true;
      } else {
        out->Add(item.label, "", Severity::kWarning, "unused",
                 "not taken: in loose mode the bootstrap takes only the f0_* archives and patch.inf beside it");
      }
    }
  }
  return taken;
}

// Loose mode: the output's own name, and the files beside it that the
// bootstrap would take as well (a manifest among them counts as found).
void CheckBesideOutput(const Payload& p, Findings* out, TakenFiles* taken) {
  if (p.big || p.output.empty()) return;
  const std::string own = BaseName(p.output);
  if (LooseSearchFinds(own))
    out->Add(p.output, "", Severity::kError, "takes-itself",
             "the file's own name begins with \"f0_\": in loose mode the bootstrap would take itself (and its "
             "checksum file) as a payload archive and stop");
  if (!p.lookBeside) return;
  std::vector<std::string> beside;
  ListDirectory(DirectoryOf(p.output), &beside);
  std::sort(beside.begin(), beside.end());
  std::set<std::string> packed;
  for (const PayloadItem& item : p.items) packed.insert(item.name);
  for (const std::string& name : beside) {
    if (packed.count(name) || name == own || name == own + kChecksumSuffix) continue;
    if (name.find(kTempSuffix) != std::string::npos) continue;
    if (LooseSearchFinds(name)) {
      out->Add(DirectoryOf(p.output) + name, "", Severity::kWarning, "beside",
               "lies beside the output and is not part of this pack, but the bootstrap takes it as a payload "
               "archive");
    } else if (EqualIgnoringCase(name, kManifestName)) {
      taken->manifest = true;
      out->Add(DirectoryOf(p.output) + name, "", Severity::kWarning, "beside",
               "lies beside the output and is not part of this pack, but the bootstrap takes it as the manifest");
    }
  }
}

bool IsDamagedEntry(const EntryVerdict& e) {
  return e.selected && e.mapFlags >= 0 && !e.skipped && e.failed;
}

// One finding per volume file (or for the whole archive, when it lies in no
// container) for the damaged entries whose local headers lie there.
void AddDamagedEntriesByVolume(const PayloadItem& item, const ArchiveVerdict& v, Findings* out) {
  struct Group {
    size_t count = 0;
    std::string first, last;
    int32_t result = 0;
  };
  std::map<std::string, Group> groups;  // by the volume file's name ("" for none)
  std::vector<std::string> order;
  for (const EntryVerdict& e : v.entries) {
    if (!IsDamagedEntry(e)) continue;
    std::string where;
    if (item.volumeSize && e.recordKnown) {
      uint64_t volume = (item.streamStart + e.record.localOffset) / item.volumeSize;
      where = volume < item.volumeFiles.size() ? item.volumeFiles[volume] : std::string();
    }
    Group& g = groups[where];
    if (g.count++ == 0) {
      order.push_back(where);
      g.first = e.name;
      g.result = e.testResult;
    }
    g.last = e.name;
  }
  for (const std::string& where : order) {
    const Group& g = groups[where];
    std::string which = g.count == 1 ? "'" + g.first + "' damaged"
                                     : std::to_string(g.count) + " entries damaged, '" + g.first + "' to '" + g.last + "'";
    out->Add(v.label, "", Severity::kError, "damaged", which + " (" +
                 ResultText(g.result) + ")" +
                 (where.empty() ? std::string()
                                : ": their local headers lie in '" + where + "' (a volume damaged, or swapped with "
                                  "another?)"));
  }
}

// What the reader does with each archive that can be read.
std::vector<ArchiveVerdict> JudgeArchives(const Payload& p, const TakenFiles& taken, Findings* out) {
  std::vector<ArchiveVerdict> judged;
  for (size_t k = 0; k < taken.archives.size(); ++k) {
    const PayloadItem& item = p.items[taken.archives[k]];
    if (!item.readable) continue;
    ArchiveVerdict v = JudgeArchive(ReadablePath(p, item, k), item.label);
    AddArchiveFindings(v, out);
    // A damaged or swapped volume makes every entry in it damaged: more than
    // one is said in one line per volume file its local headers lie in.
    size_t damaged = 0;
    for (const EntryVerdict& e : v.entries) damaged += IsDamagedEntry(e);
    for (const EntryVerdict& e : v.entries) AddEntryFindings(v, e, out, damaged < 2, p.big && p.guarded);
    if (damaged >= 2) AddDamagedEntriesByVolume(item, v, out);
    judged.push_back(std::move(v));
  }
  return judged;
}

bool UnpackedEarly(const Payload& p, const ArchiveVerdict& v) {
  return p.big && v.unpacks && (v.holdsRuntime || v.holdsSecondLibrary);
}

// The order in which the files land in the work directory: in big mode the
// archives that hold a runtime library are unpacked in the sizing pass,
// the others afterwards; in loose mode the order of the directory search
// decides, which patchpack cannot know.
std::vector<const ArchiveVerdict*> UnpackingOrder(const Payload& p, const std::vector<ArchiveVerdict>& judged) {
  std::vector<const ArchiveVerdict*> order;
  for (const ArchiveVerdict& v : judged) {
    if (UnpackedEarly(p, v)) order.push_back(&v);
  }
  for (const ArchiveVerdict& v : judged) {
    if (!UnpackedEarly(p, v)) order.push_back(&v);
  }
  return order;
}

// The work directory as the unpacking fills it, entry by entry.
struct WorkDirectory {
  typedef std::pair<const ArchiveVerdict*, const EntryVerdict*> Source;
  std::map<std::string, Source> files;        // by the name Windows makes, folded
  std::map<std::string, Source> directories;  // likewise
  const EntryVerdict* setup = nullptr;        // setup.exe at the top, from an archive that unpacks
  std::vector<std::string> setupElsewhere;    // setup.exe in a directory
  bool earlyManifest = false;                 // patch.inf from an archive of the sizing pass
  std::string lateManifest;                   // the archive that brings patch.inf after the product lookup
  std::vector<std::string> fontsBelow;        // fonts in a directory, which are never registered
};

// The directories on the way to entry e that an earlier entry wrote as a
// file; notes them as directories.
void CheckDirectoriesOnTheWay(const ArchiveVerdict& v, const EntryVerdict& e, const std::string& key,
                              WorkDirectory* w, Findings* out) {
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
    std::string dir = key.substr(0, slash);
    auto file = w->files.find(dir);
    if (file != w->files.end())
      out->Add(v.label, e.name, Severity::kError, "file-and-directory",
               "needs the directory '" + e.windowsName.substr(0, slash) + "', which " + file->second.first->label +
                   ":" + file->second.second->name + " writes as a file: the bootstrap cannot unpack both and stops");
    w->directories.emplace(dir, std::make_pair(&v, &e));
  }
}

// A file entry e of key: a directory of that name, or an earlier file that
// it replaces (or, when only Windows makes the names one, loses).
void CheckFileEntry(const Payload& p, const ArchiveVerdict& v, const EntryVerdict& e, const std::string& key,
                    WorkDirectory* w, Findings* out) {
  auto dir = w->directories.find(key);
  if (dir != w->directories.end())
    out->Add(v.label, e.name, Severity::kError, "file-and-directory",
             "written as the file '" + e.windowsName + "', which " + dir->second.first->label + ":" +
                 dir->second.second->name + " needs as a directory: the bootstrap cannot unpack both and stops");
  auto seen = w->files.find(key);
  if (seen == w->files.end()) {
    w->files.emplace(key, std::make_pair(&v, &e));
    return;
  }
  const ArchiveVerdict* first = seen->second.first;
  std::string text = "written as '" + e.windowsName + "', as " + first->label + ":" + seen->second.second->name + " is";
  if (first == &v || p.big)
    text += "; this one is unpacked later and replaces it";
  else
    text += "; whichever archive the bootstrap's directory search finds later replaces the other";
  // Two names that only Windows makes one (it drops the trailing dots
  // and blanks): a file the engineer meant to ship is lost.
  if (Lower(seen->second.second->writtenAs) != Lower(e.writtenAs))
    out->Add(v.label, e.name, Severity::kError, "collides",
             text + ", although the names differ: Windows drops the trailing dots and blanks of a name, so "
                    "one of the two files is lost");
  // Two members of one archive under names that Windows takes as one (they
  // differ in case, or the bootstrap's name mapping makes them one): the
  // engineer shipped two files and the machine keeps one.
  else if (first == &v && seen->second.second->name != e.name)
    out->Add(v.label, e.name, Severity::kError, "collides",
             text + (Lower(seen->second.second->name) == Lower(e.name)
                         ? ", although the names differ: Windows takes names without regard to case, so one of "
                           "the two files is lost"
                         : ", although the names differ: the bootstrap writes both under one name, so one of the "
                           "two files is lost"));
  else
    out->Add(v.label, e.name, Severity::kWarning, "replaces", text);
  seen->second = std::make_pair(&v, &e);  // the next one of this name replaces this one
}

// A file whose full path below a typical work directory would pass what the
// system's file calls take: on such machines it cannot be written, or setup
// cannot open it.
void CheckPathFits(const ArchiveVerdict& v, const EntryVerdict& e, Findings* out) {
  std::string bytes;
  if (!HostNameToCodePage(TargetCodePage(), e.windowsName, &bytes)) bytes = e.windowsName;
  size_t full = std::strlen(kTypicalWorkDir) + bytes.size();
  if (full <= kLongestWindowsPath) return;
  out->Add(v.label, e.name, Severity::kWarning, "long-path",
           "below a typical work directory (" + std::string(kTypicalWorkDir) + ") the path takes " +
               std::to_string(full) + " characters, more than the " + std::to_string(kLongestWindowsPath) +
               " that Windows' file calls take: on such machines the file cannot be unpacked (shorten its path by " +
               std::to_string(full - kLongestWindowsPath) + ")");
}

// Unpacks every archive in order into the work directory as Windows makes
// the names, and finds the paths that clash; notes setup.exe and an early
// patch.inf on the way.
WorkDirectory FillWorkDirectory(const Payload& p, const std::vector<const ArchiveVerdict*>& order, Findings* out) {
  WorkDirectory w;
  for (const ArchiveVerdict* v : order) {
    for (const EntryVerdict& e : v->entries) {
      if (!e.selected || e.mapFlags < 0 || e.skipped || e.windowsResult) continue;
      // Names are compared as the Windows file systems compare them, as
      // Windows makes them.
      std::string key = Lower(e.windowsName);
      if (!key.empty() && key.back() == '/') key.pop_back();
      CheckDirectoriesOnTheWay(*v, e, key, &w, out);
      if (e.directory) {
        auto file = w.files.find(key);
        if (file != w.files.end())
          out->Add(v->label, e.name, Severity::kError, "file-and-directory",
                   "makes the directory '" + key + "', which " + file->second.first->label + ":" +
                       file->second.second->name + " writes as a file: the bootstrap cannot unpack both and stops");
        w.directories.emplace(key, std::make_pair(v, &e));
        continue;
      }
      CheckFileEntry(p, *v, e, key, &w, out);
      CheckPathFits(*v, e, out);
      if (key == kSetup && v->unpacks) w.setup = &e;
      if (key != kSetup && BaseName(key) == kSetup) w.setupElsewhere.push_back(v->label + ":" + e.name);
      if (key == kManifestName && UnpackedEarly(p, *v)) w.earlyManifest = true;
      if (key == kManifestName && !UnpackedEarly(p, *v) && w.lateManifest.empty()) w.lateManifest = v->label;
      if (key.find('/') != std::string::npos && key.size() > 4 && key.compare(key.size() - 4, 4, ".ttf") == 0)
        w.fontsBelow.push_back(v->label + ":" + e.name);
    }
  }
  return w;
}

// setup.exe at the top of the work directory, where the bootstrap launches it.
void CheckSetup(const std::string& whole, const WorkDirectory& w, Findings* out) {
  if (w.setup) return;
  std::string text = "no setup.exe in the payload: the bootstrap unpacks everything and then cannot launch setup";
  if (!w.setupElsewhere.empty())
    text += " (" + w.setupElsewhere[0] + " lies in a directory; setup.exe is launched from the top of the work "
            "directory)";
  out->Add(whole, "", Severity::kError, "no-setup", text);
}

// The manifest and the runtime library that the product lookup needs.
void CheckProductLookup(const std::string& whole, bool manifest, const WorkDirectory& w,
                        const std::vector<ArchiveVerdict>& judged, Findings* out) {
  if (!manifest && !w.lateManifest.empty()) {
    out->Add(w.lateManifest, kManifestName, Severity::kError, "late-manifest",
             "patch.inf comes too late: the bootstrap unpacks this archive only after it has looked for the "
             "installed product, so every run goes on as without patch.inf; put patch.inf beside the archives "
             "(big mode: as a container entry) or into the archive with kor?.dll");
    return;
  }
  if (!manifest) {
    out->Add(whole, "", Severity::kWarning, "no-manifest",
             "no patch.inf: the bootstrap never looks for the installed product and reuses none of its files");
    return;
  }
  const ArchiveVerdict* runtime = nullptr;
  for (const ArchiveVerdict& v : judged) {
    if (v.holdsRuntime) runtime = &v;  // the last name found wins, as in the sizing pass
  }
  if (!runtime) {
    out->Add(whole, "", Severity::kError, "no-runtime",
             "patch.inf is there, but no payload entry is named kor?.dll: the product lookup cannot load the "
             "runtime library, so every run ends with message 116 (no Kestrava 6.0 found)");
    return;
  }
  const EntryVerdict* library = nullptr;
  for (const EntryVerdict& e : runtime->entries) {
    if (e.name == runtime->runtimeName) library = &e;
  }
  if (!runtime->unpacks || !library || library->skipped || library->mapFlags < 0 || library->Renamed())
    out->Add(runtime->label, runtime->runtimeName, Severity::kError, "no-runtime",
             "the runtime library is not unpacked under this name, so the product lookup cannot load it and every "
             "run ends with message 116 (no Kestrava 6.0 found)");
}

// Files of the payload that share a name with what a patch.inf line copies
// from the installed product. The copy is flat, into the top of the work
// directory, and never replaces a payload file there: a line reaching into
// a folder puts the installed file at the top while the payload's new one
// stays in its folder (setup finds both), and a payload file at the top
// takes the place of the installed file the line names.
void CheckFlatCopies(const Payload& p, const WorkDirectory& w, Findings* out) {
  std::vector<ManifestLine> copies;
  for (const PayloadItem& item : p.items) {
    if (!IsManifest(p, item.name) || !item.readable || item.path.empty()) continue;
    for (const ManifestLine& line : ReadManifestLines(item.path))
      if (!line.skipped && !line.pattern.empty()) copies.push_back(line);
  }
  for (const auto& [key, where] : w.files) {
    std::string base = BaseName(key);
    for (const ManifestLine& line : copies) {
      if (!MatchWildcard(Lower(line.pattern).c_str(), base.c_str())) continue;
      const ArchiveVerdict& v = *where.first;
      const EntryVerdict& e = *where.second;
      if (key.find('/') != std::string::npos)
        out->Add(v.label, e.name, Severity::kWarning, "flat-copy",
                 "the patch.inf line '" + OnOneLine(line.text) + "' copies an installed file of this name to the top "
                 "of the work directory (the copy is flat, whatever folder the line names): setup finds the "
                 "installed '" + BaseName(e.windowsName) + "' at the top as well as this one in its folder");
      else
        out->Add(v.label, e.name, Severity::kWarning, "shadows-copy",
                 "the patch.inf line '" + OnOneLine(line.text) + "' copies an installed file of this name, and this "
                 "payload file takes its place (a copy never replaces a file of the payload)");
      break;
    }
  }
}

// The deltas' index against the payload: every entry it names is there,
// and no archive carries a file that a delta makes (the archive passes come
// after the deltas and would replace the file).
void CheckDeltaTargets(const Payload& p, const WorkDirectory& w, Findings* out) {
  const PayloadItem* item = DeltaIndexItem(p);
  if (!item || !item->readable || item->path.empty()) return;
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(item->path.c_str(), "rb")) {
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= kDeltaIndexSizeLimit)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  DeltaIndexRecords records;
  std::string error;
  if (!ReadDeltaIndexRecords(bytes.data(), bytes.size(), &records, &error)) {
    out->Add(item->label, "", Severity::kError, "delta-index", "the deltas' index is damaged: " + error);
    return;
  }
  // Loose mode: a built file's deltas lie beside it, whether given or not.
  auto present = [&](const std::string& name) {
    HostFileStatus st;
    return std::any_of(p.items.begin(), p.items.end(), [&](const PayloadItem& i) { return EqualIgnoringCase(i.name, name); }) ||
           (!p.big && !p.output.empty() && GetHostFileStatus((DirectoryOf(p.output) + name).c_str(), &st) && st.regular);
  };
  for (const DeltaTargetRecord& t : records.targets) {
    std::string key = Lower(t.target);
    for (char& c : key)
      if (c == '\\') c = '/';
    auto carried = w.files.find(key);
    if (carried != w.files.end())
      out->Add(carried->second.first->label, carried->second.second->name, Severity::kError, "delta-target",
               "a delta of the deltas' index makes this file, and the archive's copy, unpacked after the deltas, "
               "replaces it: leave it out of the archive");
    std::vector<std::string> named;
    for (const DeltaSourceRecord& s : t.sources) named.push_back(s.delta);
    if (!t.whole.empty()) named.push_back(t.whole);
    for (const std::string& n : named)
      if (!present(n))
        out->Add(item->label, "", Severity::kError, "delta-missing",
                 "the deltas' index names '" + n + "' for '" + t.target + "', which the payload does not hold: the "
                 "bootstrap stops when it needs it");
  }
}

// The bootstrap registers the fonts (*.ttf) at the top of the work
// directory only.
void CheckFonts(const WorkDirectory& w, Findings* out) {
  for (const std::string& font : w.fontsBelow)
    out->Add(font, "", Severity::kWarning, "font-below",
             "a font in a directory is never registered for the run: the bootstrap registers only the *.ttf at the "
             "top of the work directory (a warning: pack packs it)");
}

}  // namespace

void CheckPayload(const Payload& given, Findings* out, std::vector<ArchiveVerdict>* verdicts) {
  const std::string& whole = given.output.empty() ? std::string("payload") : given.output;
  Payload p = WithoutTwins(given, out);
  CheckPlainNames(p, out);
  CheckOffsetLimit(p, out);
  CheckPayloadNames(p, out);
  TakenFiles taken = SortPayload(p, out);
  CheckManifestLines(p, out);
  CheckBesideOutput(p, out, &taken);
  std::vector<ArchiveVerdict> judged = JudgeArchives(p, taken, out);
  WorkDirectory w = FillWorkDirectory(p, UnpackingOrder(p, judged), out);
  // An archive that fails stops the installation where it is unpacked:
  // what would follow (setup, the product's lookup, the fonts) never comes,
  // and findings about it would only follow from that one.
  bool stops = std::any_of(judged.begin(), judged.end(), [](const ArchiveVerdict& v) { return !v.unpacks; });
  if (!stops) {
    CheckSetup(whole, w, out);
    CheckProductLookup(whole, taken.manifest || w.earlyManifest, w, judged, out);
    CheckFonts(w, out);
    CheckFlatCopies(p, w, out);
  }
  CheckDeltaTargets(p, w, out);
  if (verdicts) *verdicts = std::move(judged);
}

bool ReadOutEntry(VolumeContainer& c, const ContainerEntry& e, uint32_t index, const std::string& scratch,
                  PayloadItem* item) {
  // Each in a directory of its own: two names that differ in case stay apart.
  std::string dir = scratch + "/" + std::to_string(index);
  const ContainerEntry* found = c.FindEntry(e.name);  // the entry the bootstrap copies for this name
  item->path = dir + "/" + (found ? found->name : e.name);
  if (!IsPlainEntryName(e.name)) return false;  // only a plain name stays inside dir
  NoteLiveDirectory(dir);
  NoteLiveTemp(item->path);
  return MakeHostDirectory(dir.c_str()) && c.ExtractEntry(e.name, dir.c_str());
}

void CollectContainerPayload(const std::string& file, VolumeContainer& c, const std::string& scratch, Payload* out,
                             Findings* findings) {
  out->big = true;
  out->guarded = c.Guards() != nullptr;
  out->namesStored = true;
  out->output = file;
  out->scratch = scratch;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    const ContainerEntry* e = c.entries[i];
    // The place of a signature, which no run of the bootstrap reads, and the
    // container's own integrity record, which it checks as it opens.
    if (std::strcmp(e->name, kSignatureEntryName) == 0 || i == c.integrityIndex) continue;
    PayloadItem item;
    item.name = e->name;
    item.label = file + ":" + e->name;
    item.streamStart = static_cast<uint64_t>(c.dataStart) + e->offset;
    item.volumeSize = c.volumeSize;
    for (uint32_t n = 0; n <= c.LastVolume(); ++n) item.volumeFiles.push_back(c.VolumeName(static_cast<uint16_t>(n)));
    if (BigPassTakes(item.name) || IsManifest(*out, item.name) || std::strcmp(e->name, kDeltaIndexName) == 0) {
      uint32_t damagedBefore = c.damagedCopies;
      if (!ReadOutEntry(c, *e, i, scratch, &item)) {
        item.readable = false;
        if (c.damagedCopies != damagedBefore) {
          // The report's lines, one after the other: "file damaged 'PATH'; ...".
          std::string volumes;
          for (const char* p = c.ReportDamagedEntry(e); *p == '\n' && std::strncmp(p, "\n\n", 2) != 0;) {
            const char* end = std::strchr(p + 1, '\n');
            if (!end) end = p + std::strlen(p);
            volumes += (volumes.empty() ? "" : "; ") + std::string(p + 1, end);
            p = end;
          }
          findings->Add(item.label, "", Severity::kError, "damaged",
                        "the entry's bytes fail their CRC in the container's integrity record: the bootstrap stops "
                        "before it is used (" + volumes + ")");
        } else {
          findings->Add(item.label, "", Severity::kError, "unreadable",
                        "the entry cannot be copied out of the container whole (its data are cut short or a volume "
                        "is missing)");
        }
      }
    }
    out->items.push_back(item);
  }
}

void CollectLoosePayload(const std::string& file, Payload* out) {
  out->big = false;
  out->output = file;
  std::vector<std::string> names;
  ListDirectory(DirectoryOf(file), &names);
  std::sort(names.begin(), names.end());
  const std::string own = BaseName(file);
  for (const std::string& name : names) {
    if (name == own || name == own + kChecksumSuffix) continue;
    if (!LooseSearchFinds(name) && !EqualIgnoringCase(name, kManifestName) && !EqualIgnoringCase(name, kDeltaIndexName))
      continue;
    PayloadItem item;
    item.name = name;
    item.path = DirectoryOf(file) + name;
    item.label = item.path;
    out->items.push_back(item);
  }
}
