// The shared text routines: wildcard matching, line reading, separators,
// INI look-up, key tests and the bounded copy, append and path join.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "environment/text.h"

namespace {

struct WildcardCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// After a mismatch behind a star, the search goes on at the character that failed and never
// returns to an earlier one. For *aab on aaab, the first two a's match, the third fails against b,
// and the search resumes at that third a, where only ab is left: no match, though a backtracking
// matcher would find one. Callers must not expect full wildcard behaviour from such patterns. A
// backslash before an ordinary character, as in a\b, stands for itself.
const WildcardCase kWildcardCases[] = {
    // Runtime library names.
    {"kor?.dll", "kor3.dll", true},
    {"kor?.dll", "kor.dll", false},
    {"kor?.dll", "kor36.dll", false},
    {"kor?.dll", "KOR3.DLL", false},
    {"stlport*.dll", "stlport.dll", true},
    {"stlport*.dll", "stlport_vc6.dll", true},
    {"stlport*.dll", "stlport_vc6.dll.bak", false},
    // Lone star, question mark, empty pattern.
    {"*", "", true},
    {"*", "anything at all", true},
    {"**", "", true},
    {"?", "", false},
    {"?", "a", true},
    {"?", "ab", false},
    {"", "", true},
    {"", "a", false},
    {"abc", "abc", true},
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    // Escapes.
    {"\\*", "*", true},
    {"\\*", "x", false},
    {"\\?", "?", true},
    {"\\?", "x", false},
    {"a\\b", "a\\b", true},
    {"a\\b", "ab", false},
    {"a\\b", "a/b", false},
    // One forward pass, resuming at the failing character.
    {"*ab", "aab", true},
    {"*ab", "abab", true},
    {"*xy", "xxy", true},
    {"*aab", "aaab", false},
    {"*aba", "ababa", false},
    {"*a?c", "xaabc", false},
    {"*a?c", "xabc", true},
    // Right after a star the backslash is an ordinary character.
    {"*\\*", "x\\y", true},
    {"*\\*", "x*", false},
    {"*?", "a", true},
    {"*?", "abc", true},
    {"*?", "", false},
    {"*.*", "a.b", true},
    {"*.*", "abc", false},
    {"a*", "a", true},
    {"a*b", "ab", true},
    {"a*b", "axxb", true},
    {"a*b", "axxbc", false},
};

TEST(MatchWildcard, FollowsTheTableOfPatterns) {
  for (const WildcardCase& c : kWildcardCases)
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

// A scratch file in the current directory, removed at the end.
class ScratchFile {
 public:
  // Binary mode keeps the bytes as given; text mode on Windows would write each LF as CR LF and
  // spoil the line-end cases. The file is closed here, so its contents are complete before a test
  // opens it. A failed open is reported with EXPECT because the ASSERT macros return from the
  // function and cannot be used in a constructor.
  ScratchFile(const char* name, const std::string& bytes) : name_(name) {
    FILE* f = fopen(name, "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
  // Any stream a test opened on the file must be closed before this runs, since Windows does not
  // remove a file that is open in the usual way.
  ~ScratchFile() { remove(name_.c_str()); }
  const char* name() const { return name_.c_str(); }

 private:
  std::string name_;
};

// Reads until the stream's end-of-file flag is set. The flag is still clear on a freshly opened
// empty file, so that file gives one empty line.
std::vector<std::string> ReadAllLines(const char* path, const char* mode, int size) {
  std::vector<std::string> lines;
  FILE* f = fopen(path, mode);
  EXPECT_NE(f, nullptr);
  if (!f) return lines;
  // The eight bytes behind the stated size hold '#', so a write past the end is noticed without
  // leaving the vector.
  std::vector<char> buffer(size + 8, '#');
  // The guard ends the loop should ReadLine stop making progress, so that a test fails instead of
  // hanging.
  for (int guard = 0; guard < 1000 && !feof(f); ++guard) {
    int n = ReadLine(f, buffer.data(), size);
    EXPECT_EQ(n, (int)strlen(buffer.data()));
    EXPECT_LT(n, size);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    lines.push_back(buffer.data());
  }
  fclose(f);
  return lines;
}

// A line end takes one further CR or LF with it, whichever the two are. Two LFs therefore separate
// a and b with no empty line between them, and the third one ends an empty line. Looking at the
// next character also meets the end of the file, which is why a closing LF adds no empty line
// after b.
TEST(ReadLine, EachPairOfLineEndCharactersCountsAsOneLineEnd) {
  struct {
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\r\rb", {"a", "b"}},
      {"a\n\nb", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      // A third line-end character makes an empty line.
      {"a\n\n\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    ScratchFile file("readline_ends.txt", c.bytes);
    EXPECT_EQ(ReadAllLines(file.name(), "rb", 260), c.lines) << "bytes: " << testing::PrintToString(c.bytes);
  }
}

#ifdef _WIN32
// In text mode the Windows runtime turns each CR LF into a single LF before ReadLine sees it. The
// file arrives as a, LF, LF, b, and the two LFs count as one line end. The same bytes read in
// binary mode give the empty line.
TEST(ReadLine, TextModeSwallowsTheEmptyLineBehindCrLf) {
  ScratchFile file("readline_text.txt", "a\r\n\r\nb");
  EXPECT_EQ(ReadAllLines(file.name(), "r", 260), (std::vector<std::string>{"a", "b"}));
}
#endif

TEST(ReadLine, SkipsByte255) {
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // The second 255 stands between two LFs, so they do not pair up, and skipping it leaves an empty
  // line.
  ScratchFile file("readline_ff.txt", std::string("a\xff" "b\n\xff\nc", 7));
  EXPECT_EQ(ReadAllLines(file.name(), "rb", 260), (std::vector<std::string>{"ab", "", "c"}));
}

TEST(ReadLine, LongLineComesBackInPiecesThatFitTheBuffer) {
  // A buffer of 260 holds 259 characters, so the 300 come back as 259 and 41. The B sits at index
  // 259, the first character of the second piece, where a lost or repeated character would show.
  std::string longLine(300, 'q');
  longLine[0] = 'A';
  longLine[259] = 'B';
  ScratchFile file("readline_long.txt", longLine + "\nnext");
  std::vector<std::string> lines = ReadAllLines(file.name(), "rb", 260);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], longLine.substr(0, 259));
  EXPECT_EQ(lines[1], longLine.substr(259));
  EXPECT_EQ(lines[1].size(), 41u);
  EXPECT_EQ(lines[2], "next");
}

TEST(ReadLine, TinyBuffersAndMissingStreamGiveEmptyText) {
  ScratchFile file("readline_tiny.txt", "abc\n");
  FILE* f = fopen(file.name(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(ReadLine(f, buffer, 2), 1);
  EXPECT_STREQ(buffer, "a");
  // A buffer of one byte has room for the terminator only, so nothing is read and the stream does
  // not move. A loop that waits for the end of the file would never finish with this size.
  EXPECT_EQ(ReadLine(f, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(buffer[1], 0);  // from the first call, untouched by the second
  fclose(f);
  // The x makes sure that the empty text checked below was written by the call without a stream.
  buffer[0] = 'x';
  EXPECT_EQ(ReadLine(nullptr, buffer, 4), 0);
  EXPECT_STREQ(buffer, "");
}

// 0 means either that there is no separator or that it is the first character; a caller cannot
// tell the two apart from the result.
TEST(FindFirstSeparator, GivesTheIndexOrZero) {
  EXPECT_EQ(FindFirstSeparator("abc\\d"), 3);
  EXPECT_EQ(FindFirstSeparator("abc/d/e"), 3);
  EXPECT_EQ(FindFirstSeparator("a/b\\c"), 1);
  EXPECT_EQ(FindFirstSeparator("abc"), 0);
  EXPECT_EQ(FindFirstSeparator("\\abc"), 0);
  EXPECT_EQ(FindFirstSeparator(""), 0);
}

// value is null where nothing should be found, since the output is then only checked for being
// untouched.
struct IniCase {
  const char* content;
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

// A header is matched by its beginning, so text behind the closing bracket does no harm, and case
// counts in both section and key. Because the header line itself is tested for the key, an empty
// key already matches there and gives an empty value, and [Ver on the line [Versions]=h gives h. A
// key also matches a longer name: Ver finds Version=6.
const IniCase kIniCases[] = {
    {"[Versions]\nK=v\n", "Versions", "K", true, "v"},
    {"[Versions]\nK = v\n", "Versions", "K", true, " v"},
    {"[Versions]\nK\n", "Versions", "K", true, ""},
    {"[Versions]\nk=v\n", "Versions", "K", false, nullptr},
    {"K=v\n[Versions]\n", "Versions", "K", false, nullptr},
    {"[Other]\nK=v\n[Versions]\nL=w\n", "Versions", "K", false, nullptr},
    {"[Versions]\n[Other]\nK=v\n", "Versions", "K", false, nullptr},
    {"[Versions] ; comment\nK=v\n", "Versions", "K", true, "v"},
    {"[Versions]x\nK=v\n", "Versions", "K", true, "v"},
    {"[Version]\nK=v\n", "Versions", "K", false, nullptr},
    {"[versions]\nK=v\n", "Versions", "K", false, nullptr},
    // The key is a prefix of the line; blanks are not skipped.
    {"[Versions]\nVersion=6\n", "Versions", "Ver", true, "6"},
    {"[Versions]\n  K=v\n", "Versions", "K", false, nullptr},
    {"[Versions]\n  K=v\n", "Versions", "  K", true, "v"},
    // The value is everything behind the first '=' behind the key.
    {"[Versions]\nK=a=b c \n", "Versions", "K", true, "a=b c "},
    {"[Versions]\nK=v", "Versions", "K", true, "v"},
    {"[Versions]\r\nK=v\r\n", "Versions", "K", true, "v"},
    // The first passing line wins, also across repeated sections.
    {"[Versions]\nA=1\n[Other]\nK=x\n[Versions]\nK=2\nK=3\n", "Versions", "K", true, "2"},
    {"[Versions]\nK=1\nK=2\n", "Versions", "K", true, "1"},
    // A matching header goes on to the key test.
    {"[Versions]\nK=v\n", "Versions", "", true, ""},
    {"[Versions]\nK=v\n", "Versions", "[Ver", true, ""},
    {"[Versions]=h\nK=v\n", "Versions", "[Ver", true, "h"},
    {"", "Versions", "K", false, nullptr},
};

TEST(IniLookup, FindsTheKeyOnlyInsideItsSection) {
  for (const IniCase& c : kIniCases) {
    ScratchFile file("ini_case.ini", c.content);
    char out[64];
    memset(out, '#', sizeof out);
    // The fixed zero at the end keeps the string comparison inside the array even if the look-up
    // reports success without writing a value.
    out[63] = 0;
    bool found = IniLookup(file.name(), c.section, c.key, out, sizeof out);
    EXPECT_EQ(found, c.found) << testing::PrintToString(c.content) << " key " << c.key;
    if (c.found && found) {
      EXPECT_STREQ(out, c.value) << testing::PrintToString(c.content);
    } else if (!c.found) {
      EXPECT_EQ(out[0], '#') << "out written without a match";
    }
  }
}

TEST(IniLookup, MissingFileIsNotFound) {
  char out[8] = "keep";
  EXPECT_FALSE(IniLookup("no_such_file.ini", "S", "K", out, sizeof out));
  EXPECT_STREQ(out, "keep");
}

TEST(IniLookup, ValueIsCutToTheOutputSize) {
  ScratchFile file("ini_cut.ini", "[S]\nK=0123456789\n");
  char out[8];
  memset(out, '#', sizeof out);
  // A size of 6 leaves five characters and the terminator, although the array itself is larger;
  // the byte behind the stated size must stay untouched.
  EXPECT_TRUE(IniLookup(file.name(), "S", "K", out, 6));
  EXPECT_STREQ(out, "01234");
  EXPECT_EQ(out[6], '#');
}

TEST(IniLookup, LineFillingTheWholeBufferStaysInside) {
  // A line of 1023 characters without '=' fills the buffer: empty value.
  ScratchFile full("ini_full.ini", "[S]\n" + std::string(1023, 'x') + "\nx=v\n");
  char out[64];
  // The key xx can only match the long line, as the line x=v has a single x.
  EXPECT_TRUE(IniLookup(full.name(), "S", "xx", out, sizeof out));
  EXPECT_STREQ(out, "");
  // The rest of a longer line is read as a line of its own.
  ScratchFile longer("ini_long.ini", "[S]\n" + std::string(1023, 'a') + "K=tail\nK=v\n");
  // The first read stops after the 1023 a's, and the next one begins at K=tail. That remainder
  // passes as a line starting with the key and wins over the real K=v below it.
  EXPECT_TRUE(IniLookup(longer.name(), "S", "K", out, sizeof out));
  EXPECT_STREQ(out, "tail");
}

// The key is compared at one place only, where its first character first occurs in the line. In
// Set SourcePath=x that is the S of Set, so the comparison fails and the later SourcePath is not
// tried. Leading blanks do no harm here, unlike in IniLookup, where the key must begin the line.
// An empty key fits every line.
TEST(LineHasKey, LooksOnlyAtTheFirstOccurrenceOfTheKeysFirstCharacter) {
  EXPECT_TRUE(LineHasKey("SourcePath=x", "SourcePath"));
  EXPECT_TRUE(LineHasKey("   SourcePath = x", "SourcePath"));
  EXPECT_FALSE(LineHasKey("Set SourcePath=x", "SourcePath"));
  EXPECT_FALSE(LineHasKey("sourcepath=x", "SourcePath"));
  EXPECT_FALSE(LineHasKey("Source", "SourcePath"));
  EXPECT_FALSE(LineHasKey("", "SourcePath"));
  EXPECT_TRUE(LineHasKey("anything", ""));
  EXPECT_TRUE(LineHasKey("", ""));
}

TEST(JoinTexts, CutsAtTheCapacity) {
  char out[12];
  memset(out, '#', sizeof out);
  // Nine characters fit: the five of the head and the first four of the path. Nothing is left for
  // the tail, and the result is the length actually written.
  EXPECT_EQ(JoinTexts(out, 10, "head`", "c:\\temp", "'tail"), 9);
  EXPECT_STREQ(out, "head`c:\\t");
  EXPECT_EQ(out[10], '#');
  // A null part counts as empty text.
  EXPECT_EQ(JoinTexts(out, 12, "a", nullptr, "b"), 2);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(JoinTexts(out, 1, "a", "b", "c"), 0);
  EXPECT_STREQ(out, "");
}

// The directory takes 6 characters, the separator 1 and the name 4, which with the terminator fill
// the 12 bytes exactly. One more character gives false and an empty result, so a cut path never
// passes for a real one.
TEST(BoundedText, JoinPathRefusesWhatDoesNotFitInsteadOfCutting) {
  char out[12];
  EXPECT_TRUE(JoinPath(out, sizeof out, "c:\\dir", "a.b"));
  EXPECT_STREQ("c:\\dir\\a.b", out);
  EXPECT_TRUE(JoinPath(out, sizeof out, "c:\\dir", "abcd"));  // 11 characters: fits
  EXPECT_STREQ("c:\\dir\\abcd", out);
  EXPECT_FALSE(JoinPath(out, sizeof out, "c:\\dir", "abcde"));
  EXPECT_STREQ("", out);
}

TEST(BoundedText, AppendCutsAtTheCapacityAndSaysSo) {
  char out[8] = "abc";
  EXPECT_TRUE(AppendText(out, sizeof out, "def"));
  // Six characters are already there, so only the g still fits. False here means that the text was
  // cut, not that nothing was appended.
  EXPECT_FALSE(AppendText(out, sizeof out, "ghij"));
  EXPECT_STREQ("abcdefg", out);
  // Without a zero inside the capacity there is no end to append at, so the last byte is given up
  // to terminate the text.
  char full[4] = {'x', 'y', 'z', 'w'};  // not terminated at all
  EXPECT_FALSE(AppendText(full, sizeof full, "q"));
  EXPECT_EQ(0, full[3]);
  EXPECT_FALSE(CopyText(out, sizeof out, "123456789"));
  EXPECT_STREQ("1234567", out);
}

}  // namespace
