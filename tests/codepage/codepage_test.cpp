// One table for both builds of patchpack: iconv on the host and the
// system's conversions under Wine must give the same bytes and the same
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "support/codepage.h"

namespace {

// Gives two lowercase digits a byte, high half first, so 0xC3 becomes "c3". The results are
// compared as text with the tables, which must therefore be in lowercase too. The loop variable is
// unsigned because a negative char, shifted right, would index before the start of kDigits.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Takes the digits in pairs: "c39c" gives the two bytes C3 9C. An odd last digit is dropped
// without an error, and a pair that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) {
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  }
  return out;
}

// One row for either table. The side that serves as input must not be null, since Unhex reads it
// at once; a null on the expected side means that the conversion must be refused.
struct Case {
  unsigned cp;
  const char* utf8Hex;  // the name as UTF-8, in hexadecimal
  const char* bytesHex;  // its bytes in cp, or nullptr when it is refused
  const char* what;
};

// UTF-8 to the code page, then the bytes back.
const Case kToCodePage[] = {
    {1252, "5573657273", "5573657273", "ASCII stays"},
    {1252, "c39c6265727369636874", "dc6265727369636874", "Latin-1 letter"},
    {1252, "4772c3b6c39f65", "4772f6df65", "o umlaut and sharp s"},
    {1252, "e282ac", "80", "euro sign at 0x80"},
    {1252, "c3bf", "ff", "y diaeresis at 0xFF"},
    {1252, "c281", "81", "an unassigned byte as Windows maps it"},
    {1252, "c48c", nullptr, "C caron is not in 1252"},
    {1252, "efbc8f", nullptr, "full-width solidus never becomes '/'"},
    {1252, "efbfa5", nullptr, "full-width yen never becomes a best fit"},
    {1252, "c328", nullptr, "invalid UTF-8"},
    {1252, "c0af", nullptr, "overlong '/'"},
    {1252, "e080af", nullptr, "three-byte overlong '/'"},
    {1252, "eda080", nullptr, "an encoded surrogate"},
    {1252, "f4908080", nullptr, "above U+10FFFF"},
    {1252, "c3", nullptr, "a cut sequence"},
    {1250, "c48c", "c8", "C caron in 1250"},
    {1250, "c581c3b364c5ba", "a3f3649f", "Lodz in 1250"},
    {1250, "c39c", "dc", "U umlaut in 1250 too"},
    {1250, "c3bf", nullptr, "y diaeresis is not in 1250"},
    {1251, "d09fd180d0b8d0b2d0b5d182", "cff0e8e2e5f2", "Cyrillic in 1251"},
    {1251, "c39c", nullptr, "U umlaut is not in 1251"},
    {932, "e381afe38198e38281e381ab2e747874", "82cd82b682df82c92e747874", "hiragana in 932"},
    {932, "e382bd", "835c", "katakana so: trail byte 0x5C"},
    {932, "e8a1a8", "955c", "the kanji for table: trail byte 0x5C"},
    {932, "efbc8f", "815e", "full-width solidus is a character of 932"},
    {932, "efbfa5", "818f", "full-width yen is a character of 932"},
    {932, "c2a5", nullptr, "yen sign: glibc's one-way 0x5C is refused"},
    {932, "e280be", nullptr, "overline: glibc's one-way 0x7E is refused"},
    {932, "e28094", nullptr, "em dash: glibc's one-way 0x815C is refused"},
    {932, "e28095", "815c", "horizontal bar is 0x815C"},
    {932, "e3809c", nullptr, "wave dash: glibc's one-way 0x8160 is refused"},
    {932, "efbd9e", "8160", "full-width tilde is 0x8160"},
    {932, "e28892", nullptr, "minus sign: glibc's one-way 0x817C is refused"},
    {932, "c2a2", nullptr, "cent sign: glibc's one-way 0x8191 is refused"},
    {932, "efbdb1", "b1", "half-width katakana a"},
    {932, "c39c", nullptr, "U umlaut is not in 932"},
    {936, "e4b8ade69687", "d6d0cec4", "Chinese in 936"},
    {850, "c39c", "9a", "U umlaut in 850"},
    {852, "c48c", "ac", "C caron in 852"},
    {866, "d09f", "8f", "Cyrillic Pe in 866"},
};

TEST(CodePage, NamesToCodePageAndBack) {
  for (const Case& c : kToCodePage) {
    // Filled beforehand, so that a refusal which leaves the old contents in place is caught by the
    // check for an empty string.
    std::string bytes = "stale";
    bool ok = ToCodePage(c.cp, Unhex(c.utf8Hex), &bytes);
    if (c.bytesHex == nullptr) {
      EXPECT_FALSE(ok) << c.what << ": " << Hex(bytes);
      EXPECT_TRUE(bytes.empty()) << c.what;
      // A refused name has no bytes to convert back.
      continue;
    }
    // ASSERT ends the whole test at this row, so the rows after it do not run; a mere difference
    // in the bytes lets the loop go on.
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(Hex(bytes), c.bytesHex) << c.what;
    std::string utf8;
    // The way back catches one-way mappings: a character replaced by a similar one would give
    // bytes, but not the UTF-8 it came from.
    ASSERT_TRUE(FromCodePage(c.cp, bytes, &utf8)) << c.what;
    EXPECT_EQ(Hex(utf8), c.utf8Hex) << c.what;
  }
}

// Bytes of a code page to UTF-8 (names stored by a DOS host in its OEM page).
const Case kFromCodePage[] = {
    {850, "c39c62", "9a62", "U umlaut of 850"},
    {437, "c39c62", "9a62", "U umlaut of 437"},
    {852, "c48c", "ac", "C caron of 852"},
    {932, "e7ba8a", "fa5c", "an IBM row kanji"},
    {932, nullptr, "ed40", "the NEC row copy of it is written back as FA5C"},
    {932, nullptr, "81", "a lead byte without its trail"},
    {932, nullptr, "8120", "a lead byte with a trail that is none"},
    {932, "c280", "80", "0x80 as Windows maps it"},
    {1252, "c281", "81", "an unassigned byte of 1252"},
    {1252, "c3bf", "ff", "0xFF of 1252"},
    {936, "e282ac", "80", "euro sign of 936"},
};

TEST(CodePage, BytesFromCodePageAndBack) {
  for (const Case& c : kFromCodePage) {
    std::string utf8 = "stale";
    bool ok = FromCodePage(c.cp, Unhex(c.bytesHex), &utf8);
    // Bytes are refused not only when they are malformed, like a lone 81, but also when they would
    // not come back the same: ED40 stands for the character that is written as FA5C.
    if (c.utf8Hex == nullptr) {
      EXPECT_FALSE(ok) << c.what << ": " << Hex(utf8);
      EXPECT_TRUE(utf8.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(ok) << c.what;
    EXPECT_EQ(Hex(utf8), c.utf8Hex) << c.what;
  }
}

// Windows maps 932's single bytes 0xA0, 0xFD, 0xFE and 0xFF to U+F8F0 to
// U+F8F3 and back; Wine 8's table has no character for them, so only the
// host's table is held to Windows here.
#ifndef _WIN32
TEST(CodePage, PrivateUseBytesOf932AsWindowsMapsThem) {
  // The right-hand column is the UTF-8 of the private-use characters: EF A3 B0 carries the bits F,
  // 23 and 30, which join to U+F8F0.
  const char* kRows[][2] = {{"a0", "efa3b0"}, {"fd", "efa3b1"}, {"fe", "efa3b2"}, {"ff", "efa3b3"}};
  for (const auto& row : kRows) {
    std::string utf8, bytes;
    ASSERT_TRUE(FromCodePage(932, Unhex(row[0]), &utf8)) << row[0];
    EXPECT_EQ(Hex(utf8), row[1]);
    ASSERT_TRUE(ToCodePage(932, utf8, &bytes)) << row[0];
    EXPECT_EQ(Hex(bytes), row[0]);
  }
}
#endif

// An empty name is a success. A refusal empties the string as well, so only the return value tells
// the two apart.
TEST(CodePage, EmptyNameIsEmptyInEveryPage) {
  std::string out = "stale";
  EXPECT_TRUE(ToCodePage(1252, "", &out));
  EXPECT_EQ(out, "");
  // Set again because the first call has emptied it.
  out = "stale";
  EXPECT_TRUE(FromCodePage(932, "", &out));
  EXPECT_EQ(out, "");
}

TEST(CodePage, UnknownCodePageIsRefused) {
  std::string out;
  EXPECT_FALSE(KnownCodePage(12345));
  // Even a plain ASCII letter is refused when the page is unknown.
  EXPECT_FALSE(ToCodePage(12345, "a", &out));
  EXPECT_FALSE(FromCodePage(12345, "a", &out));
  // Holds every page that the two tables use, and 949 and 950 besides.
  for (unsigned cp : {437u, 850u, 852u, 866u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u}) {
    EXPECT_TRUE(KnownCodePage(cp)) << cp;
  }
}

TEST(CodePage, OemPartners) {
  // The East Asian pages are their own partners, and 65001, which is UTF-8, has none and gives 0.
  const unsigned kPairs[][2] = {{1252, 850}, {1250, 852}, {1251, 866}, {932, 932}, {936, 936},
                                {949, 949},  {950, 950},  {1253, 737}, {65001, 0}};
  for (const auto& p : kPairs) EXPECT_EQ(OemPartner(p[0]), p[1]) << p[0];
}

TEST(CodePage, Utf16RoundTripKeepsCharactersAboveTheBasicPlane) {
  std::u16string wide;
  // U+1F600 and an x. Less 0x10000 it leaves 0xF600, whose upper ten bits, 0x3D, give D83D and
  // whose lower ten, 0x200, give DE00; with the x that makes three units. The x also ends the
  // escape before it, where a letter from a to f would be read as part of it.
  ASSERT_TRUE(Utf8ToWide("\xf0\x9f\x98\x80x", &wide));
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  std::string back;
  ASSERT_TRUE(WideToUtf8(wide, &back));
  EXPECT_EQ(back, "\xf0\x9f\x98\x80x");
  // Half of a surrogate pair alone is no character and has no UTF-8 form.
  EXPECT_FALSE(WideToUtf8(std::u16string(1, u'\xD800'), &back));
  // A five-byte sequence, which would stand for 0x200000, beyond the last character U+10FFFF.
  EXPECT_FALSE(Utf8ToWide("\xf8\x88\x80\x80\x80", &wide));
}

}  // namespace
