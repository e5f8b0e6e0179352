// The final cleanup releases the lock file, removes the work directory and
// returns to the former directory; with no work directory it only releases
// the lock file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver.h"
#include "environment/workdir.h"
#include "run/state.h"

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
    ASSERT_TRUE(TakeLockFile(dir_.c_str()));
    ASSERT_EQ(lock_, gState.lockFilePath);
  }
  void TearDown() override {
    if (gState.lockFile) CloseHandle(gState.lockFile);
    SetCurrentDirectoryA(home_.c_str());
    RemoveTree(dir_.c_str());
    ResetBootstrapState();
  }
  std::string home_, dir_, lock_;
};

TEST_F(Cleanup, WithoutAWorkDirOnlyTheLockFileIsReleased) {
  const std::string elsewhere = dir_;
  SetCurrentDirectoryA(elsewhere.c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, nullptr);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_EQ(CurrentDirectory(), elsewhere);
}

TEST_F(Cleanup, TheLockFileOfAnotherLiveRunStays) {
  // Two runs in one base: the first to end cannot delete what the other holds.
  BootstrapState first = gState;
  ASSERT_TRUE(TakeLockFile(dir_.c_str()));
  void* const second = gState.lockFile;
  gState.lockFile = first.lockFile;
  FinalCleanup();
  EXPECT_TRUE(Exists(lock_));
  gState.lockFile = second;
  FinalCleanup();
  EXPECT_FALSE(Exists(lock_));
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
  EXPECT_EQ(gState.lockFile, nullptr);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_FALSE(Exists(work));
  EXPECT_EQ(CurrentDirectory(), home_);

  // Called again, it only goes back to the former directory.
  SetCurrentDirectoryA(dir_.c_str());
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, nullptr);
  EXPECT_EQ(CurrentDirectory(), home_);
  EXPECT_TRUE(Exists(dir_));
}

TEST_F(Cleanup, WorkDirThatWasNeverCreatedStillReleasesTheLock) {
  strcpy(gState.workDir, (dir_ + "\\sv7.tmp").c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  FinalCleanup();
  EXPECT_EQ(gState.lockFile, nullptr);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_TRUE(Exists(dir_));
}

TEST_F(Cleanup, MarkOfTheRunIsReleasedAndRemovedWithTheWorkDir) {
  const std::string work = dir_ + "\\sv1.tmp";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  strcpy(gState.workDir, work.c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  gState.mainWindow = (void*)0x1a2b;
  ASSERT_TRUE(MarkWorkDir());
  EXPECT_EQ(work + "\\~1a2b", gState.workDirMarkPath);
  EXPECT_TRUE(Exists(gState.workDirMarkPath));
  // Held without delete sharing while setup runs.
  EXPECT_FALSE(DeleteFileA(gState.workDirMarkPath));

  FinalCleanup();
  EXPECT_EQ(gState.workDirMark, nullptr);
  EXPECT_FALSE(Exists(work));
}

TEST_F(Cleanup, LostWorkDirIsLeftAsItIsAndTheLockIsReleased) {
  // The name now belongs to another run's directory, with its own files.
  const std::string work = dir_ + "\\sv1.tmp";
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  for (const char* name : {"\\setup.exe", "\\a.ttf"}) {
    HANDLE h = CreateFileA((work + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  strcpy(gState.workDir, work.c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  gState.workDirLost = true;
  SetCurrentDirectoryA(work.c_str());

  FinalCleanup();
  EXPECT_EQ(gState.lockFile, nullptr);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_TRUE(Exists(work + "\\setup.exe"));
  EXPECT_TRUE(Exists(work + "\\a.ttf"));
  EXPECT_EQ(CurrentDirectory(), home_);
}

TEST_F(Cleanup, LockFileIsSharedByRunsInTheSameBaseAndDeletedByTheLastToEnd) {
  // A second run takes the lock while the first holds it.
  void* const first = gState.lockFile;
  ASSERT_TRUE(TakeLockFile(dir_.c_str()));
  void* const second = gState.lockFile;
  EXPECT_NE(first, second);
  // The first to end cannot delete it, since the other still holds it...
  CloseHandle(first);
  EXPECT_FALSE(DeleteFileA(lock_.c_str()));
  EXPECT_TRUE(Exists(lock_));
  // ... the last one can.
  strcpy(gState.workDir, (dir_ + "\\sv7.tmp").c_str());
  strcpy(gState.savedDirectory, home_.c_str());
  FinalCleanup();
  EXPECT_FALSE(Exists(lock_));
}

TEST_F(Cleanup, LockFileIsRefusedWhereItCannotBeCreated) {
  CloseHandle(gState.lockFile);
  gState.lockFile = nullptr;
  DeleteFileA(lock_.c_str());
  // A directory of that name takes its place.
  ASSERT_TRUE(CreateDirectoryA(lock_.c_str(), nullptr));
  EXPECT_FALSE(TakeLockFile(dir_.c_str()));
  EXPECT_EQ(gState.lockFile, nullptr);
  RemoveDirectoryA(lock_.c_str());
  // A base too long for the lock file's path.
  EXPECT_FALSE(TakeLockFile(std::string(250, 'd').c_str()));
  EXPECT_EQ(gState.lockFile, nullptr);
}

}  // namespace
