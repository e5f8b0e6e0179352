// The final cleanup releases the lock file, removes the work directory and
// returns to the former directory; with no work directory it does nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver/state.h"
#include "environment/workdir.h"

namespace {

std::string CurrentDirectory() {
  char buffer[MAX_PATH];
  GetCurrentDirectoryA(sizeof buffer, buffer);
  return buffer;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class Cleanup : public testing::Test {
 protected:
  void SetUp() override {
    ResetBootstrapState();
    home_ = CurrentDirectory();
    dir_ = home_ + "\\cleanup_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(dir_.c_str());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    // The lock file as start-up takes it.
    lock_ = dir_ + "\\__loader.tmp";
    strcpy(gState.lockFilePath, lock_.c_str());
    OFSTRUCT info;
    HFILE h = OpenFile(gState.lockFilePath, &info, OF_CREATE);
    ASSERT_NE(h, HFILE_ERROR);
    _lclose(h);
    gState.lockFile = OpenFile(gState.lockFilePath, &info, OF_READWRITE | OF_SHARE_DENY_NONE);
    ASSERT_NE(gState.lockFile, HFILE_ERROR);
  }
  void TearDown() override {
    if (gState.lockFile) _lclose((HFILE)gState.lockFile);
    SetCurrentDirectoryA(home_.c_str());
    RemoveTree(dir_.c_str());
    ResetBootstrapState();
  }
  std::string home_, dir_, lock_;
};

TEST_F(Cleanup, WithoutAWorkDirNothingIsReleased) {
  const std::string elsewhere = dir_;
  SetCurrentDirectoryA(elsewhere.c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  const int lock = gState.lockFile;
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, lock);
  EXPECT_TRUE(Exists(lock_));
  EXPECT_EQ(CurrentDirectory(), elsewhere);
}

TEST_F(Cleanup, FullRunReleasesTheLockRemovesTheWorkDirAndReturns) {
  const std::string work = dir_ + "\\sv1.tmp";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  for (const char* name : {"\\setup.ini", "\\zel.ini", "\\a.ttf"}) {
    HANDLE h = CreateFileA((work + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  strcpy(gState.workDir, work.c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  gState.savedDrive = (home_[0] | 32) - 'a' + 1;
  SetCurrentDirectoryA(work.c_str());

  FinalCleanup();
  EXPECT_EQ(gState.lockFile, 0);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_FALSE(Exists(work));
  EXPECT_EQ(CurrentDirectory(), home_);

  // Called again, it only goes back to the former directory.
  SetCurrentDirectoryA(dir_.c_str());
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, 0);
  EXPECT_EQ(CurrentDirectory(), home_);
  EXPECT_TRUE(Exists(dir_));
}

TEST_F(Cleanup, WorkDirThatWasNeverCreatedStillReleasesTheLock) {
  strcpy(gState.workDir, (dir_ + "\\sv7.tmp").c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, 0);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_TRUE(Exists(dir_));
}

}  // namespace
