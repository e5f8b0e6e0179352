// What Windows makes of the paths the bootstrap writes, and the checksum
// lines that inspect and verify read.
#include <gtest/gtest.h>

#include <string>

#include "payload/zip/results.h"
#include "prediction/windows_names.h"
#include "reader/bootstrap_file.h"

namespace {

TEST(WindowsNames, PathsAsWindowsMakesThemAndTheOnesItRefuses) {
  struct Case {
    const char* mapped;
    const char* made;  // when the path is made
    int32_t result;
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt", kZipOk},
      {"notes.txt.", "notes.txt", kZipOk},            // trailing dots of the last component go
      {"notes.txt . .", "notes.txt", kZipOk},         // and blanks
      {"dir./x.txt", "dir/x.txt", kZipOk},            // one trailing dot of a directory: the path still finds it
      {"dir../x.txt", "", kZipCannotCreate},          // two: made as "dir", not found as "dir."
      {"dir /x.txt", "", kZipCannotCreate},           // a blank: likewise
      {"dir /sub/x.txt", "", kZipError},              // the next one is a directory that cannot be made
      {"dir ./", "dir/", kZipOk},                     // a directory entry as the last component
      {"a?b.txt", "", kZipCannotCreate},
      {"a|b/x.txt", "", kZipError},
      {"d/\x01.txt", "", kZipCannotCreate},
      {"q\"/", "", kZipError},                        // a refused directory entry
  };
  for (const Case& c : cases) {
    WindowsPath p = WindowsMakes(c.mapped);
    EXPECT_EQ(p.result, c.result) << c.mapped;
    if (c.result == kZipOk) {
      EXPECT_EQ(p.made, c.made) << c.mapped;
      EXPECT_EQ(p.problem, "") << c.mapped;
    } else {
      EXPECT_NE(p.problem, "") << c.mapped;
    }
  }
  EXPECT_EQ(RefusedCharacter("a*b"), "'*'");
  EXPECT_EQ(RefusedCharacter("tab\there"), "the control character \\x09");
  EXPECT_EQ(RefusedCharacter("plain name.txt"), "");
}

TEST(ChecksumLines, TheFormSha256sumWritesAndNothingElse) {
  const std::string hex(64, 'a');
  struct Case {
    std::string line;
    bool parsed;
    std::string name;
  };
  const Case cases[] = {
      {hex + "  p-000.exe", true, "p-000.exe"},
      {hex + " *p-001.bin", true, "p-001.bin"},              // binary mode
      {hex + "  name with  blanks", true, "name with  blanks"},
      {hex + "  ", false, ""},                                // no name
      {hex + " p.exe", false, ""},                            // one blank only
      {hex.substr(1) + "  p.exe", false, ""},                 // 63 digits
      {std::string(64, 'A') + "  p.exe", false, ""},          // upper case is not what pack writes
      {std::string(63, '0') + "g  p.exe", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string digest = "kept", name = "kept";
    EXPECT_EQ(ParseChecksumLine(c.line, &digest, &name), c.parsed) << c.line;
    EXPECT_EQ(name, c.parsed ? c.name : "kept") << c.line;
    EXPECT_EQ(digest, c.parsed ? c.line.substr(0, 64) : "kept") << c.line;
  }
}

}  // namespace
