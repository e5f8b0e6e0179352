// The rules of the installation that need no platform: where an archive's
// last entry lies, the size arithmetic of the sizing pass, what counts as an
// unpacked archive, which manifest lines name files below the program
// directory, and the system classes of the shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/osclass.h"
#include "payload/passes.h"
#include "product/manifest.h"
#include "run/state.h"

TEST(LastEntryPath, IsWhereTheReaderWritesAndStaysBelowTheWorkDirectory) {
  // Parent components are dropped and not resolved: dir/../../outside.txt becomes
  // w\dir\outside.txt. A semicolon ends the name, a colon turns into "_", and text in <> or []
  // vanishes with its brackets. Device names such as nul or Aux get a "_" in front, in each
  // component. If no file name is left after that, as in "dir/" or ";only", the entry is refused.
  struct Case {
    const char* stored;
    const char* expected;  // null: nothing to delete
  } cases[] = {
      {"setup.exe", "w\\setup.exe"},
      {"dir/sub/f.txt", "w\\dir\\sub\\f.txt"},
      {"dir\\sub\\f.txt", "w\\dir\\sub\\f.txt"},
      {"a:b;1", "w\\a_b"},
      {"c:\\windows\\win.ini", "w\\c_\\windows\\win.ini"},
      {"/etc/passwd", "w\\etc\\passwd"},
      {"\\\\server\\share\\x", "w\\server\\share\\x"},
      {"x<abc>y[1].dll", "w\\xy.dll"},
      {"a\x01\x1f" "b\xff", "w\\ab\xff"},  // 0xFF is a letter (y diaeresis in 1252)
      {"./a//b", "w\\a\\b"},
      {"../outside.txt", "w\\outside.txt"},
      {"dir/../../outside.txt", "w\\dir\\outside.txt"},
      {"..\\outside.txt", "w\\outside.txt"},
      {"a/. ./b", "w\\a\\b"},
      {"a/\x16/b", "w\\a\\_b"},
      {"nul.txt", "w\\_nul.txt"},
      {"Aux/Com1.log", "w\\_Aux\\_Com1.log"},
      {"...", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {";only", nullptr},
      {"<all>", nullptr},
      {"dir/", nullptr},
  };
  for (const Case& c : cases) {
    char out[kPathSize];
    bool ok = EntryPathBelow("w", c.stored, out, sizeof out);
    EXPECT_EQ(c.expected != nullptr, ok) << c.stored;
    // A refused name must also empty the buffer, so that no path of an earlier entry is left in it
    // to be deleted.
    EXPECT_STREQ(c.expected ? c.expected : "", out) << c.stored;
    if (ok) {
      // The added backslash lets one search find a parent component at the end as well: "w\a\.."
      // would otherwise hold no "\..\".
      std::string path = std::string(out) + "\\";
      EXPECT_EQ(0u, path.find("w\\")) << c.stored;
      EXPECT_EQ(std::string::npos, path.find("\\..\\")) << c.stored;
    }
  }
}

TEST(LastEntryPath, RefusesAPathTooLongForTheBuffer) {
  // 300 characters cannot fit behind the directory. The path is refused and not cut, since a
  // shortened one would name a different file.
  std::string name(300, 'n');
  char out[kPathSize];
  EXPECT_FALSE(EntryPathBelow("c:\\work", name.c_str(), out, sizeof out));
  EXPECT_STREQ("", out);
  // The longest name that fits: 8 characters of directory, the name and the terminating zero fill
  // the buffer exactly.
  std::string fits(kPathSize - 1 - 8, 'n');  // "c:\work\" takes 8
  EXPECT_TRUE(EntryPathBelow("c:\\work", fits.c_str(), out, sizeof out));
}

TEST(SizingPass, EachEntryCountsInWholeKilobytesRoundedUp) {
  // The last row guards against overflow: adding 1023 to 0xFFFFFFFF in 32 bits would wrap to 1022
  // and give 0 kilobytes instead of 4194304.
  struct Case {
    uint32_t size, kilobytes;
  } cases[] = {{0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {0xFFFFFFFFu, 4194304}};
  // Holds the addresses of the run's global records, so it stays valid when ResetBootstrapState
  // clears them between the cases.
  EntryTally run = {&gTotals, &gState};
  for (const Case& c : cases) {
    ResetBootstrapState();
    CountEntry(nullptr, c.size, 0, &run);
    EXPECT_EQ(c.kilobytes, gTotals.kilobytesNeeded) << c.size;
    EXPECT_EQ(c.size, gTotals.bytesExpected) << c.size;
  }
  ResetBootstrapState();
  CountEntry("a", 1, 0, &run);
  CountEntry("b", 1025, 7, &run);
  // 1 byte and 1025 bytes take 1 + 2 kilobytes; rounding their sum of 1026 would give 2.
  EXPECT_EQ(3u, gTotals.kilobytesNeeded);
  EXPECT_EQ(1026u, gTotals.bytesExpected);
}

TEST(SizingPass, RecognisesTheRuntimeLibrariesByTheWholeStoredName) {
  ResetBootstrapState();
  EntryTally run = {&gTotals, &gState};
  // Each name misses by one thing: two characters after "kor", a directory in front, capital
  // letters, no character after "kor", and text after ".dll".
  const char* others[] = {"kor12.dll", "sub/kor1.dll", "KOR1.DLL", "kor.dll", "stlport.dll.bak"};
  for (const char* name : others) CountEntry(name, 10, 0, &run);
  EXPECT_FALSE(gState.runtimeFound);
  EXPECT_FALSE(gState.stlportFound);
  EXPECT_STREQ("", gState.runtimeName);
  CountEntry("kor1.dll", 10, 0, &run);
  CountEntry("stlport_vc6.dll", 10, 0, &run);
  EXPECT_TRUE(gState.runtimeFound);
  EXPECT_TRUE(gState.stlportFound);
  // The flags say only that a library was seen. With several matches the recorded name is that of
  // the last entry listed, so the archive's order matters.
  CountEntry("kor2.dll", 10, 0, &run);  // a later match replaces the name
  EXPECT_STREQ("kor2.dll", gState.runtimeName);
  EXPECT_STREQ("stlport_vc6.dll", gState.stlportName);
  CountEntry(nullptr, 10, 0, &run);  // an installed file: sized, never a library
  EXPECT_STREQ("kor2.dll", gState.runtimeName);
}

TEST(SizingPass, CountsIntoTheCallersRecordsAndLeavesTheRunsAlone) {
  // Two tallies side by side (patchpack judges archive after archive): each
  // holds what its own listing found, and the run's records learn nothing.
  ResetBootstrapState();
  // CountEntry adds to the totals, so both records must start at zero. Each listing gets one
  // library and a different size, which shows any mix-up: 2048 bytes are 2 kilobytes in the first,
  // 1 byte goes to the second.
  ProgressTotals firstTotals = {}, secondTotals = {};
  std::unique_ptr<BootstrapState> firstFound(new BootstrapState()), secondFound(new BootstrapState());
  EntryTally first = {&firstTotals, firstFound.get()}, second = {&secondTotals, secondFound.get()};
  CountEntry("kor1.dll", 2048, 0, &first);
  CountEntry("stlport_vc6.dll", 1, 0, &second);
  EXPECT_TRUE(firstFound->runtimeFound);
  EXPECT_STREQ("kor1.dll", firstFound->runtimeName);
  EXPECT_FALSE(firstFound->stlportFound);
  EXPECT_FALSE(secondFound->runtimeFound);
  EXPECT_STREQ("stlport_vc6.dll", secondFound->stlportName);
  EXPECT_EQ(2u, firstTotals.kilobytesNeeded);
  EXPECT_EQ(1u, secondTotals.bytesExpected);
  // The globals were reset above and no tally here points at them, so a change could come only
  // from CountEntry writing past the records it was given.
  EXPECT_FALSE(gState.runtimeFound);
  EXPECT_FALSE(gState.stlportFound);
  EXPECT_STREQ("", gState.runtimeName);
  EXPECT_STREQ("", gState.stlportName);
  EXPECT_EQ(0u, gTotals.kilobytesNeeded);
  EXPECT_EQ(0u, gTotals.bytesExpected);
}

TEST(ExtractionPass, RemembersTheLastListedName) {
  // The buffer is handed through as the callback's context. It keeps the name as stored, with its
  // "/"; EntryPathBelow is what turns such a name into a path.
  char last[kPathSize] = "";
  NoteLastEntry("a.txt", 1, 0, last);
  NoteLastEntry("dir/b.txt", 1, 0, last);
  NoteLastEntry(nullptr, 1, 0, last);  // no name: the last one stays
  EXPECT_STREQ("dir/b.txt", last);
}

TEST(ExtractionPass, WarningsAndUnselectedArchivesCountAsUnpacked) {
  // The accepted codes are single values and not a range: 1 passes while 2 fails, and 50 passes
  // while 51 fails.
  for (int32_t ok : {0, 1, 50, 1111}) EXPECT_TRUE(UnpackSucceeded(ok)) << ok;
  for (int32_t bad : {2, 3, 5, 9, 11, 51, 103, 502, 503, 504, 505, 1001, 1002})
    EXPECT_FALSE(UnpackSucceeded(bad)) << bad;
}

TEST(OsClasses, MapVersionPlatformAndBuild) {
  // Platform and build count only when they are known: version 400 with NT and build 1381 is
  // kOsNt4, but the same row marked unknown falls back to kOsWin95. Build 1382 already moves
  // version 400 on to kOsNt5. Version 351 gives kOsNt351 either way, and versions without a class
  // of their own give kOsOther.
  struct Case {
    uint16_t version;
    bool known, nt;
    uint32_t build;
    uint16_t expected;
  } cases[] = {
      {351, true, true, 1057, kOsNt351},  {351, false, false, 0, kOsNt351},
      {400, true, true, 1381, kOsNt4},    {500, true, true, 2195, kOsNt5},
      {400, true, true, 1382, kOsNt5},    {501, true, true, 2600, kOsNt5},
      {400, true, false, 950, kOsWin95},  {395, true, false, 0, kOsWin95},
      {410, true, false, 1998, kOsWin98}, {490, true, false, 3000, kOsOther},
      {400, false, true, 1381, kOsWin95}, {410, false, false, 0, kOsWin98},
      {500, false, false, 0, kOsOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, OsClassFor(c.version, c.known, c.nt, c.build))
        << c.version << " " << c.known << " " << c.nt << " " << c.build;
}

TEST(ManifestLine, NamesADirectoryBelowTheProgramDirectoryAndAPattern) {
  // The line is split at its last separator, after leading ones are removed: \\server\share\x
  // gives server\share and x. Dots are harmless inside a name, as in "..x.dll" or "sub..", but a
  // component of only dots and blanks with at least two dots rejects the whole line, as does a
  // colon anywhere.
  struct Case {
    const char* line;
    const char* directory;  // null: the line is skipped
    const char* pattern;
  } cases[] = {
      {"x.dll", "", "x.dll"},
      {"res\\*.res", "res", "*.res"},
      {"res/*.res", "res", "*.res"},
      {"a\\b\\d.dll", "a\\b", "d.dll"},  // a deeper directory: its files come from there
      {"a/b\\c.dll", "a/b", "c.dll"},
      {"program\\x.dll", "program", "x.dll"},
      {"  blank name .dll", "", "  blank name .dll"},  // blanks belong to the name
      {"*", "", "*"},
      {"*.*", "", "*.*"},
      {".\\x.dll", ".", "x.dll"},
      {".hidden", "", ".hidden"},
      {"..x.dll", "", "..x.dll"},
      {"x..dll", "", "x..dll"},
      {"sub..\\x", "sub..", "x"},
      {"a\\\\b.dll", "a\\", "b.dll"},
      {"sub\\", "sub", ""},
      // A leading separator is no split point: below the program directory all the same.
      {"\\x.dll", "", "x.dll"},
      {"/x", "", "x"},
      {"\\res\\*.res", "res", "*.res"},
      {"\\\\server\\share\\x", "server\\share", "x"},
      {"\\", "", ""},
      // Lines that could reach outside the program directory.
      {"", nullptr, nullptr},
      {"..", nullptr, nullptr},
      {"..\\..\\outside.txt", nullptr, nullptr},
      {"..\\rootfile.txt", nullptr, nullptr},
      {"../rootfile.txt", nullptr, nullptr},
      {"sub\\..\\..\\..\\outside.txt", nullptr, nullptr},
      {"sub\\..", nullptr, nullptr},
      {"/..\\..\\outside.txt", nullptr, nullptr},
      {"..\\..\\*", nullptr, nullptr},
      {"c:\\x", nullptr, nullptr},
      {"c:x", nullptr, nullptr},
      {"sub\\c:x", nullptr, nullptr},
      {"x.dll:stream", nullptr, nullptr},
      {"\\..\\x", nullptr, nullptr},
      {"\\c:x", nullptr, nullptr},
      {"...\\x", nullptr, nullptr},    // the grandparent on Windows 95
      {".. \\x", nullptr, nullptr},    // Windows drops the trailing blank
      {". .\\x", nullptr, nullptr},
      {"sub\\...", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char line[kPathSize];
    // The split changes the line in place, so it needs a writable copy of the literal.
    strcpy(line, c.line);
    const char* pattern = SplitManifestLine(line);
    if (!c.directory) {
      EXPECT_EQ(nullptr, pattern) << c.line;
      continue;
    }
    // Ends the test on a null pattern, which the comparisons below could not use.
    ASSERT_NE(nullptr, pattern) << c.line;
    EXPECT_STREQ(c.pattern, pattern) << c.line;
    // After a split the buffer itself holds the directory, from its first character on. If the
    // pattern starts at the same place, nothing was split off and the directory counts as empty;
    // reading line there would give the file name.
    EXPECT_STREQ(c.directory, pattern == line ? "" : line) << c.line;
  }
}
