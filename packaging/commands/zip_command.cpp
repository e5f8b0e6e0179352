// patchpack zip list|extract: runs the bootstrap's ZIP reader on the host,
// with the same call forms as the bootstrap's archive passes. The listing
// marks each entry that the bootstrap would leave out, skip or write under
// another name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "prediction/archive_verdict.h"
#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "prediction/findings.h"
#include "host/host_files.h"
#include "commands/json_forms.h"
#include "support/json.h"
#include "support/messages.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"

namespace {

const char kZipUsage[] =
    "usage: patchpack zip list [--json] [--codepage N] ARCHIVE\n"
    "       patchpack zip extract [--codepage N] ARCHIVE DIR [OPTION LETTERS]   (default qq)\n"
    "\n"
    "list     lists every entry (size, name) as the bootstrap's reader lists it, and\n"
    "         marks each one that the bootstrap's unpacking (pattern \"*.*\") would\n"
    "         leave out, skip, find damaged or write under another name, with the\n"
    "         reason; the entries are tested with the reader's test mode, nothing is\n"
    "         written. Then the listing's result code and the unpacking's, each with\n"
    "         its meaning. --json: the same as one JSON document on stdout.\n"
    "extract  unpacks the archive into DIR (made when missing) exactly as the\n"
    "         bootstrap does, pattern \"*.*\", and prints the result code. On\n"
    "         this host the names are written as Windows shows them.\n"
    "\n"
    "options:\n"
    KES_CODE_PAGE_USAGE
    "\n"
    "exit codes: list: 0 when the bootstrap unpacks the archive (its result below\n"
    "2), 1 when it does not; extract: 0 result below 2, 1 result 2 or above;\n"
    "2 wrong usage\n";

// The option letters that the reader knows.
const char kOptionLetters[] = "cdfjnoqtuvy";

std::string CheckOptionLetters(const std::string& letters) {
  if (!letters.empty() && letters.find_first_not_of(kOptionLetters) == std::string::npos) return std::string();
  return "'" + letters + "' is not a string of option letters (c d f j n o q t u v y)";
}

// A warning or no entry selected is no error.
int ExitFor(int32_t result) { return ZipResultIsClean(result) ? kExitOk : kExitFailure; }

std::string ResultLine(int32_t result) {
  return "result " + std::to_string(result) + " (" + ZipResultMeaning(result) + ")";
}

// The listing's own line: with the pattern "*" the reader always ends a
// clean listing with 1111, which selects nothing only in its own terms.
std::string ListingLine(int32_t result, size_t entries) {
  if (result == kZipNothingSelected)
    return "listed " + std::to_string(entries) + " entr" + (entries == 1 ? "y" : "ies") + " (result 1111, the "
           "listing's usual end)";
  return "listing: " + ResultLine(result);
}

// zip list fails where the bootstrap's unpacking of the archive would.
int ListExit(const ArchiveVerdict& v) {
  return ZipResultIsClean(v.listResult) && v.unpacks && v.unpackResult != kZipDiskFull ? kExitOk : kExitFailure;
}

Json ResultJson(int32_t result) {
  Json j = Json::Object();
  j.Set("code", result);
  j.Set("meaning", ZipResultMeaning(result));
  return j;
}

Json LinesJson(const std::string& text) {
  Json lines = Json::Array();
  std::string line;
  for (char c : text + "\n") {
    if (c != '\n') {
      line += c;
    } else if (!line.empty()) {
      lines.Add(line);
      line.clear();
    }
  }
  return lines;
}

// True, with a message, for an archive that is neither a plain file nor a
// directory: the reader would wait for ever on a named pipe. A missing file
// or a directory gets the reader's own result, as in the bootstrap.
bool RefuseArchive(const char* archive) {
  HostFileStatus st;
  if (!GetHostFileStatus(archive, &st) || st.regular || st.directory) return false;
  Fail("cannot read '%s': it is not a plain file", archive);
  return true;
}

// What zip list found: the reader's verdict on the archive and the marks on
// each entry; rendered once as text and once as JSON.
struct Listing {
  std::string archive;
  ArchiveVerdict verdict;
  std::vector<Findings> marks;  // one per entry
};

void PrintListText(const Listing& l) {
  const ArchiveVerdict& v = l.verdict;
  // What the reader says while it lists goes where it always went.
  if (!v.listSaid.empty()) std::fprintf(stderr, "%s\n", v.listSaid.c_str());
  for (size_t i = 0; i < v.entries.size(); ++i) {
    const EntryVerdict& e = v.entries[i];
    std::printf("%10u  %s", static_cast<unsigned>(e.size), OnOneLine(e.name).c_str());
    for (const Finding& m : l.marks[i].list) std::printf("  [%s]", OnOneLine(m.text).c_str());
    std::printf("\n");
  }
  std::printf("%s\n", ListingLine(v.listResult, v.entries.size()).c_str());
  std::printf("unpacking as the bootstrap does (tested): %s\n", ResultLine(v.unpackResult).c_str());
}

void PrintListJson(const Listing& l) {
  const ArchiveVerdict& v = l.verdict;
  Json doc = Json::Object();
  doc.Set("archive", l.archive);
  Json& listed = doc.Set("result", ResultJson(v.listResult));
  if (v.listResult == kZipNothingSelected) listed.Set("meaning", "the listing's usual end: every entry listed");
  doc.Set("reader_said", LinesJson(v.listSaid));
  Json& unpack = doc.Set("unpacking", ResultJson(v.unpackResult));
  unpack.Set("unpacks", v.unpacks);
  unpack.Set("reader_said", LinesJson(v.ownSaid));
  Json& entries = doc.Set("entries", Json::Array());
  for (size_t i = 0; i < v.entries.size(); ++i) {
    const EntryVerdict& e = v.entries[i];
    Json& j = entries.Add(Json::Object());
    j.Set("name", e.name);
    j.Set("size", e.size);
    if (e.recordKnown) {
      j.Set("stored_name", e.record.name);
      j.Set("method", MethodName(e.record.method));
      j.Set("encrypted", (e.record.flags & 1) != 0);
      j.Set("version_needed", e.record.versionNeeded & 0xff);
    }
    j.Set("selected", e.selected);
    // As Windows makes it; a path that Windows refuses is never written.
    if (e.mapFlags >= 0 && !e.windowsResult) j.Set("written_as", e.windowsName);
    if (e.tested) j.Set("test_result", e.testResult);
    j.Set("marks", FindingsJson(l.marks[i]));
  }
  doc.Write(stdout);
}

int ListCommand(const char* archive, bool json) {
  if (RefuseArchive(archive)) return kExitFailure;
  // The reader's messages are captured in the temporary directory.
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) {
    Fail("%s", scratch.Problem().c_str());
    return kExitFailure;
  }
  Listing l;
  l.archive = archive;
  l.verdict = JudgeArchive(archive, archive);
  for (const EntryVerdict& e : l.verdict.entries) {
    l.marks.emplace_back();
    AddEntryFindings(l.verdict, e, &l.marks.back());
  }
  if (json)
    PrintListJson(l);
  else
    PrintListText(l);
  return ListExit(l.verdict);
}

// zip extract: unpacks the archive into dir as the bootstrap does, with the
// option letters given.
int ExtractCommand(const std::string& archivePath, const std::string& dir, const std::string& letters) {
  // The archive path counts from where the command was started, as zip
  // list reads it: made full before the reader's directory is entered.
  std::string full;
  if (!FullHostPath(archivePath, &full)) {
    Fail("the current directory cannot be had: %s", std::strerror(errno));
    return kExitFailure;
  }
  const char* archive = full.c_str();
  if (RefuseArchive(archive)) return kExitFailure;
  if (std::strlen(archive) > 259) {
    Fail("archive path longer than 259 characters: %s", archive);
    return kExitFailure;
  }
  if (!MakeHostDirectory(dir.c_str()) || !EnterDirectory(dir.c_str())) {
    Fail("cannot make or enter the directory '%s': %s", dir.c_str(), std::strerror(errno));
    return kExitFailure;
  }
  int32_t result = UnzipArchive(archive, "*.*", letters.c_str(), nullptr);
  std::printf("%s\n", ResultLine(result).c_str());
  return ExitFor(result);
}

}  // namespace

int RunZipCommand(int argc, char** argv) {
  std::string sub = argc >= 1 ? argv[0] : "";
  if (sub == "--help" || sub == "-h") {
    std::fputs(kZipUsage, stdout);
    return kExitOk;
  }
  if (sub.empty()) return ReportUsageError("zip", "list or extract is missing");
  if (sub != "list" && sub != "extract") return ReportUsageError("zip", "unknown subcommand '" + sub + "'");
  CommandLine line("zip", kZipUsage);
  std::vector<std::string> args;
  bool json = false;
  std::string letters = "qq";
  if (sub == "list") {
    line.Flag("--json", &json);
    line.Arguments("ARCHIVE", 1, 1, &args);
  } else {
    line.Arguments("ARCHIVE", 1, 1, &args);
    line.Arguments("DIR", 1, 1, &args);
    line.Arguments("OPTION LETTERS", 0, 1, [&letters](const std::string& v) {
      letters = v;
      return CheckOptionLetters(v);
    });
  }
  TargetCodePages codePages;
  DeclareCodePageOptions(line, &codePages);
  int rc = line.Parse(argc - 1, argv + 1);
  if (rc != kParsed) return rc;
  UseCodePages(codePages);
  if (sub == "list") return ListCommand(args[0].c_str(), json);
  return ExtractCommand(args[0], args[1], letters);
}
