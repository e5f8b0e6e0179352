// The portable rules of the deltas in the copy pass: which delta a target
// takes from the installed files, where its new file goes, and what the
// sizing pass counts for it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "delta/delta_index_writer.h"
#include "product/deltas.h"
#include "run/state.h"

namespace {

// An index of one target, x.dll, made from three counterparts in record
// order, and a second target below a folder with a whole copy.
std::vector<uint8_t> IndexBytes() {
  DeltaIndexRecords records;
  DeltaTargetRecord x;
  x.newSize = 5000;
  x.newCrc = 0x11111111;
  x.target = "x.dll";
  x.sources = {{100, 0xAAAA, 10, "x.dll", "~x_a.kdl"},
               {200, 0xBBBB, 20, "bin\\x.dll", "~x_b.kdl"},
               {100, 0xCCCC, 30, "x.dll", "~x_c.kdl"}};
  DeltaTargetRecord res;
  res.newSize = 70000;
  res.newCrc = 0x22222222;
  res.target = "res\\kes019.res";
  res.whole = "~res.whole";
  res.sources = {{300, 0xDDDD, 40, "res\\kes019.res", "~res.kdl"}};
  records.targets = {x, res};
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(WriteDeltaIndex(records, &bytes, &error)) << error;
  return bytes;
}

// The installed files: path -> (size, CRC); counts each look.
struct Installed {
  std::map<std::string, std::pair<uint32_t, uint32_t>> files;
  std::vector<std::string> looked;
};

bool Matches(void* context, const char* counterpart, uint32_t size, uint32_t crc) {
  Installed* installed = static_cast<Installed*>(context);
  installed->looked.push_back(counterpart);
  auto found = installed->files.find(counterpart);
  return found != installed->files.end() && found->second == std::make_pair(size, crc);
}

}  // namespace

TEST(DeltaChoice, TakesTheFirstRecordWhoseCounterpartHasItsSizeAndCrc) {
  std::vector<uint8_t> bytes = IndexBytes();
  DeltaIndex index;
  ASSERT_EQ(kIndexSound, ReadDeltaIndex(bytes.data(), static_cast<uint32_t>(bytes.size()), &index));
  DeltaTarget x;
  ReadDeltaTarget(index, index.firstTarget, &x);
  struct Case {
    const char* what;
    std::map<std::string, std::pair<uint32_t, uint32_t>> files;
    const char* delta;  // null: none matches
    size_t looks;       // records looked at before the choice
  } cases[] = {
      {"the first release", {{"x.dll", {100, 0xAAAA}}}, "~x_a.kdl", 1},
      {"another path of the second", {{"bin\\x.dll", {200, 0xBBBB}}, {"x.dll", {1, 1}}}, "~x_b.kdl", 2},
      {"same path and size, another CRC", {{"x.dll", {100, 0xCCCC}}}, "~x_c.kdl", 3},
      {"both first and second present", {{"x.dll", {100, 0xAAAA}}, {"bin\\x.dll", {200, 0xBBBB}}}, "~x_a.kdl", 1},
      {"changed by a byte", {{"x.dll", {100, 0xAAAB}}}, nullptr, 3},
      {"right CRC, other size", {{"x.dll", {101, 0xAAAA}}}, nullptr, 3},
      {"missing", {}, nullptr, 3},
  };
  for (const Case& c : cases) {
    Installed installed;
    installed.files = c.files;
    DeltaSource source;
    bool chosen = ChooseDeltaSource(index, x, Matches, &installed, &source);
    EXPECT_EQ(c.delta != nullptr, chosen) << c.what;
    if (chosen && c.delta) EXPECT_STREQ(c.delta, source.delta) << c.what;
    EXPECT_EQ(c.looks, installed.looked.size()) << c.what;
  }
}

TEST(DeltaChoice, CountsEachTargetsNewSizeOnceWhateverItIsMadeFrom) {
  std::vector<uint8_t> bytes = IndexBytes();
  DeltaIndex index;
  ASSERT_EQ(kIndexSound, ReadDeltaIndex(bytes.data(), static_cast<uint32_t>(bytes.size()), &index));
  ProgressTotals totals = {};
  CountDeltaTargets(index, &totals);
  EXPECT_EQ(5000u + 70000u, totals.bytesExpected);
  EXPECT_EQ(5u + 69u, totals.kilobytesNeeded);  // whole kilobytes, rounded up
}

TEST(DeltaTargetPath, PlacesTheTargetBelowTheWorkDirectoryAndRefusesDevices) {
  struct Case {
    const char* target;
    const char* expected;  // empty: refused
  } cases[] = {
      {"x.dll", "C:\\T\\sv1.tmp\\x.dll"},
      {"res\\de\\kes019.res", "C:\\T\\sv1.tmp\\res\\de\\kes019.res"},
      {"nul", ""},
      {"res\\con.txt", ""},
      {"aux\\x.dll", ""},
      {"com1.dll", ""},
      {"console\\x.dll", "C:\\T\\sv1.tmp\\console\\x.dll"},
      {"x\\nul.d\\y", ""},
  };
  for (const Case& c : cases) {
    char out[kPathSize] = "unchanged";
    EXPECT_EQ(c.expected[0] != 0, DeltaTargetPath("C:\\T\\sv1.tmp", c.target, out, sizeof out)) << c.target;
    EXPECT_STREQ(c.expected, out) << c.target;
  }
  // Never cut: a path one character too long for the buffer is refused.
  std::string dir(kPathSize - 6, 'd');
  char out[kPathSize];
  EXPECT_TRUE(DeltaTargetPath(dir.c_str(), "x.dl", out, sizeof out));
  EXPECT_FALSE(DeltaTargetPath(dir.c_str(), "x.dll", out, sizeof out));
  EXPECT_STREQ("", out);
}
