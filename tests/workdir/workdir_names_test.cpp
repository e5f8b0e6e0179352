// Work directory names: base 26 counters and the candidate paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "environment/workdir.h"

namespace {

// The cases sit on both sides of each change of length: 25 is "p" and 26 is "10", 675 is "pp" and
// 676 is "100".
TEST(Base26, UsesDigitsThenLettersUpToP) {
  struct {
    uint32_t n;
    const char* text;
  } cases[] = {{0, "0"},    {1, "1"},     {9, "9"},        {10, "a"},
               {25, "p"},   {26, "10"},   {27, "11"},      {35, "19"},
               {36, "1a"},  {675, "pp"},  {676, "100"},    {17575, "ppp"},
               {17576, "1000"}, {4294967295u, "dnchbnl"}};
  for (const auto& c : cases) {
    // The largest 32-bit value takes seven digits ("dnchbnl"), so eight bytes hold any result with
    // its terminator.
    char out[8];
    EXPECT_EQ(FormatBase26(c.n, out), (int)strlen(c.text));
    EXPECT_STREQ(out, c.text) << c.n;
  }
}

// No separator is added behind a backslash, a slash or a colon, nor to an empty base; "d:" thus
// stays relative to the current directory of that drive.
TEST(WorkDirCandidate, AddsASeparatorOnlyWhereNeeded) {
  char out[260];
  struct {
    const char* base;
    uint32_t n;
    const char* path;
  } cases[] = {
      {"d:\\", 1, "d:\\sv1.tmp"},
      {"c:\\windows", 1, "c:\\windows\\sv1.tmp"},
      {"c:/tmp/", 10, "c:/tmp/sva.tmp"},
      {"d:", 25, "d:svp.tmp"},
      {"", 26, "sv10.tmp"},
      {"c:\\temp", 17575, "c:\\temp\\svppp.tmp"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(BuildWorkDirCandidate(c.base, c.n, out, sizeof out)) << c.base;
    EXPECT_STREQ(out, c.path);
  }
}

TEST(WorkDirCandidate, NameThatDoesNotFitIsRefused) {
  char out[260 + 8];
  std::string base(248, 'b');  // + "\svppp.tmp" = 258
  ASSERT_TRUE(BuildWorkDirCandidate(base.c_str(), 17575, out, 260));
  EXPECT_EQ(strlen(out), 258u);
  base += "bb";  // 250: sv10.tmp fits (259), sv100.tmp does not
  // 250 + 1 + 8 characters and the terminator fill the 260 bytes exactly.
  ASSERT_TRUE(BuildWorkDirCandidate(base.c_str(), 26, out, 260));
  EXPECT_EQ(strlen(out), 259u);
  memset(out, '#', sizeof out);
  // 676 is "100", one digit more than "10", so path and terminator would need 261 bytes.
  EXPECT_FALSE(BuildWorkDirCandidate(base.c_str(), 676, out, 260));
  EXPECT_STREQ(out, "");
  // The fill survives right behind the terminator, so a refusal leaves no start of a path there.
  EXPECT_EQ(out[1], '#');
}

// A tab ends the trimming, so the blank behind it in "\t d:\\x" stays too.
TEST(TrimLeadingBlanks, RemovesSpacesOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"  d:\\work", "d:\\work"}, {"d:\\work", "d:\\work"}, {" ", ""}, {"", ""},
               {"\t d:\\x", "\t d:\\x"},   {" a b ", "a b "}};
  for (const auto& c : cases) {
    // The trimming works in place, so each literal is first copied into a writable buffer.
    char text[32];
    strcpy(text, c.in);
    TrimLeadingBlanks(text);
    EXPECT_STREQ(text, c.out) << "[" << c.in << "]";
  }
}

// Only the run of spaces at the very end goes: "d:\\a \\b " keeps its inner one, and a text of
// nothing but a space becomes empty.
TEST(TrimTrailingBlanks, RemovesSpacesOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"d:\\temp  ", "d:\\temp"}, {"d:\\temp", "d:\\temp"}, {" ", ""}, {"", ""},
               {"d:\\a b\t", "d:\\a b\t"}, {" a b ", " a b"}, {"d:\\a \\b ", "d:\\a \\b"}};
  for (const auto& c : cases) {
    char text[32];
    strcpy(text, c.in);
    TrimTrailingBlanks(text);
    EXPECT_STREQ(text, c.out) << "[" << c.in << "]";
  }
}

}  // namespace
