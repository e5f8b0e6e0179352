#include "commands/code_pages.h"

#include <string>

namespace {

std::string TakeCodePage(const std::string& v, unsigned* cp) {
  return ParseCodePage(v.c_str(), cp) ? std::string() : "'" + v + "' is not a code page patchpack knows";
}

}  // namespace

void DeclareCodePageOptions(CommandLine& line, CodePageChoice* choice) {
  line.Value("--codepage", "N", [choice](const std::string& v) { return TakeCodePage(v, &choice->ansi); });
  line.Value("--oem-codepage", "N", [choice](const std::string& v) { return TakeCodePage(v, &choice->oem); });
}

std::string UseCodePages(const CodePageChoice& choice) {
  unsigned oem = choice.oem ? choice.oem : OemPartner(choice.ansi);
  if (oem == 0)
    return "no OEM code page is known for code page " + std::to_string(choice.ansi) + "; name it with --oem-codepage";
  SetTargetCodePages(choice.ansi, oem);
  return std::string();
}
