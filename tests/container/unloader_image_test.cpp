// Writing the carried unloader image into the Windows directory.
#include "payload/unloader_image.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "container_fixture.h"
#include "run/state.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Pattern;

namespace {

// Runs WriteUnloaderImage against the real Windows directory. A test lays out a bootstrap file in
// a scratch folder, sets gState to its path and the two offsets, makes the call and compares the
// target file byte for byte. The bytes expected there run from unloaderOffset to containerOffset,
// or to the end of the file when containerOffset is 0. gState and the target file outlive a single
// test, so SetUp clears both; the tests share one target path and must not run side by side.
fs::path Target() {
  char dir[MAX_PATH];
  UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
  EXPECT_GT(n, 0u);
  return fs::path(std::string(dir, n)) / "uinst001.exe";
}

class UnloaderImageTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetBootstrapState();
    target_ = Target();
    // An absent file is no error here, but one that cannot be deleted throws, so that no test
    // starts from a stale target.
    fs::remove(target_);
  }
  void TearDown() override {
    // With an error code the removal cannot throw, so a leftover file does not turn a passed test
    // into a failed one.
    std::error_code ec;
    fs::remove(target_, ec);
  }

  // A bootstrap file: image, unloader, and optionally a container behind it.
  void Build(size_t imageSize, const Bytes& unloader, const Bytes& container) {
    Bytes file = Pattern(imageSize, 1);
    file.insert(file.end(), unloader.begin(), unloader.end());
    file.insert(file.end(), container.begin(), container.end());
    fixture::WriteFile(dir_.path() / "patch-000.exe", file);
    std::strcpy(gState.modulePath, (dir_.path() / "patch-000.exe").string().c_str());
  }

  fixture::ScratchDir dir_{"unloader"};
  fs::path target_;
};

TEST_F(UnloaderImageTest, LooseLayoutGivesTheBytesUpToTheEndOfTheFile) {
  Bytes unloader = Pattern(70001, 2);  // two full chunks and a remainder
  Build(176128, unloader, {});
  gState.unloaderOffset = 176128;
  WriteUnloaderImage();
  EXPECT_EQ(fixture::ReadFile(target_), unloader);
}

TEST_F(UnloaderImageTest, BigLayoutStopsWhereTheContainerBegins) {
  Bytes unloader = Pattern(32000, 3);
  Build(5000, unloader, Pattern(90000, 4));
  gState.unloaderOffset = 5000;
  // The container starts at 37000, so exactly the 32000 bytes from 5000 on belong to the unloader.
  gState.containerOffset = 5000 + 32000;
  fixture::WriteFile(target_, Pattern(100000, 9));  // an older, longer one is replaced
  WriteUnloaderImage();
  EXPECT_EQ(fixture::ReadFile(target_), unloader);
}

TEST_F(UnloaderImageTest, NothingIsTouchedWithoutAUsableUnloaderImage) {
  // The file has 8100 bytes: image 0 to 4999, unloader 5000 to 7999, container from 8000. Offset
  // 8100 is thus exactly the end and 9000 lies beyond it.
  Build(5000, Pattern(3000, 5), Pattern(100, 6));
  const Bytes old = {'o', 'l', 'd'};
  struct {
    const char* what;
    int32_t unloaderOffset, containerOffset;
  } cases[] = {
      {"UNLOAD field unpatched, loose", 0, 0},
      {"UNLOAD field unpatched, big", 0, 8000},
      {"container at the unloader's start", 5000, 5000},
      {"container before the unloader", 5000, 4000},
      {"container past the end of the file", 5000, 9000},
      {"unloader at the end of the file", 8100, 0},
      {"unloader past the end of the file", 9000, 0},
      {"negative unloader offset", -5, 0},
  };
  for (const auto& k : cases) {
    // Written afresh for each case, so that one wrong replacement does not spoil the cases after
    // it.
    fixture::WriteFile(target_, old);
    gState.unloaderOffset = k.unloaderOffset;
    gState.containerOffset = k.containerOffset;
    WriteUnloaderImage();
    EXPECT_EQ(fixture::ReadFile(target_), old) << k.what;
  }
  // The same refusal with no old file present: none may be created either.
  fs::remove(target_);
  gState.unloaderOffset = 0;
  WriteUnloaderImage();
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(UnloaderImageTest, OldFileInUseStaysUnchangedAndIsReplacedLater) {
  Build(5000, Pattern(3000, 7), {});
  gState.unloaderOffset = 5000;
  const Bytes old = {'o', 'l', 'd'};
  fixture::WriteFile(target_, old);
  // Held the way Windows holds a running program's file: neither deleting
  // nor writing is shared.
  HANDLE held = CreateFileA(target_.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteUnloaderImage();
  CloseHandle(held);
  EXPECT_EQ(fixture::ReadFile(target_), old);
  // With the handle closed, the same call with unchanged state must now succeed.
  WriteUnloaderImage();
  EXPECT_EQ(fixture::ReadFile(target_), Pattern(3000, 7));
}

TEST_F(UnloaderImageTest, MissingBootstrapFileWritesNothing) {
  fixture::WriteFile(target_, {'o', 'l', 'd'});
  std::strcpy(gState.modulePath, (dir_.path() / "absent.exe").string().c_str());
  // A usable offset, so that only the absent file can be the reason for the refusal.
  gState.unloaderOffset = 100;
  WriteUnloaderImage();
  EXPECT_EQ(fixture::ReadFile(target_), Bytes({'o', 'l', 'd'}));
}

}  // namespace
