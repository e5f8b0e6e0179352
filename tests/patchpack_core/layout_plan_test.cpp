// The big-mode layout planner: where the directory ends and each entry's
// data lie, how many volumes there are and what they are called, where a
// signature's filler goes, where the integrity record stands, and the
// layouts it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "payload/layout.h"
#include "writer/pack.h"

namespace {

const uint64_t kImages = 9000;  // where the container begins: behind both images

PackOptions Options(const std::string& output, uint64_t volumeSize, const std::vector<uint64_t>& sizes) {
  PackOptions o;
  o.output = output;
  o.big = true;
  o.volumeSize = volumeSize;
  for (size_t i = 0; i < sizes.size(); ++i) o.inputs.push_back(Input{"f0_" + std::to_string(i) + ".zip", "", sizes[i]});
  return o;
}

// The directory: the records of the integrity record's two parts first, then the inputs'.
uint64_t DirectorySize(const PackOptions& o, bool filler) {
  uint64_t size = 8 + 8 + std::strlen(kIntegrityEntryName) + 1 + 8 + std::strlen(kGuardsEntryName) + 1;
  for (const Input& in : o.inputs) size += 8 + in.name.size() + 1;
  return size + (filler ? 8 + std::strlen(kSignatureEntryName) + 1 : 0);
}

// The integrity record's size for o's inputs in that many volumes, its
// second part's, and both together.
uint32_t FirstPartSize(const PackOptions& o, bool filler, uint64_t volumes) {
  return static_cast<uint32_t>(IntegrityRecordSize(o.inputs.size() + 2 + (filler ? 1 : 0), volumes));
}
uint32_t SecondPartSize(const PackOptions& o, bool filler) {
  return static_cast<uint32_t>(GuardsRecordSize(o.inputs.size() + 2 + (filler ? 1 : 0)));
}
uint32_t RecordSize(const PackOptions& o, bool filler, uint64_t volumes) {
  return FirstPartSize(o, filler, volumes) + SecondPartSize(o, filler);
}

// A fresh plan of o behind the images.
bool Plan(const PackOptions& o, uint64_t reserve, BigLayout* l) {
  *l = BigLayout();
  return PlanBig(o, kImages, reserve, l);
}

// The (offset, size) of directory record i.
std::pair<uint32_t, uint32_t> Record(const BigLayout& l, size_t i) {
  size_t at = 8;
  for (size_t k = 0; k < i; ++k) at += 8 + std::strlen(reinterpret_cast<const char*>(&l.dir[at + 8])) + 1;
  auto word = [&](size_t p) {
    return static_cast<uint32_t>(l.dir[p] | l.dir[p + 1] << 8 | l.dir[p + 2] << 16 | l.dir[p + 3] << 24);
  };
  return {word(at), word(at + 4)};
}

TEST(LayoutPlan, OneFileHoldsTheEntriesOneBehindTheOther) {
  PackOptions o = Options("out/p.exe", 0, {100, 0, 50});
  BigLayout l;
  ASSERT_TRUE(Plan(o, 0, &l));
  const uint32_t r = RecordSize(o, false, 1);
  EXPECT_EQ(l.dataStart, kImages + DirectorySize(o, false));
  EXPECT_EQ(l.end, l.dataStart + r + 150);
  const uint32_t first = FirstPartSize(o, false, 1);
  EXPECT_EQ(Record(l, 0), std::make_pair(0u, first));  // the integrity record, first
  EXPECT_EQ(Record(l, 1), std::make_pair(first, SecondPartSize(o, false)));  // its second part
  EXPECT_EQ(Record(l, 2), std::make_pair(r, 100u));
  EXPECT_EQ(Record(l, 3), std::make_pair(r + 100u, 0u));
  EXPECT_EQ(Record(l, 4), std::make_pair(r + 100u, 50u));
  EXPECT_EQ(l.names, std::vector<std::string>{"out/p.exe"});
  EXPECT_EQ(l.pieces, (std::vector<long>{-2, -3, 0, 1, 2}));
  EXPECT_EQ(l.recordSize, first);
  EXPECT_EQ(l.guardsSize, SecondPartSize(o, false));
}

TEST(LayoutPlan, VolumesAreNamedAfterVolumeZeroAndOneThatHoldsAllIsNoVolumeSet) {
  PackOptions o = Options("out/p-000.exe", 16384, {20000, 10000});
  BigLayout l;
  ASSERT_TRUE(Plan(o, 0, &l));
  // The record holds a CRC for every volume: the plan settles on a count
  // that holds the record of that count.
  uint64_t end = kImages + DirectorySize(o, false) + RecordSize(o, false, l.names.size()) + 30000;
  ASSERT_EQ(l.names.size(), (end + 16383) / 16384);
  EXPECT_EQ(l.names[1], "out/p-001.bin");
  EXPECT_EQ(l.names.back(), "out/p-00" + std::to_string(l.names.size() - 1) + ".bin");
  EXPECT_EQ(l.volumeSize, 16384u);

  // The whole stream within one volume: a single file, whatever its name.
  PackOptions small = Options("out/patch.exe", 1 << 20, {1000});
  ASSERT_TRUE(Plan(small, 0, &l));
  EXPECT_EQ(l.volumeSize, 0u);
  EXPECT_EQ(l.names, std::vector<std::string>{"out/patch.exe"});
  // Exactly one volume full: still one file.
  uint64_t exact = (1 << 20) - kImages - DirectorySize(small, false) - RecordSize(small, false, 1);
  ASSERT_TRUE(Plan(Options("out/patch.exe", 1 << 20, {exact}), 0, &l));
  EXPECT_EQ(l.names.size(), 1u);
  // One byte more needs two, and the name must say volume 0.
  EXPECT_FALSE(Plan(Options("out/patch.exe", 1 << 20, {exact + 1}), 0, &l));
  EXPECT_TRUE(Plan(Options("out/patch-000.EXE", 1 << 20, {exact + 1}), 0, &l));
  EXPECT_EQ(l.names.size(), 2u);
}

TEST(LayoutPlan, TheSignaturesFillerEndsVolumeZeroBeforeTheFirstEntryThatRunsIntoIt) {
  const uint64_t volume = 65536, reserve = 4096;
  PackOptions o = Options("out/p-000.exe", volume, {20000, 40000, 30000});
  BigLayout l;
  ASSERT_TRUE(Plan(o, reserve, &l));
  uint64_t start = kImages + DirectorySize(o, true);
  const uint32_t r = RecordSize(o, true, l.names.size());
  EXPECT_EQ(l.dataStart, start);
  ASSERT_EQ(l.pieces, (std::vector<long>{-2, -3, 0, -1, 1, 2}));
  // The filler covers volume 0 from the first entry's end to its end; the
  // signer writes the last reserve bytes of it.
  EXPECT_EQ(Record(l, 3), std::make_pair(r + 20000u, static_cast<uint32_t>(volume - start - r - 20000)));
  EXPECT_EQ(l.fillerZeros, volume - start - r - 20000 - reserve);
  // The next entry begins volume 1.
  EXPECT_EQ(start + Record(l, 4).first, volume);
  EXPECT_EQ(l.reserve, reserve);
}

TEST(LayoutPlan, ASignedFileWhoseEntriesAllFitBeforeTheSignatureNeedsNoFiller) {
  PackOptions o = Options("out/p-000.exe", 65536, {1000, 2000});
  BigLayout l;
  ASSERT_TRUE(Plan(o, 4096, &l));
  EXPECT_EQ(l.reserve, 0u);
  EXPECT_EQ(l.pieces, (std::vector<long>{-2, -3, 0, 1}));
  EXPECT_EQ(l.dataStart, kImages + DirectorySize(o, false));
}

TEST(LayoutPlan, LayoutsTheBootstrapCannotReadAreRefused) {
  BigLayout l;
  // A volume smaller than the images and the directory.
  EXPECT_FALSE(Plan(Options("out/p-000.exe", 8192, {100000}), 0, &l));
  // A signature that would not begin on an 8-byte boundary.
  EXPECT_FALSE(Plan(Options("out/p-000.exe", 65536 + 4, {70000}), 4096, &l));
  // No room for a signature behind the directory.
  EXPECT_FALSE(Plan(Options("out/p-000.exe", 12288, {70000}), 4096, &l));
  // A stream that reaches 2^31.
  EXPECT_FALSE(Plan(Options("out/p.exe", 0, {kStreamLimit - kImages}), 0, &l));
  EXPECT_TRUE(Plan(Options("out/p.exe", 0, {kStreamLimit - kImages - 1000}), 0, &l));
  // More entries than a container holds, the integrity record's two parts counted.
  EXPECT_FALSE(Plan(Options("out/p.exe", 0, std::vector<uint64_t>(kMaxContainerEntries - 1, 1)), 0, &l));
  EXPECT_TRUE(Plan(Options("out/p.exe", 0, std::vector<uint64_t>(kMaxContainerEntries - 2, 1)), 0, &l));
  // Room in volume 0 for the directory but not for the record behind it.
  PackOptions tight = Options("out/p-000.exe", 0, {100000});
  tight.volumeSize = kImages + DirectorySize(tight, false) + 10;
  EXPECT_FALSE(Plan(tight, 0, &l));
}

}  // namespace
