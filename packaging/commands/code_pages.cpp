/*
 * Turns code page options into the target that later name predictions use. Option text goes
 * through TakeCodePage, and CodePagesProblem turns numbers set in process back into text so that
 * they meet the same rules. Parse the options before calling UseCodePagesFor, because the named
 * flag they set decides whether the checksum file's record is consulted.
 */
#include "commands/code_pages.h"

#include <string>

#include "reader/bootstrap_file.h"

namespace {

// The number is read first and then held to the rule, so that a number
// gets the same words here as in the project file.
std::string TakeCodePage(const std::string& v, unsigned* cp, std::string (*problem)(unsigned)) {
  unsigned taken = 0;
  for (char c : v) {
    // The limit is tested before the multiplication, so taken never passes 999999 and cannot wrap.
    if (c < '0' || c > '9' || taken >= 100000) return "'" + v + "' is not a code page patchpack knows";
    taken = taken * 10 + static_cast<unsigned>(c - '0');
  }
  std::string why = problem(taken);
  if (!why.empty()) return "'" + v + "' " + why;
  *cp = taken;
  return std::string();
}

}  // namespace

void DeclareCodePageOptions(CommandLine& line, TargetCodePages* pages) {
  line.Value("--codepage", "N",
             [pages](const std::string& v) {
               pages->named = true;
               return TakeCodePage(v, &pages->ansi, AnsiCodePageProblem);
             });
  line.Value("--oem-codepage", "N", [pages](const std::string& v) {
    pages->named = true;
    return TakeCodePage(v, &pages->oem, OemCodePageProblem);
  });
}

std::string CodePagesProblem(const TargetCodePages& pages) {
  unsigned ignored = 0;
  std::string ansi = TakeCodePage(std::to_string(pages.ansi), &ignored, AnsiCodePageProblem);
  // An OEM page of 0 means none was given, so it is not held to the rule.
  if (!ansi.empty() || pages.oem == 0) return ansi;
  return TakeCodePage(std::to_string(pages.oem), &ignored, OemCodePageProblem);
}

void UseCodePages(const TargetCodePages& pages) { SetTargetCodePages(pages.ansi, OemCodePageOf(pages)); }

void UseCodePagesFor(const std::string& path, const TargetCodePages& pages) {
  TargetCodePages recorded;
  // Either option alone sets named, and the recorded pages are then ignored as a pair.
  if (!pages.named && ReadRecordedCodePages(path, &recorded)) return UseCodePages(recorded);
  UseCodePages(pages);
}
