// Marker fields, the extract-only arguments, the lock file path and the
// progress arithmetic of the bootstrap's start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/startup.h"
#include "environment/text.h"
#include "payload/markers.h"
#include "run/state.h"

namespace {

// The field is cut at its first x and the rest read as a decimal number with optional blanks and
// sign. A field starting with x, or with no digits such as abc, gives 0. Digits beyond 32 bits
// wrap instead of saturating: 12345678901234 leaves 1942892530.
TEST(MarkerFields, UnloadFieldIsReadUpToItsFiller) {
  struct {
    const char* field;
    int32_t value;
  } cases[] = {
      {"xxxxxxxxxxxxxxx", 0},
      {"176128xxxxxxxxx", 176128},
      {"000176128xxxxxx", 176128},  // leading zeros: decimal, never octal
      {"0xxxxxxxxxxxxxx", 0},
      {"12x45xxxxxxxxxx", 12},       // cut at the first x
      {"x2345xxxxxxxxxx", 0},        // starts with x: unpatched
      {" 42xxxxxxxxxxxx", 42},       // leading white space skipped
      {"-5xxxxxxxxxxxxx", -5},
      {"2147483647xxxxx", 2147483647},
      {"12345678901234x", (int32_t)(uint32_t)(12345678901234ULL & 0xffffffffu)},
      {"abcxxxxxxxxxxxx", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUnloadField(c.field), c.value) << c.field;
}

// This reader has no filler rule of its own: the number simply ends at the first character that is
// no digit, so 5x5 gives 5 and a field starting with p gives 0. The wrapped value can come out
// negative: 999999999999999 modulo 2^32 is 2764472319, which is -1530494977 as an int32_t.
TEST(MarkerFields, BigfileFieldStopsAtTheFirstNonDigit) {
  struct {
    const char* field;
    int32_t value;
  } cases[] = {
      {"patchpatchpatch", 0},
      {"200000tchpatch", 200000},
      {"000200000atchpa", 200000},
      {"0atchpatchpatch", 0},
      {"5x5patchpatchpa", 5},
      {"\t7patchpatchpat", 7},
      {"+9patchpatchpat", 9},
      {"999999999999999", (int32_t)(uint32_t)(999999999999999ULL & 0xffffffffu)},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBigfileField(c.field), c.value) << c.field;
}

TEST(MarkerFields, OnlyTheFifteenCharactersOfTheFieldCount) {
  // All nineteen characters are digits, so only the length limit can end the number, after
  // 123456789012345.
  EXPECT_EQ(ParseBigfileField("1234567890123456789"),
            (int32_t)(uint32_t)(123456789012345ULL & 0xffffffffu));
  // The 7 is the sixteenth character and must be dropped, which leaves fourteen zeros and a 1.
  EXPECT_EQ(ParseUnloadField("0000000000000017"), 1);
}

// target is the text expected in the buffer, which is the empty string both when extract-only is
// off and when no target follows the switch.
struct ExtractCase {
  const char* arguments;
  bool extractOnly;
  const char* target;
};

// The switch counts only at the very start, in lower case, and as a prefix, so -extractfoo passes
// too. The target is everything behind the first blank, copied as it stands: a second blank and
// the quotes stay in it. A tab is no blank, so the tab case selects extract-only with an empty
// target.
const ExtractCase kExtractCases[] = {
    {"-extract d:\\out", true, "d:\\out"},
    {"-extractfoo d:\\out", true, "d:\\out"},
    {"-extract", true, ""},
    {"-extract ", true, ""},
    {"-extract  d:\\out", true, " d:\\out"},
    {"-extract \"d:\\my out\"", true, "\"d:\\my out\""},
    {"-extract d:\\a b  c", true, "d:\\a b  c"},
    {"-extract\td:\\out", true, ""},
    {"-EXTRACT d:\\out", false, ""},
    {"/extract d:\\out", false, ""},
    {"x -extract d:\\out", false, ""},
    {"-extrac d:\\out", false, ""},
    {"", false, ""},
};

TEST(ExtractArguments, SelectExtractOnlyAndTheTarget) {
  for (const ExtractCase& c : kExtractCases) {
    char target[kExtractTargetSize];
    // With the buffer filled beforehand, an expected empty target proves that the parser wrote a
    // terminator, also when it returns false.
    memset(target, '#', sizeof target);
    EXPECT_EQ(ParseExtractArguments(c.arguments, target, sizeof target), c.extractOnly) << c.arguments;
    EXPECT_STREQ(target, c.target) << c.arguments;
  }
}

TEST(ExtractArguments, OverlongTargetIsCutToTheField) {
  std::string target(700, 'd');
  std::string arguments = "-extract " + target;
  // The sixteen spare bytes catch an overrun inside the array, where the '#' check below can see
  // it.
  char field[kExtractTargetSize + 16];
  memset(field, '#', sizeof field);
  EXPECT_TRUE(ParseExtractArguments(arguments.c_str(), field, kExtractTargetSize));
  EXPECT_EQ(std::string(field), target.substr(0, kExtractTargetSize - 1));
  EXPECT_EQ(field[kExtractTargetSize], '#');
}

TEST(CommandLine, IsCopiedWholeOrCutAtItsCapacity) {
  char field[kCommandLineSize + 16];
  memset(field, '#', sizeof field);
  CopyCut(field, "-extract  \"d:\\out\" /q", kCommandLineSize);
  EXPECT_STREQ(field, "-extract  \"d:\\out\" /q");
  CopyCut(field, "", kCommandLineSize);
  EXPECT_STREQ(field, "");
  // This is the longest text that fits whole: one byte of the capacity belongs to the terminating
  // zero.
  std::string exact(kCommandLineSize - 1, 'a');
  CopyCut(field, exact.c_str(), kCommandLineSize);
  EXPECT_EQ(std::string(field), exact);
  std::string longer(3000, 'b');
  memset(field, '#', sizeof field);
  CopyCut(field, longer.c_str(), kCommandLineSize);
  EXPECT_EQ(std::string(field), longer.substr(0, kCommandLineSize - 1));
  EXPECT_EQ(field[kCommandLineSize], '#');
}

// Only a base of exactly three characters that ends in a slash of either kind loses its last
// character before the name is added. That is why c:/ comes out with a backslash, while tmp has
// the same length but keeps its p.
TEST(LockFilePath, IsTheBaseAndTheFileNameWithOneSeparator) {
  char path[kPathSize];
  ASSERT_TRUE(ComposeLockFilePath("c:\\", path, sizeof path));
  EXPECT_STREQ(path, "c:\\__loader.tmp");
  ASSERT_TRUE(ComposeLockFilePath("c:\\temp", path, sizeof path));
  EXPECT_STREQ(path, "c:\\temp\\__loader.tmp");
  ASSERT_TRUE(ComposeLockFilePath("c:/", path, sizeof path));
  EXPECT_STREQ(path, "c:\\__loader.tmp");
  // A three-character directory that is no drive root keeps all three.
  ASSERT_TRUE(ComposeLockFilePath("tmp", path, sizeof path));
  EXPECT_STREQ(path, "tmp\\__loader.tmp");
  ASSERT_TRUE(ComposeLockFilePath("c:\\windows", path, sizeof path));
  EXPECT_STREQ(path, "c:\\windows\\__loader.tmp");
}

TEST(LockFilePath, TooLongForAPathIsRefused) {
  char path[kPathSize + 8];
  // The separator and __loader.tmp take 13 characters and the terminating zero one more, so this
  // is the longest base that still fits.
  std::string fits(kPathSize - 1 - 13, 'a');
  ASSERT_TRUE(ComposeLockFilePath(fits.c_str(), path, kPathSize));
  EXPECT_EQ(strlen(path), (size_t)kPathSize - 1);
  memset(path, '#', sizeof path);
  // One character more must be refused outright. The buffer then holds an empty string, and the
  // untouched second byte shows that no shortened path was left behind it.
  std::string tooLong = fits + "a";
  EXPECT_FALSE(ComposeLockFilePath(tooLong.c_str(), path, kPathSize));
  EXPECT_STREQ(path, "");
  EXPECT_EQ(path[1], '#');
}

TEST(Percent, IsClampedToZeroToHundred) {
  EXPECT_EQ(ClampPercent(-1), 0);
  EXPECT_EQ(ClampPercent(INT32_MIN), 0);
  EXPECT_EQ(ClampPercent(0), 0);
  EXPECT_EQ(ClampPercent(57), 57);
  EXPECT_EQ(ClampPercent(100), 100);
  EXPECT_EQ(ClampPercent(101), 100);
  EXPECT_EQ(ClampPercent(INT32_MAX), 100);
}

// The totals are global, so they are reset on both sides of each test. Otherwise the bytes and
// last position of one test would count as an earlier file in the next.
class Progress : public testing::Test {
 protected:
  void SetUp() override { ResetBootstrapState(); }
  void TearDown() override { ResetBootstrapState(); }
};

// A report that is not above the previous one starts a new piece, and the previous position is
// then added to bytesDone. Equal positions count as well: the second 131072 closes off the first,
// giving 262144 / 2621 = 100. The final report of 0 closes off the last 10 bytes, so bytesDone
// ends at the exact size.
TEST_F(Progress, CopiedChunksAddUpToTheFileSize) {
  const uint32_t size = 2 * 131072 + 10;
  gTotals.bytesExpected = size;
  EXPECT_EQ(AccountProgress(131072), 50);  // 131072 / 2621
  EXPECT_EQ(AccountProgress(131072), 100);
  EXPECT_EQ(gTotals.bytesDone, 131072u);
  EXPECT_EQ(AccountProgress(10), 100);
  EXPECT_EQ(AccountProgress(0), 100);
  EXPECT_EQ(gTotals.bytesDone, size);
  EXPECT_EQ(gTotals.lastPosition, 0);
}

TEST_F(Progress, UnpackedFilesAreClosedOffByTheNextFilesFirstReport) {
  gTotals.bytesExpected = 100000;  // 1000 bytes per percent
  EXPECT_EQ(AccountProgress(2048), 2);
  EXPECT_EQ(AccountProgress(4096), 4);
  EXPECT_EQ(AccountProgress(5000), 5);
  EXPECT_EQ(gTotals.bytesDone, 0u);
  // 2048 is below 5000, so the total becomes 5000 + 2048 = 7048, which is 7 percent.
  EXPECT_EQ(AccountProgress(2048), 7);  // next file: 5000 closed off
  EXPECT_EQ(gTotals.bytesDone, 5000u);
  EXPECT_EQ(AccountProgress(3000), 8);
  // A small file whose last position is below the next file's first report
  // is never added: the bar shows a little less than was written.
  EXPECT_EQ(AccountProgress(1000), 9);  // 5000 + 3000 + 1000
  EXPECT_EQ(gTotals.bytesDone, 8000u);
  // 2048 is above the last position of 1000, so it looks like progress within the same file and
  // closes nothing off.
  EXPECT_EQ(AccountProgress(2048), 10);  // 1000 lost: 8000 + 2048
  EXPECT_EQ(gTotals.bytesDone, 8000u);
}

// The quotient may go far past 100 and is clamped: 50000 / 10 would be 5000 percent.
TEST_F(Progress, MoreThanExpectedIsHundredPercent) {
  gTotals.bytesExpected = 1000;
  EXPECT_EQ(AccountProgress(990), 99);
  EXPECT_EQ(AccountProgress(1000), 100);
  EXPECT_EQ(AccountProgress(50000), 100);
  EXPECT_EQ(AccountProgress(INT32_MAX), 100);
  gTotals.bytesExpected = 150;  // a hundredth of 1: every byte a percent
  // Both fields are cleared because the last position is still INT32_MAX. Without that, the
  // repeated report would count as a further file on top of the earlier ones.
  gTotals.bytesDone = 0;
  gTotals.lastPosition = 0;
  EXPECT_EQ(AccountProgress(INT32_MAX), 100);
}

// With nothing expected there is no number to divide by, so the result is -1 instead of a
// percentage. The position is not remembered either: the drop from 5000 to 1 closes nothing off.
TEST_F(Progress, NothingExpectedLeavesTheTotalsAlone) {
  EXPECT_EQ(AccountProgress(5000), -1);
  EXPECT_EQ(AccountProgress(1), -1);
  EXPECT_EQ(gTotals.bytesDone, 0u);
  EXPECT_EQ(gTotals.lastPosition, 0);
}

// Below 100 bytes a hundredth of the total rounds down to 0 and cannot be the divisor, so the
// share is worked out directly. 49 of 50 gives 98, and 98 of 99 is rounded down from 98.99 to 98.
TEST_F(Progress, FewerThanHundredBytesExpectedGiveTheExactShare) {
  gTotals.bytesExpected = 50;
  EXPECT_EQ(AccountProgress(0), 0);
  EXPECT_EQ(AccountProgress(25), 50);
  EXPECT_EQ(AccountProgress(49), 98);
  EXPECT_EQ(AccountProgress(50), 100);
  EXPECT_EQ(AccountProgress(10), 100);  // next file, 60 of 50
  ResetBootstrapState();
  gTotals.bytesExpected = 1;
  EXPECT_EQ(AccountProgress(0), 0);
  EXPECT_EQ(AccountProgress(1), 100);
  ResetBootstrapState();
  gTotals.bytesExpected = 99;
  EXPECT_EQ(AccountProgress(98), 98);
  EXPECT_EQ(AccountProgress(99), 100);
}

}  // namespace
