// Big-mode installation steps: the archives read in place from the volume
// files, and a volume that fails after the container was opened: the
// failure is what the run stops with, and it names the bytes at fault.
#include <windows.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "container_fixture.h"
#include "payload/container.h"
#include "payload/passes.h"
#include "product/lookup.h"
#include "run/state.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Entry;
using fixture::Pattern;

namespace {

// A stored ZIP archive of one entry, as small as the format allows.
Bytes StoredZip(const std::string& name, const Bytes& data) {
  uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  auto head = [&](Bytes& out, uint32_t signature, bool central) {
    fixture::PutWord(out, signature);
    if (central) out.insert(out.end(), {20, 3});  // made by Unix: names keep their case
    out.insert(out.end(), {10, 0, 0, 0, 0, 0, 0, 0, 0x21, 0});  // version, flags, stored, time, date
    fixture::PutWord(out, crc);
    fixture::PutWord(out, static_cast<uint32_t>(data.size()));
    fixture::PutWord(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), {static_cast<uint8_t>(name.size()), 0, 0, 0});
    if (central) out.insert(out.end(), 14, 0);  // comment, disk, attributes, local header at 0
    out.insert(out.end(), name.begin(), name.end());
  };
  Bytes out;
  head(out, 0x04034b50, false);
  out.insert(out.end(), data.begin(), data.end());
  uint32_t directory = static_cast<uint32_t>(out.size());
  head(out, 0x02014b50, true);
  uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
  fixture::PutWord(out, 0x06054b50);
  out.insert(out.end(), {0, 0, 0, 0, 1, 0, 1, 0});
  fixture::PutWord(out, directorySize);
  fixture::PutWord(out, directory);
  out.insert(out.end(), {0, 0});
  return out;
}

class FailingVolume : public testing::Test {
 protected:
  void SetUp() override {
    // patch.inf names a version that no registry knows: a product check that
    // ran would end with "missing". f0_a.zip runs from volume 0 through
    // volume 2, f0_b.zip lies in volume 3.
    entries = {{"patch.inf", Bytes{'n', 'o', '-', 's', 'u', 'c', 'h', '\r', '\n', 'x', '.', 'd', 'l', 'l'}},
               {"f0_a.zip", StoredZip("a.txt", Pattern(9000, 51))},
               {"f0_b.zip", StoredZip("b.txt", Pattern(2000, 52))}};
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
    std::sort(names.begin(), names.end());
    return names;
  }

  fixture::ScratchDir dir{"passes"};
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  fs::path work;
  std::unique_ptr<VolumeContainer> container;
};

TEST_F(FailingVolume, ArchivesAreListedAndUnpackedWhereTheyLie) {
  EXPECT_EQ(PassContainerArchives(container.get(), true), 0);
  // Listed in place: sized, and nothing written for them.
  EXPECT_EQ(gTotals.bytesExpected, 11000u);
  EXPECT_TRUE(WorkDirEmpty());
  EXPECT_EQ(PassContainerArchives(container.get(), false), 0);
  EXPECT_EQ(WorkDirFiles(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(fixture::ReadFile(work / "a.txt"), Pattern(9000, 51));
  EXPECT_EQ(fixture::ReadFile(work / "b.txt"), Pattern(2000, 52));
}

TEST_F(FailingVolume, VolumeCutShortAfterOpenIsNamedAsTheBytesAtFault) {
  // Volume 1 holds the middle of a.txt's data: the unpacking ends short there.
  EXPECT_EQ(PassContainerArchives(container.get(), true), 0);
  fs::resize_file(paths[1], 1000);
  PassOutcome outcome{};
  int32_t result = PassContainerArchives(container.get(), false, &outcome);
  EXPECT_GE(result, 2);
  EXPECT_EQ(outcome.result, result);
  EXPECT_FALSE(UnpackSucceeded(result));
  const StreamRange& bad = outcome.failedBytes;
  // The first byte that could not be read: 1,000 bytes into volume 1.
  EXPECT_EQ(bad.start, 5000u);
  EXPECT_EQ(bad.end, 5001u);
  EXPECT_NE(std::string(container->ReportDamagedSpan(bad.start, bad.end)).find("patch-001.bin'"), std::string::npos);
  EXPECT_FALSE(fs::exists(work / "f0_a.zip"));
}

TEST_F(FailingVolume, DamagedDataAreNamedByTheEntryThatHoldsThem) {
  // One byte of a.txt's data in volume 2 changed: the CRC fails, and the
  // part at fault is that entry, from its header in volume 0 to volume 2.
  Bytes volume = fixture::ReadFile(paths[2]);
  volume[500] ^= 1;
  fixture::WriteFile(paths[2], volume);
  PassOutcome outcome{};
  EXPECT_EQ(PassContainerArchives(container.get(), false, &outcome), 103);
  const StreamRange& bad = outcome.failedBytes;
  uint32_t archive = container->dataStart + container->entries[1]->offset;
  EXPECT_EQ(bad.start, archive);
  EXPECT_EQ(bad.end, archive + 30 + 5 + 9000);
}

TEST_F(FailingVolume, WriteFailureIsNoFaultOfTheBytes) {
  // A directory holds the name of a.txt: result 502, and no part is at fault.
  fs::create_directory(work / "a.txt");
  PassOutcome outcome{};
  outcome.failedBytes = StreamRange{1, 2};
  EXPECT_EQ(PassContainerArchives(container.get(), false, &outcome), 502);
  EXPECT_EQ(outcome.failedBytes.start, outcome.failedBytes.end);
}

TEST_F(FailingVolume, OutcomeNamesTheArchiveThatFailedAsThePayloadNamesIt) {
  // b.txt's data in volume 3 changed: f0_a.zip unpacks, f0_b.zip fails.
  Bytes volume = fixture::ReadFile(paths[3]);
  volume[volume.size() - 200] ^= 1;
  fixture::WriteFile(paths[3], volume);
  PassOutcome outcome{};
  EXPECT_EQ(PassContainerArchives(container.get(), true, &outcome), 0);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_STREQ(outcome.archive, "f0_b.zip");  // the last the pass came to
  std::strcpy(outcome.archive, "stale");
  EXPECT_EQ(PassContainerArchives(container.get(), false, &outcome), 103);
  EXPECT_EQ(outcome.result, 103);
  EXPECT_STREQ(outcome.archive, "f0_b.zip");
  EXPECT_GT(outcome.failedBytes.end, outcome.failedBytes.start);
}

TEST_F(FailingVolume, SoundContainerPassesThePayloadOn) {
  // The same steps on the sound container: patch.inf leads to the product
  // check's "missing", and the passes report the archives' own results.
  EXPECT_EQ(CheckInstalledProduct(container.get(), false), 1);
  EXPECT_EQ(PassContainerArchives(container.get(), true), 0);
  EXPECT_EQ(container->failedCopies, 0u);
  EXPECT_EQ(PassContainerArchives(container.get(), false), 0);
}

TEST_F(FailingVolume, PatchInfThatCannotBeCopiedStopsTheRunInTheExtractionPass) {
  // patch.inf lies at the start of the data, in volume 0; the volume as the
  // container names it is cut short there.
  fs::resize_file(paths[0], 1010);
  EXPECT_EQ(CheckInstalledProduct(container.get(), false), 0);
  EXPECT_FALSE(fs::exists(work / "patch.inf"));
  EXPECT_EQ(PassContainerArchives(container.get(), true), kResultEntryNotCopied);
  // A pass that stops before any archive names the one its caller last saw.
  PassOutcome outcome{};
  std::strcpy(outcome.archive, "f0_b.zip");
  EXPECT_EQ(PassContainerArchives(container.get(), false, &outcome), kResultEntryNotCopied);
  EXPECT_EQ(outcome.result, kResultEntryNotCopied);
  EXPECT_STREQ(outcome.archive, "f0_b.zip");
  EXPECT_TRUE(WorkDirEmpty());
}

}  // namespace
