// The proofs of the code page conversions and the table of OEM partners.
#include "support/codepage.h"

#include <cstdint>
#include <vector>

#include "environment/utf8.h"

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

}  // namespace

unsigned OemPartner(unsigned ansi) {
  for (const Partner& p : kPartners) {
    if (p.ansi == ansi) return p.oem;
  }
  return 0;
}

bool DoubleByteCodePage(unsigned cp) {
  return cp == 932 || cp == 936 || cp == 949 || cp == 950;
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
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xDC00 && c < 0xE000) return false;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 63));
      out += static_cast<char>(0x80 | (c >> 6 & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  *utf8 = out;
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
