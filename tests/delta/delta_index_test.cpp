// The deltas' index: what patchpack writes reads back record for record, and
// an index that breaks a rule is refused whole, for the rule it breaks.
#include <gtest/gtest.h>

#include <zlib.h>

#include "delta/delta_index_writer.h"
#include "payload/delta/format.h"
#include "payload/delta/index.h"

namespace {

// Checks the writer and the readers of the delta index against each other. Sample gives sound
// records that cover both kinds of target, with and without a whole copy, and reuse records
// including an empty file. The tests turn them into bytes and read them back, spoil one record
// before writing, or damage the bytes after writing. A damaged index has to be resealed before it
// is read wherever a record rule is meant to answer, because otherwise the size or the CRC would
// refuse it first.
DeltaIndexRecords Sample() {
  DeltaIndexRecords r;
  DeltaTargetRecord a;
  a.newSize = 1000;
  a.newCrc = 0x11223344;
  a.target = "program\\kes019.dll";
  a.sources = {{900, 0xAAAA0001, 120, "kes019.dll", "~delta-00001.kdl"},
               {901, 0xAAAA0002, 130, "program\\kes019.dll", "~delta-00002.kdl"}};
  DeltaTargetRecord b;
  b.newSize = 0;
  b.newCrc = 0;
  b.target = "setup.bin";
  b.whole = "~whole-00003.bin";
  b.sources = {{5, 0xBBBB0000, 40, "setup.bin", "~delta-00003.kdl"}};
  r.targets = {a, b};
  r.reuse = {{77, 0xC0FFEE, "kes020.res"}, {0, 0, "empty.txt"}};
  return r;
}

// A refusal by the writer is recorded as a failure but does not stop the test, which goes on with
// whatever bytes came out.
std::vector<uint8_t> Bytes(const DeltaIndexRecords& r) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(WriteDeltaIndex(r, &out, &error)) << error;
  return out;
}

// Sets the index's own CRC again after a change, so that the record rules
// and not the CRC meet the change.
void Reseal(std::vector<uint8_t>* b) {
  // The size goes in first because the CRC at byte 4 covers everything from byte 8 on, the size
  // included. The buffer must hold at least 12 bytes.
  PutDeltaWord(b->data() + 8, static_cast<uint32_t>(b->size()));
  PutDeltaWord(b->data() + 4, static_cast<uint32_t>(crc32(0, b->data() + 8, static_cast<uInt>(b->size() - 8))));
}

TEST(DeltaIndex, RecordsReadBackAsWritten) {
  DeltaIndexRecords in = Sample();
  std::vector<uint8_t> bytes = Bytes(in);
  DeltaIndexRecords back;
  std::string error;
  ASSERT_TRUE(ReadDeltaIndexRecords(bytes.data(), bytes.size(), &back, &error)) << error;
  ASSERT_EQ(back.targets.size(), 2u);
  EXPECT_EQ(back.targets[0].target, "program\\kes019.dll");
  EXPECT_EQ(back.targets[0].newCrc, 0x11223344u);
  ASSERT_EQ(back.targets[0].sources.size(), 2u);
  EXPECT_EQ(back.targets[0].sources[1].counterpart, "program\\kes019.dll");
  EXPECT_EQ(back.targets[0].sources[1].delta, "~delta-00002.kdl");
  EXPECT_EQ(back.targets[0].sources[1].oldSize, 901u);
  EXPECT_TRUE(back.targets[0].whole.empty());
  EXPECT_EQ(back.targets[1].whole, "~whole-00003.bin");
  ASSERT_EQ(back.reuse.size(), 2u);
  EXPECT_EQ(back.reuse[0].name, "kes020.res");
  EXPECT_EQ(back.reuse[0].crc, 0xC0FFEEu);

  DeltaIndex index;
  ASSERT_EQ(ReadDeltaIndex(bytes.data(), static_cast<uint32_t>(bytes.size()), &index), kIndexSound);
  ReuseFile found;
  // The lookup ignores case but compares the whole name: the same name without its last letter
  // finds nothing.
  ASSERT_TRUE(FindReuseFile(index, "KES020.RES", &found));
  EXPECT_EQ(found.size, 77u);
  EXPECT_FALSE(FindReuseFile(index, "kes020.re", &found));
}

TEST(DeltaIndex, EmptyIndexIsSound) {
  std::vector<uint8_t> bytes = Bytes(DeltaIndexRecords());
  // Without records the index is its header and nothing more.
  EXPECT_EQ(bytes.size(), static_cast<size_t>(kDeltaIndexHeaderSize));
  DeltaIndex index;
  EXPECT_EQ(ReadDeltaIndex(bytes.data(), static_cast<uint32_t>(bytes.size()), &index), kIndexSound);
}

TEST(DeltaIndex, WriterRefusesRecordsTheReaderWouldRefuse) {
  struct Case {
    const char* what;
    void (*spoil)(DeltaIndexRecords*);
  } cases[] = {
      {"absolute target", [](DeltaIndexRecords* r) { r->targets[0].target = "\\windows\\x.dll"; }},
      {"drive", [](DeltaIndexRecords* r) { r->targets[0].target = "c:x.dll"; }},
      {"parent part", [](DeltaIndexRecords* r) { r->targets[0].target = "a\\..\\x.dll"; }},
      {"dots and blanks", [](DeltaIndexRecords* r) { r->targets[0].sources[0].counterpart = ". .\\x.dll"; }},
      {"empty part", [](DeltaIndexRecords* r) { r->targets[0].target = "a\\\\x.dll"; }},
      {"slash", [](DeltaIndexRecords* r) { r->targets[0].target = "a/x.dll"; }},
      {"delta without tilde", [](DeltaIndexRecords* r) { r->targets[0].sources[0].delta = "f0_a.zip"; }},
      {"delta in a folder", [](DeltaIndexRecords* r) { r->targets[0].sources[0].delta = "~a\\b"; }},
      {"whole without tilde", [](DeltaIndexRecords* r) { r->targets[1].whole = "patch.inf"; }},
      {"reuse in a folder", [](DeltaIndexRecords* r) { r->reuse[0].name = "res\\kes020.res"; }},
      {"target twins", [](DeltaIndexRecords* r) { r->targets[1].target = "PROGRAM\\Kes019.dll"; }},
      {"reuse twins", [](DeltaIndexRecords* r) { r->reuse[1].name = "Kes020.RES"; }},
      {"no deltas", [](DeltaIndexRecords* r) { r->targets[0].sources.clear(); }},
      {"long text", [](DeltaIndexRecords* r) { r->targets[0].target = std::string(260, 'a'); }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh sample in one place, so a refusal can come only from that change.
    // The twins differ from their partners in case alone, which must still count as the same name.
    DeltaIndexRecords r = Sample();
    c.spoil(&r);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(WriteDeltaIndex(r, &out, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(DeltaIndex, DamagedBytesAreRefusedForWhatIsWrong) {
  std::vector<uint8_t> good = Bytes(Sample());
  auto fault = [](std::vector<uint8_t> b) {
    DeltaIndex index;
    return ReadDeltaIndex(b.data(), static_cast<uint32_t>(b.size()), &index);
  };
  std::vector<uint8_t> b = good;
  // Ten bytes end inside the size word at byte 8.
  b.resize(10);
  EXPECT_EQ(fault(b), kIndexCut);
  b = good;
  // The stored size still counts the lost byte, so the index is reported as cut and not as a CRC
  // fault.
  b.pop_back();
  EXPECT_EQ(fault(b), kIndexCut);
  b = good;
  b[0] = 'X';
  EXPECT_EQ(fault(b), kIndexNotOurs);
  b = good;
  // Byte 30 lies in the part the CRC covers; it is not resealed here, since the CRC itself is
  // under test.
  b[30] ^= 1;
  EXPECT_EQ(fault(b), kIndexCrc);
  // Counts and lengths that no longer hold together, the CRC made good.
  b = good;
  // A count of three, where the sample has two targets and two reuse records.
  PutDeltaWord(b.data() + 12, 3);
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexRecord);
  b = good;
  // Resealing counts the surplus byte into the size, so only the rule that the records fill the
  // index exactly can refuse it.
  b.push_back(0);
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexRecord);
  b = good;
  b[kDeltaIndexHeaderSize + kDeltaTargetFixedSize] = 0xFF;  // the first target's length
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexRecord);
  b = good;
  b[kDeltaIndexHeaderSize + 10] = 2;  // an unknown flag
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexRecord);
  b = good;
  // The text follows its two length bytes, so this replaces the 'p' of "program". The record still
  // holds together and only the path rule is broken.
  b[kDeltaIndexHeaderSize + kDeltaTargetFixedSize + 2] = '\\';  // the target now starts with '\'
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexPath);
  b = good;
  // This hits the 'o' of "program"; the stored length stays right, yet the text would end early
  // when read as a C string.
  b[kDeltaIndexHeaderSize + kDeltaTargetFixedSize + 4] = 0;  // a zero inside the target
  Reseal(&b);
  EXPECT_EQ(fault(b), kIndexRecord);
  // Every cut of the sound index is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    b.assign(good.begin(), good.begin() + static_cast<long>(n));
    // From 12 bytes on, the size and CRC are made to fit the cut, which leaves the refusal to the
    // header and record rules. Shorter cuts have no room for the size word and are read as they
    // are.
    if (b.size() >= 12) Reseal(&b);
    EXPECT_NE(fault(b), kIndexSound) << n;
  }
}

}  // namespace
