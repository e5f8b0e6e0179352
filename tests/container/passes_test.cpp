// Big-mode installation steps on a container whose volume fails after it was
// opened: no pass lists or unpacks a short copy, and the failure is what the
// run stops with.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "container_fixture.h"
#include "driver/state.h"
#include "payload/container.h"
#include "payload/passes.h"
#include "product/lookup.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Entry;
using fixture::Pattern;

namespace {

class FailingVolume : public testing::Test {
 protected:
  void SetUp() override {
    // patch.inf names a version that no registry knows: a product check that
    // ran would end with "missing".
    entries = {{"patch.inf", Bytes{'n', 'o', '-', 's', 'u', 'c', 'h', '\r', '\n', 'x', '.', 'd', 'l', 'l'}},
               {"f0_a.zip", Pattern(9000, 51)},
               {"f0_b.zip", Pattern(3000, 52)}};
    paths = fixture::WriteVolumes(dir.path(), "patch", fixture::Stream(1000, 20, entries), 4000);
    ASSERT_EQ(paths.size(), 4u);
    work = dir.path() / "work";
    fs::create_directory(work);
    ResetBootstrapState();
    std::strcpy(gState.workDir, work.string().c_str());
    fs::current_path(work);
    container = std::make_unique<VolumeContainer>();
    ASSERT_TRUE(container->Open(paths[0].string().c_str())) << container->missingReport;
  }
  void TearDown() override { fs::current_path(dir.path()); }

  bool WorkDirEmpty() const { return fs::is_empty(work); }
  std::vector<std::string> WorkDirFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    return names;
  }

  fixture::ScratchDir dir{"passes"};
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  fs::path work;
  std::unique_ptr<VolumeContainer> container;
};

TEST_F(FailingVolume, ShortCopyStopsBothPassesAndNothingIsUnpacked) {
  // f0_a.zip runs from volume 0 through volume 2; volume 1 is cut short.
  const Bytes whole = fixture::ReadFile(paths[1]);
  fs::resize_file(paths[1], 1000);
  EXPECT_EQ(PassContainerArchives(container.get(), true), kResultEntryNotCopied);
  EXPECT_TRUE(WorkDirEmpty());

  // Even with the volume back in place, nothing more is copied: the run
  // stops with the failure it met.
  fixture::WriteFile(paths[1], whole);
  EXPECT_EQ(CheckInstalledProduct(container.get(), false), 0);
  EXPECT_EQ(PassContainerArchives(container.get(), false), kResultEntryNotCopied);
  EXPECT_EQ(WorkDirFiles(), std::vector<std::string>{"patch.inf"});
}

TEST_F(FailingVolume, CopyFailingInTheExtractionPassIsWhatThePassReturns) {
  EXPECT_EQ(PassContainerArchives(container.get(), true), 0);
  fs::resize_file(paths[2], 100);
  // Not the ZIP reader's "no such archive" for the copy that was removed.
  EXPECT_EQ(PassContainerArchives(container.get(), false), kResultEntryNotCopied);
  EXPECT_FALSE(fs::exists(work / "f0_a.zip"));
}

TEST_F(FailingVolume, SoundContainerPassesThePayloadOn) {
  // The same steps on the sound container: patch.inf leads to the product
  // check's "missing", and the passes report the archives' own results.
  EXPECT_EQ(CheckInstalledProduct(container.get(), false), 1);
  EXPECT_EQ(PassContainerArchives(container.get(), true), 0);
  EXPECT_EQ(container->failedCopies, 0u);
  // The archives are patterns, not ZIP files: the reader's 2, not a copy's failure.
  EXPECT_EQ(PassContainerArchives(container.get(), false), 2);
}

TEST_F(FailingVolume, PatchInfThatCannotBeCopiedStopsTheRunInTheExtractionPass) {
  // patch.inf lies at the start of the data, in volume 0; the volume as the
  // container names it is cut short there.
  fs::resize_file(paths[0], 1010);
  EXPECT_EQ(CheckInstalledProduct(container.get(), false), 0);
  EXPECT_FALSE(fs::exists(work / "patch.inf"));
  EXPECT_EQ(PassContainerArchives(container.get(), true), kResultEntryNotCopied);
  EXPECT_EQ(PassContainerArchives(container.get(), false), kResultEntryNotCopied);
  EXPECT_TRUE(WorkDirEmpty());
}

}  // namespace
