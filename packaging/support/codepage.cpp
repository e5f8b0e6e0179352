// The proofs of the code page conversions and the table of OEM partners.
#include "support/codepage.h"

#include <cstdint>
#include <vector>

#include "payload/zip/platform.h"
#include "payload/zip/utf8.h"

namespace {

struct Partner {
  unsigned ansi;
  unsigned oem;
};

// The OEM code page of the locales that use each ANSI code page (for 1252,
// that of the Western European locales; US English keeps 437).
const Partner kPartners[] = {
    {874, 874},   {932, 932},   {936, 936},   {949, 949},   {950, 950},
    {1250, 852},  {1251, 866},  {1252, 850},  {1253, 737},  {1254, 857},
    {1255, 862},  {1256, 720},  {1257, 775},  {1258, 1258},
};

unsigned gTargetAnsi = kDefaultCodePage;

const char kNotKnown[] = "is not a code page patchpack knows";

}  // namespace

std::string AnsiCodePageProblem(unsigned cp) {
  // An OEM page given as the ANSI one would predict for no machine at all.
  if (OemPartner(cp) == 0) return "is no ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)";
  return KnownCodePage(cp) ? "" : kNotKnown;
}

std::string OemCodePageProblem(unsigned cp) { return KnownCodePage(cp) ? "" : kNotKnown; }

unsigned OemCodePageOf(const TargetCodePages& pages) { return pages.oem ? pages.oem : OemPartner(pages.ansi); }

void SetTargetCodePages(unsigned ansi, unsigned oem) {
  gTargetAnsi = ansi;
  ZipSetCodePages(ansi, oem);
}

unsigned TargetCodePage() { return gTargetAnsi; }

// The bytes as Windows makes a file name of them: a character that does
// not decode (a lead byte with a byte after it that is no trail in 932)
// becomes the code page's default character (U+30FB in 932, else '?').
std::string LenientUtf8(unsigned cp, const std::string& bytes) {
  std::u16string all;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = i + 1 < bytes.size() && ZipLeadByte(static_cast<unsigned char>(bytes[i])) ? 2 : 1;
    std::u16string piece;
    if (!WideFromCodePage(cp, bytes.substr(i, n), &piece) || piece.empty()) piece = cp == 932 ? u"\u30fb" : u"?";
    all += piece;
    i += n;
  }
  std::string utf8;
  return WideToUtf8(all, &utf8) ? utf8 : bytes;
}

std::string ShownName(const std::string& bytes) {
  std::string name;
  if (HostNameFromCodePage(gTargetAnsi, bytes, &name)) return name;
  std::string utf8 = LenientUtf8(gTargetAnsi, bytes);
  unsigned host = HostNamesCodePage();
  return host == 0 || !ToCodePage(host, utf8, &name) ? utf8 : name;
}

bool ParseCodePage(const char* text, unsigned* cp) {
  unsigned long v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9' && v < 100000; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
  if (p == text || *p || !KnownCodePage(static_cast<unsigned>(v))) return false;
  *cp = static_cast<unsigned>(v);
  return true;
}

std::string ShownStoredName(const std::string& bytes) {
  std::u16string wide;
  unsigned host = HostNamesCodePage();
  std::string name;
  if (host == 0 || !Utf8ToWide(bytes, &wide) || !ToCodePage(host, bytes, &name)) return bytes;
  return name;
}

unsigned OemPartner(unsigned ansi) {
  for (const Partner& p : kPartners) {
    if (p.ansi == ansi) return p.oem;
  }
  return 0;
}

bool Utf8ToWide(const std::string& utf8, std::u16string* wide) {
  wide->clear();
  // Never more UTF-16 units than UTF-8 bytes.
  std::vector<uint16_t> units(utf8.size() + 1);
  int n = Utf8ToUtf16(utf8.data(), static_cast<int>(utf8.size()), units.data(),
                      static_cast<int>(units.size()));
  if (n < 0) return false;
  wide->assign(units.begin(), units.begin() + n);
  return true;
}

bool WideToUtf8(const std::u16string& wide, std::string* utf8) {
  std::vector<uint16_t> units(wide.begin(), wide.end());
  // Never more than three bytes for one unit.
  std::vector<char> out(wide.size() * 3 + 1);
  int n = Utf16ToUtf8(units.data(), static_cast<int>(units.size()), out.data(), static_cast<int>(out.size()));
  if (n < 0) return false;
  utf8->assign(out.data(), static_cast<size_t>(n));
  return true;
}

bool ToCodePage(unsigned cp, const std::string& utf8, std::string* bytes) {
  bytes->clear();
  std::u16string wide, back;
  std::string out;
  if (!Utf8ToWide(utf8, &wide) || !WideToCodePage(cp, wide, &out)) return false;
  // A one-way mapping (glibc's CP932 writes U+00A5 as 0x5C) reads back as
  // another character: refused.
  if (!WideFromCodePage(cp, out, &back) || back != wide) return false;
  *bytes = out;
  return true;
}

bool FromCodePage(unsigned cp, const std::string& bytes, std::string* utf8) {
  utf8->clear();
  std::u16string wide;
  std::string back, out;
  if (!WideFromCodePage(cp, bytes, &wide) || !WideToCodePage(cp, wide, &back)) return false;
  // Two byte pairs for one character (932's NEC and IBM rows): the name
  // would be written back as other bytes.
  if (back != bytes || !WideToUtf8(wide, &out)) return false;
  *utf8 = out;
  return true;
}

bool HostNameToUtf8(const std::string& name, std::string* utf8) {
  unsigned host = HostNamesCodePage();
  if (host != 0) return FromCodePage(host, name, utf8);
  std::u16string wide;
  if (!Utf8ToWide(name, &wide)) return false;
  *utf8 = name;
  return true;
}

bool HostNameToCodePage(unsigned cp, const std::string& name, std::string* bytes) {
  bytes->clear();
  std::string utf8;
  return HostNameToUtf8(name, &utf8) && ToCodePage(cp, utf8, bytes);
}

bool HostNameFromCodePage(unsigned cp, const std::string& bytes, std::string* name) {
  name->clear();
  std::string utf8;
  if (!FromCodePage(cp, bytes, &utf8)) return false;
  unsigned host = HostNamesCodePage();
  if (host == 0) {
    *name = utf8;
    return true;
  }
  return ToCodePage(host, utf8, name);
}
