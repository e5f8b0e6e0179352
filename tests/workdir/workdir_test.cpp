// The temporary base, the path tests, the choice of a free work directory
// name and the removal of the work directory, on the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "environment/workdir.h"

namespace {

std::string CurrentDirectory() {
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

std::string WindowsDirectory() {
  char buffer[MAX_PATH];
  GetWindowsDirectoryA(buffer, sizeof buffer);
  return buffer;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void MakeFile(const std::string& path, const char* content = "x") {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written;
  WriteFile(h, content, (DWORD)strlen(content), &written, nullptr);
  CloseHandle(h);
}

// A letter of a drive that does not exist, or 0.
char MissingDrive() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter)
    if (!(drives & (1u << (letter - 'A')))) return letter;
  return 0;
}

std::string WorkDirName() {
  char out[260];
  strcpy(out, "untouched");
  MakeWorkDirName(out);
  return out;
}

class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    home_ = CurrentDirectory();
    dir_ = home_ + "\\scratch_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(dir_.c_str());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    for (const char* name : {"TMP", "TEMP", "tmp", "temp"}) SetEnvironmentVariableA(name, nullptr);
  }
  void TearDown() override {
    SetCurrentDirectoryA(home_.c_str());
    RemoveTree(dir_.c_str());
  }
  std::string Base() {
    char out[260];
    memset(out, '#', sizeof out);
    FindTempBase(out);
    return out;
  }
  std::string home_, dir_;
};

TEST_F(Scratch, PathTestsFollowTheFileStatusRules) {
  const std::string file = dir_ + "\\plain.txt";
  MakeFile(file);
  const std::string drive = dir_.substr(0, 2);  // e.g. Z:
  const char missing = MissingDrive();
  struct {
    std::string path;
    bool exists, directory;
  } cases[] = {
      {dir_, true, true},
      {file, true, false},
      {dir_ + "\\", false, false},  // a trailing separator passes only for a drive root
      {dir_ + "/", false, false},
      {file + "\\", false, false},
      {drive, false, false},        // a bare drive never passes
      {drive + "\\", true, true},
      {drive + "/", true, true},
      {dir_ + "\\*", false, false},
      {dir_ + "\\plain.tx?", false, false},
      {dir_.substr(0, dir_.size() - 1) + "?", false, false},
      {dir_ + "\\nothing", false, false},
      {"", false, false},
      {std::string(1, missing ? missing : 'Q') + ":\\", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathExists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path.c_str()), c.directory) << c.path;
  }
}

TEST_F(Scratch, TempBaseTakesTheFirstVariableSet) {
  const std::string other = dir_ + "\\other";
  CreateDirectoryA(other.c_str(), nullptr);
  SetEnvironmentVariableA("TMP", dir_.c_str());
  SetEnvironmentVariableA("TEMP", other.c_str());
  EXPECT_EQ(Base(), dir_);
  SetEnvironmentVariableA("TMP", nullptr);
  EXPECT_EQ(Base(), other);
  // An empty value counts as not set.
  SetEnvironmentVariableA("TMP", "");
  EXPECT_EQ(Base(), other);
}

TEST_F(Scratch, TempBaseTrimsLeadingBlanks) {
  SetEnvironmentVariableA("TEMP", ("  " + dir_).c_str());
  EXPECT_EQ(Base(), dir_);
}

TEST_F(Scratch, TempBaseWithTrailingSeparatorFallsBackToTheDriveRoot) {
  SetEnvironmentVariableA("TMP", (dir_ + "\\").c_str());
  SetEnvironmentVariableA("TEMP", dir_.c_str());  // not looked at
  EXPECT_EQ(Base(), dir_.substr(0, 1) + ":\\");
}

TEST_F(Scratch, TempBaseOnAMissingDirectoryOrAPlainFileIsItsDriveRoot) {
  SetEnvironmentVariableA("TMP", (dir_ + "\\nowhere").c_str());
  EXPECT_EQ(Base(), dir_.substr(0, 1) + ":\\");
  const std::string file = dir_ + "\\plain.txt";
  MakeFile(file);
  SetEnvironmentVariableA("TMP", file.c_str());
  EXPECT_EQ(Base(), dir_.substr(0, 1) + ":\\");
}

TEST_F(Scratch, RelativeTempBaseIsMadeFullFromTheCurrentDirectory) {
  const std::string tmp = dir_ + "\\tmp";
  ASSERT_TRUE(CreateDirectoryA(tmp.c_str(), nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  const std::string drive = dir_.substr(0, 2);
  struct {
    std::string value, base;
  } cases[] = {
      {"tmp", tmp},
      {"  tmp  ", tmp},              // blanks on both sides are trimmed
      {drive + "tmp", tmp},          // drive-relative, on the current drive
      {".", dir_},
      {"tmp\\..\\tmp", tmp},
      {dir_ + "/tmp", tmp},          // forward slashes become backslashes
      {tmp + " ", tmp},              // a trailing blank would name another directory
      {drive + "\\", drive + "\\"},  // a drive root keeps its separator
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableA("TMP", c.value.c_str());
    EXPECT_EQ(Base(), c.base) << "[" << c.value << "]";
  }
  SetEnvironmentVariableA("TMP", "tmp");
  EXPECT_EQ(WorkDirName(), tmp + "\\sv1.tmp");
}

TEST_F(Scratch, UnusableTempBaseGivesTheWindowsDirectory) {
  const char missing = MissingDrive();
  ASSERT_NE(missing, 0);
  SetEnvironmentVariableA("TMP", (std::string(1, missing) + ":\\nowhere").c_str());
  SetEnvironmentVariableA("TEMP", dir_.c_str());  // the first one set decides
  EXPECT_EQ(Base(), WindowsDirectory());
  SetEnvironmentVariableA("TMP", "\\starts\\with\\separator");
  EXPECT_EQ(Base(), WindowsDirectory());
  SetEnvironmentVariableA("TMP", std::string(400, 'a').c_str());  // too long for its buffer
  EXPECT_EQ(Base(), WindowsDirectory());
  for (const char* name : {"TMP", "TEMP", "tmp", "temp"}) SetEnvironmentVariableA(name, nullptr);
  EXPECT_EQ(Base(), WindowsDirectory());
}

TEST_F(Scratch, WorkDirNameIsTheFirstFreeCounter) {
  SetEnvironmentVariableA("TMP", dir_.c_str());
  EXPECT_EQ(WorkDirName(), dir_ + "\\sv1.tmp");
  // Names taken by files and by directories alike.
  for (int i = 1; i <= 9; ++i) {
    std::string name = dir_ + "\\sv" + std::to_string(i) + ".tmp";
    if (i % 2)
      MakeFile(name);
    else
      CreateDirectoryA(name.c_str(), nullptr);
  }
  EXPECT_EQ(WorkDirName(), dir_ + "\\sva.tmp");
  for (char c = 'a'; c <= 'p'; ++c) MakeFile(dir_ + "\\sv" + c + ".tmp");
  EXPECT_EQ(WorkDirName(), dir_ + "\\sv10.tmp");
  DeleteFileA((dir_ + "\\sv5.tmp").c_str());
  EXPECT_EQ(WorkDirName(), dir_ + "\\sv5.tmp");
  EXPECT_FALSE(Exists(dir_ + "\\sv5.tmp"));  // chosen, not created
}

TEST_F(Scratch, WorkDirNameOnADriveRootHasOneSeparator) {
  SetEnvironmentVariableA("TMP", (dir_.substr(0, 2) + "\\").c_str());
  std::string name = WorkDirName();
  EXPECT_EQ(name.substr(0, 5), dir_.substr(0, 2) + "\\sv");
  EXPECT_EQ(name.find("\\\\"), std::string::npos);
}

// Under Wine every new name costs a scan of the whole directory, so the
// 17575 names are made on the host side by all_names_taken_test.py, which runs
// this test with KES_FULL_BASE naming that directory.
TEST(FullBase, AllNamesTakenLeavesTheNameUntouched) {
  char base[MAX_PATH];
  if (!GetEnvironmentVariableA("KES_FULL_BASE", base, sizeof base))
    GTEST_SKIP() << "run through all_names_taken_test.py";
  for (const char* name : {"TEMP", "tmp", "temp"}) SetEnvironmentVariableA(name, nullptr);
  SetEnvironmentVariableA("TMP", base);
  EXPECT_EQ(WorkDirName(), "untouched");
  const std::string last = std::string(base) + "\\svppp.tmp";
  ASSERT_TRUE(DeleteFileA(last.c_str()));
  EXPECT_EQ(WorkDirName(), last);
}

TEST_F(Scratch, RemovingTheWorkDirDeletesItsFilesAndItself) {
  const std::string work = dir_ + "\\sv1.tmp";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  MakeFile(work + "\\setup.exe");
  MakeFile(work + "\\a.ttf");
  SetCurrentDirectoryA(work.c_str());
  RemoveWorkDir(work.c_str());
  EXPECT_FALSE(Exists(work));
  EXPECT_TRUE(Exists(dir_));
  EXPECT_EQ(CurrentDirectory(), dir_.substr(0, 3));  // left for the drive root
}

TEST_F(Scratch, WorkDirIsRemovedWholeWithItsSubdirectories) {
  const std::string work = dir_ + "\\sv1.tmp";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((work + "\\sub").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((work + "\\sub\\deeper").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((work + "\\empty").c_str(), nullptr));
  MakeFile(work + "\\top.txt");
  MakeFile(work + "\\sub\\inner.txt");
  MakeFile(work + "\\sub\\deeper\\read-only.txt");
  SetFileAttributesA((work + "\\sub\\deeper\\read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  MakeFile(dir_ + "\\beside.txt");
  ASSERT_TRUE(CreateDirectoryA((dir_ + "\\sv2.tmp").c_str(), nullptr));
  // A command interpreter must not be what removes it.
  SetEnvironmentVariableA("COMSPEC", "c:\\nowhere\\nothing.exe");
  SetCurrentDirectoryA((work + "\\sub\\deeper").c_str());
  RemoveWorkDir(work.c_str());
  EXPECT_FALSE(Exists(work));
  EXPECT_TRUE(Exists(dir_ + "\\beside.txt"));
  EXPECT_TRUE(Exists(dir_ + "\\sv2.tmp"));
  EXPECT_EQ(CurrentDirectory(), dir_.substr(0, 3));
}

TEST_F(Scratch, RemovingAMissingWorkDirChangesNothing) {
  SetCurrentDirectoryA(dir_.c_str());
  RemoveWorkDir((dir_ + "\\sv9.tmp").c_str());
  EXPECT_EQ(CurrentDirectory(), dir_);
  RemoveWorkDir("");
  EXPECT_EQ(CurrentDirectory(), dir_);
}

TEST_F(Scratch, RemovingAWorkDirWithAnOverlongEntryStaysInside) {
  // A work directory path so long that dir + "\" + name no longer fits:
  // such entries are skipped, never cut to another name.
  std::string work = dir_ + "\\" + std::string(230 - dir_.size() > 0 ? 200 : 10, 'w');
  if (work.size() > 230) work.resize(230);
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr)) << work.size();
  std::string name(250 - work.size(), 'n');
  MakeFile(work + "\\" + name);
  RemoveWorkDir(work.c_str());
  EXPECT_FALSE(Exists(work));
}

}  // namespace

namespace {

// Drives a:, b: and d: are mapped by floppy_drives_test.py, each holding a work
// directory sv1.tmp with a file in it; it runs this test with KES_DRIVES set.
TEST(MappedDrives, WorkDirOnAFloppyDriveIsNeverPurged) {
  char flag[8];
  if (!GetEnvironmentVariableA("KES_DRIVES", flag, sizeof flag)) GTEST_SKIP() << "run through floppy_drives_test.py";
  const std::string home = CurrentDirectory();
  for (const char* dir : {"a:\\sv1.tmp", "A:\\sv1.tmp", "b:\\sv1.tmp", "B:\\sv1.tmp"}) {
    ASSERT_TRUE(Exists(std::string(dir) + "\\setup.exe")) << dir;
    RemoveWorkDir(dir);
    EXPECT_TRUE(Exists(std::string(dir) + "\\setup.exe")) << dir;
    EXPECT_EQ(CurrentDirectory(), home) << dir;
  }
  // The same directory on another drive is removed.
  ASSERT_TRUE(Exists("d:\\sv1.tmp\\setup.exe"));
  RemoveWorkDir("d:\\sv1.tmp");
  EXPECT_FALSE(Exists("d:\\sv1.tmp"));
  EXPECT_EQ(CurrentDirectory(), "d:\\");
  SetCurrentDirectoryA(home.c_str());
}

TEST(MappedDrives, TempBaseOnDriveLetters) {
  char flag[8];
  if (!GetEnvironmentVariableA("KES_DRIVES", flag, sizeof flag)) GTEST_SKIP() << "run through floppy_drives_test.py";
  for (const char* name : {"TMP", "TEMP", "tmp", "temp"}) SetEnvironmentVariableA(name, nullptr);
  struct {
    const char* tmp;
    const char* temp;
    std::string base;
  } cases[] = {
      {nullptr, "  d:\\work", "d:\\work"},
      {"d:\\temp\\", "e:\\", "d:\\"},
      {"e:\\nowhere", nullptr, "e:\\"},
      {"e:\\plain.txt", nullptr, "e:\\"},
      {"q:\\nowhere", "e:\\", WindowsDirectory()},
      {"d:", nullptr, "d:\\"},
      {"d:work", nullptr, "d:\\work"},  // from the current directory of d:, its root
      {"d:\\work ", nullptr, "d:\\work"},
      {"e:\\ ", nullptr, "e:\\"},
  };
  for (const auto& c : cases) {
    SetEnvironmentVariableA("TMP", c.tmp);
    SetEnvironmentVariableA("TEMP", c.temp);
    char out[260];
    FindTempBase(out);
    EXPECT_EQ(std::string(out), c.base) << (c.tmp ? c.tmp : "-") << " " << (c.temp ? c.temp : "-");
  }
  CreateDirectoryA("d:\\sv1.tmp", nullptr);
  SetEnvironmentVariableA("TMP", "d:\\");
  EXPECT_EQ(WorkDirName(), "d:\\sv2.tmp");  // sv1.tmp is taken
  SetEnvironmentVariableA("TMP", "d:\\work");
  EXPECT_EQ(WorkDirName(), "d:\\work\\sv1.tmp");
  SetEnvironmentVariableA("TMP", nullptr);
  SetEnvironmentVariableA("TEMP", nullptr);
}

}  // namespace
