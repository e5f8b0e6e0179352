#include "prediction/findings.h"

#include "payload/zip/names.h"
#include "payload/zip/results.h"

namespace {

// The reader's own words, on one line.
std::string Quoted(const std::string& said) {
  std::string out;
  for (size_t i = 0; i < said.size(); ++i) out += said[i] == '\n' ? std::string("; ") : std::string(1, said[i]);
  return "\"" + out + "\"";
}

std::string ResultText(int32_t result) {
  return "result " + std::to_string(result) + ": " + ZipResultMeaning(result);
}

}  // namespace

void Findings::Add(const std::string& file, const std::string& entry, Severity severity, const char* kind,
                   const std::string& text) {
  list.push_back(Finding{file, entry, severity, kind, text});
}

int Findings::Errors() const {
  int n = 0;
  for (const Finding& f : list) n += f.severity == Severity::kError;
  return n;
}

int Findings::Warnings() const { return static_cast<int>(list.size()) - Errors(); }

void AddEntryFindings(const ArchiveVerdict& archive, const EntryVerdict& e, Findings* out) {
  const std::string& file = archive.label;
  if (!e.selected) {
    if (!e.directory)
      out->Add(file, e.name, Severity::kWarning, "left-out",
               "left out: the bootstrap unpacks only names with a \".\" (its pattern is \"*.*\")");
    return;
  }
  if (e.mapFlags < 0) {
    out->Add(file, e.name, Severity::kError, "unmappable",
             "the name maps to no file name; the bootstrap fails the archive with result 2");
    return;
  }
  if (e.skipped) {
    out->Add(file, e.name, Severity::kError, "skipped",
             "the bootstrap cannot decode this entry and leaves it out" +
                 (e.said.empty() ? std::string() : ": " + Quoted(e.said)));
  } else if (e.failed) {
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
  if (e.LowerCased())
    out->Add(file, e.name, Severity::kWarning, "lower-cased",
             "stored as '" + e.record.name + "' by a system whose names the bootstrap lower-cases: written as '" +
                 e.windowsName + "'" + trimmed);
  else if (e.Renamed())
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
    std::string said = !a.ownSaid.empty() ? a.ownSaid : a.listSaid;
    std::string text = "the bootstrap cannot unpack this archive and stops the installation (" +
                       ResultText(a.unpackResult) + ")";
    if (a.ownResult >= kZipError && !said.empty()) text += ": " + Quoted(said);
    out->Add(a.label, "", Severity::kError, "unpack-fails", text);
  } else if (a.ownResult == kZipWarning && !a.ownSaid.empty()) {
    out->Add(a.label, "", Severity::kWarning, "archive-warning", "the reader warns: " + Quoted(a.ownSaid));
  }
}

std::string OnOneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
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

std::string FindingLine(const Finding& f) {
  std::string line = f.file;
  if (!f.entry.empty()) line += ":" + f.entry;
  line += f.severity == Severity::kError ? ": error: " : ": warning: ";
  line += f.text;
  return OnOneLine(line);
}

void PrintFindings(FILE* out, const Findings& findings, bool warnings) {
  for (const Finding& f : findings.list) {
    if (f.severity == Severity::kWarning && !warnings) continue;
    std::fprintf(out, "%s\n", FindingLine(f).c_str());
  }
}

