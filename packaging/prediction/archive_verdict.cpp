#include "prediction/archive_verdict.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "environment/text.h"
#include "host/host_files.h"
#include "payload/passes.h"
#include "payload/zip/names.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"
#include "prediction/windows_names.h"
#include "run/state.h"
#include "support/codepage.h"

namespace {

// The reader's entry buffer: the longest name it lists or maps.
enum { kReaderNameSize = 260, kReaderPatternLength = 255 };

typedef std::vector<std::pair<std::string, uint32_t>> Listing;

void CollectEntry(const char* name, uint32_t size, int32_t value, void* listing) {
  static_cast<Listing*>(listing)->emplace_back(name, size);
}

// A pattern that selects exactly the entries of this name: the characters
// that mean something in a pattern stand alone in a set.
std::string ExactPattern(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines of text that the baseline does not hold (each baseline line
// taken away once): what the reader said about one entry beyond what it
// says about the archive on every call.
std::string Without(const std::string& text, const std::string& baseline) {
  std::multiset<std::string> known;
  for (const std::string& l : Lines(baseline)) known.insert(l);
  std::string rest;
  for (const std::string& l : Lines(text)) {
    auto it = known.find(l);
    if (it != known.end()) {
      known.erase(it);
      continue;
    }
    rest += l + "\n";
  }
  return rest;
}

// Finds which entries of an archive with a fault the fault lies in, with
// the reader in test mode: a group of names that share a beginning is
// tested at once (the pattern "beginning*"), and only a group that shows a
// fault is split further, down to single names. A clean group gives the
// archive's own result and says nothing beyond what the archive says on
// every call; a skipped entry always says why, a damaged one gives 2 or more.
struct EntryTester {
  struct Result {
    int32_t result;
    std::string said;
  };
  const char* archive;
  int32_t ownResult;
  const std::string& ownSaid;
  ErrorStreamCapture& capture;
  std::map<std::string, Result> results;  // by name

  bool Run(const std::string& pattern, Result* out) {
    if (pattern.size() > kReaderPatternLength) return false;
    out->result = UnzipArchive(archive, pattern.c_str(), "qqt", nullptr);
    out->said = TidyReaderText(Without(capture.Take(), ownSaid));
    return true;
  }

  void TestOne(const std::string& name) {
    Result r;
    if (Run(ExactPattern(name), &r)) results[name] = r;
  }

  // names[from, to): sorted, distinct, known to hold a fault among them
  // (none at all when no entry could be selected).
  void Test(const std::vector<std::string>& names, size_t from, size_t to) {
    if (from >= to) return;
    if (to - from == 1) return TestOne(names[from]);
    // The beginning they all share, and the groups by the character after it.
    const std::string& first = names[from];
    const std::string& last = names[to - 1];
    size_t shared = 0;
    while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) ++shared;
    size_t i = from;
    if (names[i].size() == shared) TestOne(names[i++]);  // the shared beginning is a name itself
    while (i < to) {
      size_t end = i + 1;
      while (end < to && names[end][shared] == names[i][shared]) ++end;
      if (end - i == 1) {
        TestOne(names[i]);
      } else {
        // A pattern too long for the reader leaves these names without a result of their own.
        Result group;
        bool ran = Run(ExactPattern(names[i].substr(0, shared + 1)) + "*", &group);
        if (ran && (group.result > ownResult || !group.said.empty())) {
          Test(names, i, end);
        } else if (ran) {
          for (size_t k = i; k < end; ++k) results[names[k]] = Result{ownResult, std::string()};
        }
      }
      i = end;
    }
  }
};

}  // namespace

bool EntryVerdict::Renamed() const {
  if (mapFlags < 0 || directory) return false;
  std::string plain = name;
  for (char& c : plain) {
    if (c == '\\') c = '/';
  }
  return plain != writtenAs;
}

bool EntryVerdict::Trimmed() const { return mapFlags >= 0 && !windowsResult && windowsName != writtenAs; }

bool EntryVerdict::LowerCased() const {
  if (!recordKnown || record.name == name) return false;
  std::string stored = record.name.substr(0, kReaderNameSize - 1);
  bool upper = false;
  for (char& c : stored) {
    char lower = AsciiLower(c);
    upper = upper || lower != c;
    c = lower;
  }
  return upper && stored == name;
}

std::string TidyReaderText(const std::string& text) {
  std::string out;
  for (const std::string& l : Lines(text)) {
    std::string line;
    for (char c : l) {
      if (c == ' ' || c == '\t' || c == '\r') {
        if (!line.empty() && line.back() != ' ') line += ' ';
      } else {
        line += c;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

namespace {

// The reader's listing with "*": every entry's name and size, in order.
Listing ListEntries(const char* archive, ErrorStreamCapture& capture, ArchiveVerdict* v) {
  Listing listing;
  v->listResult = ListArchive(archive, "*", CollectEntry, 0, &listing);
  v->listSaid = TidyReaderText(capture.Take());
  return listing;
}

// The sizing pass's own per-entry callback says whether this archive holds
// the runtime libraries (and is therefore unpacked early); it counts into
// records of this archive's own, as a run would hold them.
void FindRuntimeLibraries(const char* archive, ErrorStreamCapture& capture, ArchiveVerdict* v) {
  ProgressTotals sizes = {};
  std::unique_ptr<BootstrapState> found(new BootstrapState());
  EntryTally tally = {&sizes, found.get()};
  ListArchive(archive, "*", CountEntry, 0, &tally);
  capture.Take();
  v->holdsRuntime = found->runtimeFound;
  v->holdsSecondLibrary = found->stlportFound;
  v->runtimeName = found->runtimeName;
}

// The whole archive in test mode, as the bootstrap selects its entries;
// where that shows a fault, also the archive's own result. Returns what the
// whole test said.
std::string TestWholeArchive(const char* archive, ErrorStreamCapture& capture, ArchiveVerdict* v) {
  v->testResult = UnzipArchive(archive, "*.*", "qqt", nullptr);
  std::string testSaid = capture.Take();
  if (v->testResult != kZipOk && v->testResult != kZipNothingSelected) {
    // The archive's own result: an empty pattern selects no entry.
    v->ownResult = UnzipArchive(archive, "", "qqt", nullptr);
    v->ownSaid = capture.Take();
  }
  return testSaid;
}

// One verdict per listed entry: whether the bootstrap selects it, the path
// it writes, what Windows makes of that path, and the stored record.
void DescribeEntries(const std::string& path, const Listing& listing, ArchiveVerdict* v) {
  std::vector<StoredRecord> records;
  bool recordsKnown = ReadStoredRecords(path, &records) && records.size() == listing.size();
  for (size_t i = 0; i < listing.size(); ++i) {
    EntryVerdict e;
    e.name = listing[i].first;
    e.size = listing[i].second;
    // The reader lists a name it refuses as an empty one.
    e.codePageRefused = e.name.empty() && recordsKnown && !records[i].name.empty();
    e.selected = e.codePageRefused || MatchEntryPattern("*.*", e.name.c_str(), false);
    char mapped[kReaderNameSize];
    e.mapFlags = MapEntryName(e.name.c_str(), false, mapped, sizeof mapped);
    if (e.mapFlags >= 0) {
      e.writtenAs = mapped;
      e.directory = (e.mapFlags & kNameDirectory) != 0;
      WindowsPath made = WindowsMakes(e.writtenAs);
      e.windowsName = made.made;
      e.windowsResult = made.result;
      e.windowsProblem = made.problem;
    }
    if (recordsKnown) {
      e.recordKnown = true;
      e.record = records[i];
    }
    v->entries.push_back(e);
  }
}

// Where the whole archive tests clean, so does every entry; otherwise each
// selected entry is tested on its own, unless the archive itself is broken.
void TestEntries(const char* archive, ErrorStreamCapture& capture, const std::string& testSaid, ArchiveVerdict* v) {
  bool clean = v->testResult == kZipOk || v->testResult == kZipNothingSelected;
  bool entryFaults = !clean && v->ownResult < kZipError &&
                     (v->testResult > v->ownResult || !Without(testSaid, v->ownSaid).empty());
  if (clean || (!entryFaults && v->ownResult < kZipError)) {
    for (EntryVerdict& e : v->entries) {
      e.tested = e.selected;
      e.testResult = clean ? kZipOk : v->ownResult;
    }
    return;
  }
  if (!entryFaults) return;
  std::vector<std::string> names;
  for (const EntryVerdict& e : v->entries) {
    if (e.selected && !e.codePageRefused) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EntryTester tester{archive, v->ownResult, v->ownSaid, capture, {}};
  tester.Test(names, 0, names.size());
  for (EntryVerdict& e : v->entries) {
    auto found = tester.results.find(e.name);
    if (found == tester.results.end()) continue;
    const EntryTester::Result& r = found->second;
    e.tested = true;
    e.testResult = r.result;
    e.said = r.said;
    // In test mode an entry's own warning is a skip: a method, an
    // encryption or a version that the reader does not take.
    e.skipped = r.result == kZipWarning && (v->ownResult == kZipOk || !r.said.empty());
    e.failed = r.result >= kZipError;
  }
}

// The unpacking itself also maps each name and makes its path: a name
// that maps to nothing or that Windows refuses fails the archive, a
// repaired name is a warning. A skipped entry is never made, and a damaged
// one has its own result already.
void PredictUnpacking(ArchiveVerdict* v) {
  v->unpackResult = v->testResult;
  if (v->unpackResult != kZipNothingSelected) {
    for (const EntryVerdict& e : v->entries) {
      if (!e.selected) continue;
      int32_t r = e.mapFlags < 0 ? kZipError : (e.mapFlags & ~kNameDirectory) ? kZipWarning : kZipOk;
      if (e.mapFlags >= 0 && !e.skipped && !e.failed && e.windowsResult > r) r = e.windowsResult;
      if (r > v->unpackResult) v->unpackResult = r;
    }
  }
  v->unpacks = UnpackSucceeded(v->unpackResult);
}

// The names as the host shows them, once every name has been tested with
// the reader in the target's code page. A refused name is shown as stored.
void ShowNames(ArchiveVerdict* v) {
  for (EntryVerdict& e : v->entries) {
    if (e.codePageRefused) {
      e.name = ShownStoredName(e.record.name);
      continue;
    }
    e.name = ShownName(e.name);
    e.writtenAs = ShownName(e.writtenAs);
    e.windowsName = ShownName(e.windowsName);
  }
  v->runtimeName = ShownName(v->runtimeName);
}

}  // namespace

ArchiveVerdict JudgeArchive(const std::string& path, const std::string& label) {
  ArchiveVerdict v;
  v.path = path;
  v.label = label;
  const char* archive = path.c_str();
  ErrorStreamCapture capture;
  Listing listing = ListEntries(archive, capture, &v);
  FindRuntimeLibraries(archive, capture, &v);
  std::string testSaid = TestWholeArchive(archive, capture, &v);
  DescribeEntries(path, listing, &v);
  TestEntries(archive, capture, testSaid, &v);
  PredictUnpacking(&v);
  ShowNames(&v);
  v.ownSaid = TidyReaderText(v.ownSaid);
  return v;
}
