/*
 * Turns the verdicts of JudgeArchive into findings and prints them. AddArchiveFindings and
 * AddEntryFindings append to a Findings list in the order the problems are met, and PrintFindings
 * writes each one through FindingLine. A process-wide table links made archives to release files:
 * NameMadeFile fills it, and FindingsNameFor gives the name a finding must be filed under, because
 * ReleaseFileOf searches by that name and not by path. The table must therefore be filled before
 * the lines are printed.
 */
#include "prediction/findings.h"

#include <map>

#include "payload/zip/names.h"
#include "payload/zip/results.h"
#include "payload/zip/zip_format.h"
#include "support/codepage.h"

namespace {

// The reader's own words, on one line.
std::string Quoted(const std::string& said) {
  std::string out;
  for (size_t i = 0; i < said.size(); ++i) out += said[i] == '\n' ? std::string("; ") : std::string(1, said[i]);
  return "\"" + out + "\"";
}


// A stored name in UTF-8 (with bytes above 127) that neither the flag nor
// a Unicode path field marks, from a host whose names are not read in the
// OEM code page: the bootstrap writes its bytes as ANSI, under another name.
bool UnmarkedUtf8(const EntryVerdict& e) {
  if (!e.recordKnown || (e.record.flags & kZipFlagUtf8Name) || e.codePageRefused) return false;
  unsigned host = e.record.host;
  if (host == 0 || host == 6 || host == 11 || host == 14) return false;
  // Plain ASCII is valid UTF-8 as well and needs no mark, so at least one high byte is asked for.
  bool high = false;
  for (char c : e.record.name) high = high || static_cast<unsigned char>(c) > 127;
  std::string utf8;
  std::u16string wide;
  // ShowNames has already brought e.name into the host's form, so the stored bytes go through
  // ShownStoredName before the two are compared.
  return high && Utf8ToWide(e.record.name, &wide) && ShownStoredName(e.record.name) != e.name;
}

// A name that only a leading "./" (as bsdtar writes "cd tree && bsdtar -cf
// x.zip .") keeps from being written as it stands: the reader drops the
// "." component and writes the rest where it was meant.
bool OnlyDotPrefix(const EntryVerdict& e) {
  std::string rest = e.name;
  // Repeated prefixes are all taken: "././a.b" gives n = 4 and leaves "a.b". n grows only by two
  // characters just matched, so it cannot pass the end, where compare and substr would throw.
  size_t n = 0;
  while (rest.compare(n, 2, "./") == 0 || rest.compare(n, 2, ".\\") == 0) n += 2;
  if (n == 0) return false;
  rest = rest.substr(n);
  char mapped[260];
  int flags = MapEntryName(rest.c_str(), false, mapped, sizeof mapped);
  // Flags of 0 mean the rest maps without a repair and is no directory. It must also equal the
  // written path, or some other change took place that the caller has to report.
  return flags == 0 && mapped == e.writtenAs;
}

}  // namespace

std::string ResultText(int32_t result) {
  return "result " + std::to_string(result) + ": " + ZipResultMeaning(result);
}

void Findings::Add(const std::string& file, const std::string& entry, Severity severity, const char* kind,
                   const std::string& text) {
  list.push_back(Finding{file, entry, severity, kind, text});
}

void Findings::AddFinal(const std::string& file, const std::string& entry, const char* kind,
                        const std::string& text) {
  Finding f{file, entry, Severity::kError, kind, text};
  f.forceLifts = false;
  list.push_back(f);
}

int Findings::FinalErrors() const {
  int n = 0;
  for (const Finding& f : list) n += f.severity == Severity::kError && !f.forceLifts;
  return n;
}

int Findings::Errors() const {
  int n = 0;
  for (const Finding& f : list) n += f.severity == Severity::kError;
  return n;
}

// Whatever is not an error counts as a warning, which holds only while Severity has two values.
int Findings::Warnings() const { return static_cast<int>(list.size()) - Errors(); }

// The checks follow the stages at which an entry can drop out, and the early returns keep later
// checks from using fields that mean nothing by then. One entry can still get several findings: a
// damaged one with an unmarked UTF-8 name that is also rewritten gets three.
void AddEntryFindings(const ArchiveVerdict& archive, const EntryVerdict& e, Findings* out, bool sayDamage) {
  const std::string& file = archive.label;
  // The reader listed this name as an empty one and the mapping was made from that, so nothing
  // below would describe the entry. ShowNames has put the stored name into e.name.
  if (e.codePageRefused) {
    out->Add(file, e.name, Severity::kError, "code-page",
             "code page " + std::to_string(TargetCodePage()) +
                 " cannot hold this name as it is meant (a character it has not, or one it would write as "
                 "another): the bootstrap refuses the entry and fails the archive with result 2 on every machine "
                 "of that code page; rename it");
    return;
  }
  if (UnmarkedUtf8(e)) {
    out->Add(file, e.name, Severity::kWarning, "unmarked-utf8",
             "stored as UTF-8 without saying so (no UTF-8 flag, no Unicode path field): the bootstrap takes the "
             "bytes as code page " + std::to_string(TargetCodePage()) + " and writes '" + e.name + "', not '" +
                 ShownStoredName(e.record.name) + "'; use a tool that marks UTF-8 names (a warning: pack packs it)");
  }
  if (!e.selected) {
    if (!e.directory)
      out->Add(file, e.name, Severity::kWarning, "left-out",
               "left out: the bootstrap unpacks only names with a \".\" (its pattern is \"*.*\")");
    return;
  }
  // writtenAs and windowsName are empty for such an entry, and the texts below quote them.
  if (e.mapFlags < 0) {
    out->Add(file, e.name, Severity::kError, "unmappable",
             "the name maps to no file name; the bootstrap fails the archive with result 2");
    return;
  }
  // TestEntries sets skipped only for the warning result and failed only from kZipError up, so the
  // two exclude each other. sayDamage silences damage alone, not a skip.
  if (e.skipped) {
    // Version 4.5 is what zip64 records ask for.
    bool zip64 = e.recordKnown && (e.record.versionNeeded & 0xff) == kZipVersionZip64;
    out->Add(file, e.name, Severity::kError, "skipped",
             "the bootstrap cannot decode this entry and leaves it out" +
                 (e.said.empty() ? std::string() : ": " + Quoted(e.said)) +
                 (zip64 ? std::string(": a zip64 entry, and the bootstrap reads no zip64 (make the archive "
                                      "without zip64 records)")
                        : std::string()));
  } else if (e.failed && sayDamage) {
    out->Add(file, e.name, Severity::kError, "damaged",
             "damaged (" + ResultText(e.testResult) + ")" + (e.said.empty() ? std::string() : ": " + Quoted(e.said)));
  }
  if (e.windowsResult) {
    // A skipped entry is left out before its path is made.
    if (!e.skipped)
      out->Add(file, e.name, Severity::kError, "refused-name",
               e.windowsProblem + ": the bootstrap cannot unpack the entry and stops the installation (" +
                   ResultText(e.windowsResult) + ")");
    return;
  }
  const std::string trimmed =
      e.Trimmed() ? " (Windows drops the trailing dots and blanks of '" + e.writtenAs + "')" : std::string();
  // At most one of these three warnings is given, the lower-cased one first. A name changed only
  // by a leading "./" falls through the second test and can still be reported as trimmed.
  if (e.LowerCased())
    out->Add(file, e.name, Severity::kWarning, "lower-cased",
             "stored as '" + e.record.name + "' by a system whose names the bootstrap lower-cases: written as '" +
                 e.windowsName + "'" + trimmed);
  else if (e.Renamed() && !OnlyDotPrefix(e))
    out->Add(file, e.name, Severity::kWarning, "renamed",
             "the bootstrap writes it as '" + e.windowsName + "'" + trimmed +
                 ((e.mapFlags & kNameNeutralised) ? std::string(": the name would leave the work directory") : "") +
                 ((e.mapFlags & kNameDevice) ? std::string(": Windows would open the name as a device") : ""));
  else if (e.Trimmed())
    out->Add(file, e.name, Severity::kWarning, "trimmed",
             "Windows drops the trailing dots and blanks of a name: written as '" + e.windowsName + "'");
}

void AddArchiveFindings(const ArchiveVerdict& a, Findings* out) {
  if (!a.unpacks) {
    // TestWholeArchive asks for the archive's own messages only when the whole test shows a fault;
    // the listing's messages stand in when there are none.
    std::string said = !a.ownSaid.empty() ? a.ownSaid : a.listSaid;
    std::string text = "the bootstrap cannot unpack this archive and stops the installation (" +
                       ResultText(a.unpackResult) + ")";
    // The reader is quoted only where the archive itself is broken; a fault in an entry is left to
    // AddEntryFindings.
    if (a.ownResult >= kZipError && !said.empty()) text += ": " + Quoted(said);
    out->Add(a.label, "", Severity::kError, "unpack-fails", text);
  } else if (a.ownResult == kZipWarning && !a.ownSaid.empty()) {
    out->Add(a.label, "", Severity::kWarning, "archive-warning", "the reader warns: " + Quoted(a.ownSaid));
  }
}

std::string OnOneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes above 127 are negative and would be escaped like control
    // characters; the cast lets UTF-8 names through.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) {
      out += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
    out += escaped;
  }
  return out;
}

namespace {

struct MadeFile {
  std::string name;
  std::map<std::string, std::string> members;  // entry name -> release file
};
std::map<std::string, MadeFile> gMadeFiles;  // by path

}  // namespace

// A finding on a whole file has no entry and so no release file. Made files may share a name, so
// the search goes on when one of them lacks the entry.
std::string ReleaseFileOf(const Finding& f) {
  if (f.entry.empty()) return "";
  for (const auto& made : gMadeFiles) {
    if (made.second.name != f.file) continue;
    auto it = made.second.members.find(f.entry);
    if (it != made.second.members.end()) return it->second;
  }
  return "";
}

void NameMadeFile(const std::string& path, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& members) {
  // A second call for the same path replaces the name but adds to the members already there.
  MadeFile& made = gMadeFiles[path];
  made.name = name;
  for (const auto& m : members) made.members[m.first] = m.second;
}

std::string FindingsNameFor(const std::string& path) {
  auto it = gMadeFiles.find(path);
  return it == gMadeFiles.end() ? path : it->second.name;
}

std::string FindingLine(const Finding& f) {
  std::string line = f.file;
  if (!f.entry.empty()) line += ":" + f.entry;
  const std::string source = ReleaseFileOf(f);
  if (!source.empty()) line += " (" + source + ")";
  line += f.severity == Severity::kError ? ": error: " : ": warning: ";
  line += f.text;
  if (f.severity == Severity::kError)
    line += f.forceLifts ? " [pack --force packs it all the same]" : " [pack refuses it, --force too]";
  // Escaping comes last, over the finished line, so a line end in a name, a release path or the
  // text cannot split it.
  return OnOneLine(line);
}

void PrintFindings(FILE* out, const Findings& findings, bool warnings) {
  for (const Finding& f : findings.list) {
    if (f.severity == Severity::kWarning && !warnings) continue;
    std::fprintf(out, "%s\n", FindingLine(f).c_str());
  }
}

