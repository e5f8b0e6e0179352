// Findings: what patchpack predicts the bootstrap will do with a payload,
// one line each in the form patch engineers know from compilers:
//   FILE[:ENTRY]: error|warning: text
// Errors are what makes the patch fail on every machine (pack refuses them
// unless forced); warnings are what the engineer may not expect.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "prediction/archive_verdict.h"

enum class Severity { kError, kWarning };

struct Finding {
  std::string file;    // the archive, the input file or the built file
  std::string entry;   // the ZIP entry (or container entry), or empty
  Severity severity;
  std::string kind;    // a short tag for pipelines and listings ("skipped", "renamed", ...)
  std::string text;
  bool forceLifts = true;  // an error that pack --force packs all the same (false: pack always refuses it)
};

struct Findings {
  std::vector<Finding> list;
  void Add(const std::string& file, const std::string& entry, Severity severity, const char* kind,
           const std::string& text);
  // An error that pack refuses whatever --force says.
  void AddFinal(const std::string& file, const std::string& entry, const char* kind, const std::string& text);
  int Errors() const;
  int FinalErrors() const;  // those of AddFinal
  int Warnings() const;
};

// The findings on one entry as the archive passes would meet it: left out by
// "*.*", not decodable, damaged, a name that maps to nothing or is rewritten.
// "result 3: severe error in the archive ...": a reader's result and its meaning.
std::string ResultText(int32_t result);

// sayDamage false leaves out the entry's own damage, said for many at once.
void AddEntryFindings(const ArchiveVerdict& archive, const EntryVerdict& entry, Findings* out, bool sayDamage = true);

// The findings on an archive as a whole: it cannot be unpacked, or the
// reader warns about it.
void AddArchiveFindings(const ArchiveVerdict& archive, Findings* out);

// text with its control characters (a line end, a tab ...) written as \xNN,
// so that a name stays on its line.
std::string OnOneLine(const std::string& text);

// How findings name a file that patchpack made itself in a scratch
// directory (build's archives and patch.inf): by the name the engineer gave
// it, each member with the release file it was made from, so that a
// finding points at what the engineer can change, not at a temporary path.
// Kept for the life of the process.
void NameMadeFile(const std::string& path, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& members);
// The name findings give the file at path: a made file's own name, else path.
std::string FindingsNameFor(const std::string& path);
// The release file that the entry of f was made from; empty when none is known.
std::string ReleaseFileOf(const Finding& f);

// "FILE[:ENTRY] [(RELEASE FILE)]: error|warning: text", on one line; an error ends with
// whether pack --force packs it all the same.
std::string FindingLine(const Finding& f);
void PrintFindings(FILE* out, const Findings& findings, bool warnings);
