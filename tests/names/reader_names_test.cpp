// The names the reader writes: how a stored name is read (UTF-8 by flag bit
// 11 or the Unicode path field, the OEM code page of DOS-family hosts, the
// bytes as they are) and written in the ANSI code page, and how the rules
// of the mapping keep a double-byte character whole. The same table runs on
// the host (iconv) and under Wine (the system's conversions).
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "payload/zip/names.h"
#include "payload/zip/platform.h"

namespace {

enum Encoding {
  kAsStored,     // flags 0, the host given in the row
  kBit11,        // flag bit 11: the stored name is UTF-8
  kFieldRight,   // a Unicode path field with the stored name's CRC
  kFieldWrong,   // the same field with a CRC that is not the name's
  kFieldV2,      // the field with a version the reader does not know
};

// The extra field of a record: a Unicode path field for name with the
// given CRC, after a field of another kind.
std::string UnicodePathExtra(const std::string& utf8, uint32_t crc, int version) {
  std::string e = std::string("UT\x05\x00\x01\x00\x00\x00\x00", 9);
  size_t size = 5 + utf8.size();
  e += '\x75';
  e += '\x70';
  e += static_cast<char>(size & 0xFF);
  e += static_cast<char>(size >> 8);
  e += static_cast<char>(version);
  for (int i = 0; i < 4; ++i) e += static_cast<char>(crc >> (8 * i));
  return e + utf8;
}

struct Case {
  unsigned ansi, oem;
  const char* stored;   // the name field
  unsigned host;        // of "version made by"
  Encoding encoding;
  const char* field;    // the Unicode path field's UTF-8 name, for the field rows
  const char* written;  // the name in the ANSI code page, or nullptr: refused
  const char* what;
};

const Case kCases[] = {
    {1252, 850, "readme.txt", 0, kAsStored, nullptr, "readme.txt", "ASCII from DOS"},
    {932, 932, "readme.txt", 3, kBit11, nullptr, "readme.txt", "ASCII with bit 11"},
    {1252, 850, "\xc3\x9c" "bersicht.txt", 3, kBit11, nullptr, "\xdc" "bersicht.txt", "Latin-1 letter, 1252"},
    {1250, 852, "\xc3\x9c" "bersicht.txt", 3, kBit11, nullptr, "\xdc" "bersicht.txt", "Latin-1 letter, 1250"},
    {932, 932, "\xc3\x9c" "bersicht.txt", 3, kBit11, nullptr, nullptr, "Latin-1 letter, 932 cannot hold it"},
    {1252, 850, "Gr\xc3\xb6\xc3\x9f" "e.xml", 3, kBit11, nullptr, "Gr\xf6\xdf" "e.xml", "o umlaut and sharp s"},
    {1250, 852, "\xc5\x81\xc3\xb3" "d\xc5\xba.txt", 3, kBit11, nullptr, "\xa3\xf3" "d\x9f.txt", "Central European, 1250"},
    {1252, 850, "\xc5\x81\xc3\xb3" "d\xc5\xba.txt", 3, kBit11, nullptr, nullptr, "Central European, 1252"},
    {1251, 866, "\xd0\x9f\xd1\x80\xd0\xb8", 3, kBit11, nullptr, "\xcf\xf0\xe8", "Cyrillic, 1251"},
    {1252, 850, "\xd0\x9f\xd1\x80\xd0\xb8", 3, kBit11, nullptr, nullptr, "Cyrillic, 1252"},
    {932, 932, "\xe3\x81\xaf\xe3\x81\x98\xe3\x82\x81\xe3\x81\xab.txt", 3, kBit11, nullptr,
     "\x82\xcd\x82\xb6\x82\xdf\x82\xc9.txt", "Japanese, 932"},
    {1252, 850, "\xe3\x81\xaf.txt", 3, kBit11, nullptr, nullptr, "Japanese, 1252"},
    {932, 932, "\xe3\x82\xbd.txt", 3, kBit11, nullptr, "\x83\x5c.txt", "katakana so, trail byte 0x5C"},
    {1252, 850, "a\xef\xbc\x8f" "b.txt", 3, kBit11, nullptr, nullptr, "full-width solidus never becomes '/'"},
    {932, 932, "a\xef\xbc\x8f" "b.txt", 3, kBit11, nullptr, "a\x81\x5e" "b.txt", "full-width solidus of 932"},
    {1252, 850, "\xef\xbf\xa5.txt", 3, kBit11, nullptr, nullptr, "full-width yen, 1252"},
    {932, 932, "\xef\xbf\xa5.txt", 3, kBit11, nullptr, "\x81\x8f.txt", "full-width yen, 932"},
    {1252, 850, "\xc2\xa5.txt", 3, kBit11, nullptr, "\xa5.txt", "yen sign, 1252"},
    {932, 932, "\xc2\xa5.txt", 3, kBit11, nullptr, nullptr, "yen sign never becomes '\\' in 932"},
    {1252, 850, "\xc3(.txt", 3, kBit11, nullptr, nullptr, "invalid UTF-8"},
    {1252, 850, "\xc0\xaf.txt", 3, kBit11, nullptr, nullptr, "overlong '/'"},
    {1252, 850, "\xed\xa0\x80.txt", 3, kBit11, nullptr, nullptr, "an encoded surrogate"},
    // The OEM code page of DOS-family hosts; other hosts' bytes as they are.
    {1252, 850, "\x9a" "bersicht.txt", 0, kAsStored, nullptr, "\xdc" "bersicht.txt", "850 from MS-DOS"},
    {1252, 850, "\x9a" "bersicht.txt", 11, kAsStored, nullptr, "\xdc" "bersicht.txt", "850 from NTFS"},
    {1252, 850, "\x9a" "bersicht.txt", 3, kAsStored, nullptr, "\x9a" "bersicht.txt", "Unix: bytes as they are"},
    {1250, 852, "\xac.txt", 14, kAsStored, nullptr, "\xc8.txt", "852 from VFAT"},
    {932, 932, "\x83\x5c.txt", 0, kAsStored, nullptr, "\x83\x5c.txt", "932 from MS-DOS"},
    {932, 932, "\x83.txt", 0, kAsStored, nullptr, nullptr, "932 lead byte without its trail"},
    {1252, 850, "\xd5.txt", 6, kAsStored, nullptr, nullptr, "850 from HPFS: its dotless i has no place in 1252"},
    // The Unicode path field wins when it is right.
    {1252, 850, "\x9a" "bersicht.txt", 0, kFieldRight, "\xc3\x9c" "bersicht.txt", "\xdc" "bersicht.txt",
     "field over a CP437 name"},
    {1252, 850, "?bersicht.txt", 3, kFieldRight, "\xc3\x9c" "bersicht.txt", "\xdc" "bersicht.txt", "field right"},
    {1252, 850, "?bersicht.txt", 3, kFieldWrong, "\xc3\x9c" "bersicht.txt", "?bersicht.txt", "field with a wrong CRC"},
    {1252, 850, "?bersicht.txt", 3, kFieldV2, "\xc3\x9c" "bersicht.txt", "?bersicht.txt", "field of version 2"},
    {932, 932, "?.txt", 3, kFieldRight, "\xe3\x82\xbd.txt", "\x83\x5c.txt", "field in 932"},
    {1252, 850, "x.txt", 3, kFieldRight, "\xe3\x82\xbd.txt", nullptr, "field that 1252 cannot hold"},
    {1252, 850, "x.txt", 3, kFieldRight, "\xc0\xaf", nullptr, "field that is overlong"},
};

class ZipNameConversion : public ::testing::Test {
 protected:
  void TearDown() override { ZipSetCodePages(1252, 850); }
};

TEST_F(ZipNameConversion, EachEncodingAndCodePageGivesTheMeantNameOrARefusal) {
  for (const Case& c : kCases) {
    ZipSetCodePages(c.ansi, c.oem);
    std::string extra;
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const unsigned char*>(c.stored),
                                               static_cast<unsigned>(strlen(c.stored))));
    if (c.encoding == kFieldRight) extra = UnicodePathExtra(c.field, crc, 1);
    if (c.encoding == kFieldWrong) extra = UnicodePathExtra(c.field, crc ^ 1, 1);
    if (c.encoding == kFieldV2) extra = UnicodePathExtra(c.field, crc, 2);
    StoredName s = {c.stored, static_cast<int>(strlen(c.stored)), true, c.encoding == kBit11 ? 0x800u : 0u, c.host,
                    reinterpret_cast<const unsigned char*>(extra.data()), static_cast<int>(extra.size())};
    char out[260] = "stale";
    bool ok = ConvertEntryName(s, out, sizeof out);
    if (c.written == nullptr) {
      EXPECT_FALSE(ok) << c.what << ": " << out;
      EXPECT_STREQ(out, "") << c.what;
    } else {
      EXPECT_TRUE(ok) << c.what;
      EXPECT_STREQ(out, c.written) << c.what;
    }
  }
}

TEST_F(ZipNameConversion, AFieldIsNotTrustedForANameTheReaderCut) {
  std::string extra = UnicodePathExtra("\xc3\x9c.txt", 0, 1);
  StoredName s = {"?.txt", 400, false, 0, 3, reinterpret_cast<const unsigned char*>(extra.data()),
                  static_cast<int>(extra.size())};
  char out[260];
  ASSERT_TRUE(ConvertEntryName(s, out, sizeof out));
  EXPECT_STREQ(out, "?.txt");
}

TEST_F(ZipNameConversion, ANameThatDoesNotFitIsRefused) {
  std::string utf8;
  for (int i = 0; i < 200; ++i) utf8 += "\xc3\x9c";
  StoredName s = {utf8.c_str(), static_cast<int>(utf8.size()), true, 0x800, 3, nullptr, 0};
  char out[260];
  ZipSetCodePages(1252, 850);
  ASSERT_TRUE(ConvertEntryName(s, out, sizeof out));
  EXPECT_EQ(strlen(out), 200u);
  EXPECT_FALSE(ConvertEntryName(s, out, 100));
}

// The mapping's rules in a double-byte code page: a lead byte and the byte
// after it are one character, whatever that byte is.
TEST_F(ZipNameConversion, DoubleByteCharactersStayWholeThroughTheMapping) {
  struct Row {
    unsigned ansi;
    const char* stored;
    const char* out;
  } rows[] = {
      {932, "\x83\x5c.txt", "\x83\x5c.txt"},              // 0x5C is no separator
      {932, "dir\\\x95\x5c/f", "dir/\x95\x5c/f"},          // but a real one still is
      {932, "\x83\x5bx].txt", "\x83\x5bx].txt"},           // 0x5B opens no "[...]"
      {932, "ab\x83", "ab\x83"},                           // a lead byte at the end
      {932, "\x83\x3a.txt", "\x83\x3a.txt"},               // nor is 0x3A after a lead ':' to '_'
      {1252, "\x83\x5c.txt", "\x83/.txt"},                 // one byte each in 1252
      {1252, "\x83[x].txt", "\x83.txt"},
      {1252, "end\xff.txt", "end\xff.txt"},                // 0xFF survives
  };
  for (const Row& r : rows) {
    ZipSetCodePages(r.ansi, r.ansi == 932 ? 932 : 850);
    char out[260];
    int m = MapEntryName(r.stored, false, out, sizeof out);
    EXPECT_GE(m, 0) << r.stored;
    EXPECT_STREQ(out, r.out) << r.ansi << " " << r.stored;
  }
  ZipSetCodePages(932, 932);
  char name[] = "\x83\x41" "AB.TXT";  // 0x8341 is a katakana: its 'A' stays
  FoldEntryName(name);
  EXPECT_STREQ(name, "\x83\x41" "ab.txt");
  ZipSetCodePages(1252, 850);
  char latin[] = "\x83\x41" "AB.TXT";
  FoldEntryName(latin);
  EXPECT_STREQ(latin, "\x83\x61" "ab.txt");
}

// '?' stands for one character: in 932 and 936 a lead byte with its second
// byte, in 1252 a single byte; '*' never stops inside a character.
TEST(ZipNames, AQuestionMarkMatchesAWholeDoubleByteCharacter) {
  struct Row {
    unsigned ansi;
    const char* pattern;
    const char* name;
    bool match;
  } rows[] = {
      {932, "?.txt", "\x83\x5c.txt", true},      // one katakana
      {936, "?.txt", "\xb1\xed.txt", true},      // one hanzi
      {1252, "?.txt", "\x83\x5c.txt", false},    // two characters in 1252
      {1252, "??.txt", "\x83\x5c.txt", true},
      {932, "??.txt", "\x83\x5c.txt", false},
      {932, "?\x5c*", "\x83\x5c\x5cx", true},     // the 0x5C after the character, not inside it
      {932, "*\x5cx", "\x83\x5cx", false},        // '*' cannot end between lead and second byte
      {1252, "*\x5cx", "\x83\x5cx", true},
  };
  for (const Row& r : rows) {
    ZipSetCodePages(r.ansi, r.ansi == 1252 ? 850 : r.ansi);
    EXPECT_EQ(MatchEntryPattern(r.pattern, r.name, false), r.match) << r.ansi << " " << r.pattern;
  }
  ZipSetCodePages(1252, 850);
}

}  // namespace
