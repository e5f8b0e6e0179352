// The ZIP writer of patchpack build: what it writes is read back by the
// bootstrap's own reader (and on the host by bsdtar, 7-Zip and Python's
// zipfile) byte for byte, the same at every thread count.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/files.h"
#include "payload/zip/zip.h"
#include "writer/archive_cut.h"
#include "writer/zip_writer.h"

namespace {

// The casts to uint8_t stop a char above 0x7f from being sign-extended and spilling ones into the
// high bits. ZIP fields are little-endian, so the bytes 50 4b read as 0x4b50. The caller must make
// sure that at + 1 lies inside s.
uint32_t Get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
// The low half comes first: 50 4b 05 06 gives 0x4b50 | 0x0605 << 16 = 0x06054b50.
uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// A fixed seed gives the same bytes on each call, so a test can call Cases() again and compare the
// unpacked files with a fresh copy.
std::string Noise(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, 0);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string Text(size_t n) {
  std::string s;
  // The number wraps after 96, so the text repeats every 97 lines and deflates well. The loop
  // overshoots n, and the resize cuts the last line to hit it exactly.
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the release notes\n";
  s.resize(n);
  return s;
}

// One file of the fixture: the name it is stored under and its contents.
struct Case {
  const char* name;
  std::string data;
  uint16_t method;  // what the writer must choose
};

// The order matters: tests reach entries by index (1 is renamed, 3 is the 3 MiB text) and expect
// the records in the same order.
std::vector<Case> Cases() {
  return {
      {"empty.txt", "", 0},
      {"readme.txt", Text(300), 8},
      {"data/noise.bin", Noise(200000, 1), 0},  // deflate does not shrink it: stored
      {"data/sub/big.txt", Text(3 << 20), 8},    // several read pieces
      {"setup.exe", Text(5000) + Noise(5000, 2), 8},
  };
}

// Gives each test its own scratch directory and one ZipMember for each case. Tests may change
// members before calling Write, which archives whatever the vector holds then.
class ZipWriter : public ::testing::Test {
 protected:
  std::string dir, home;
  std::vector<ZipMember> members;

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    home = buf;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    MakeDir(KES_ZIPWRITER_SCRATCH);
    // Must still resolve after Unpack has changed the working directory, since the archive paths
    // are built on it.
    dir = std::string(KES_ZIPWRITER_SCRATCH) + "/" + t->name();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    MakeDir(dir.c_str());
    MakeDir((dir + "/in").c_str());
    MakeDir((dir + "/out").c_str());
    int n = 0;
    for (const Case& c : Cases()) {
      // Sources are named by number, so the names and subdirectories seen after unpacking can come
      // only from ZipMember::name.
      std::string path = dir + "/in/" + std::to_string(n++);
      WriteAll(path, c.data);
      ZipMember m;
      m.name = c.name;
      m.path = path;
      members.push_back(m);
    }
  }
  // Goes back even when a test ended early, so that the next SetUp does not record an output
  // directory as home.
  void TearDown() override { ASSERT_EQ(chdir(home.c_str()), 0); }

  // Uses EXPECT because ASSERT works only in functions returning void, so the path is returned
  // even when writing failed. Without records from the caller, a local vector takes them and is
  // dropped.
  std::string Write(const std::string& name, ZipWriterOptions o, std::vector<ZipRecord>* records = nullptr) {
    std::vector<ZipRecord> own;
    std::string error, path = dir + "/" + name;
    EXPECT_TRUE(WriteZipArchive(members, path, o, records ? records : &own, &error)) << error;
    return path;
  }

  // Unpacks archive into out with the bootstrap's reader, as the bootstrap
  // calls it, and returns its result.
  int Unpack(const std::string& archive, const std::string& out) {
    MakeDir(out.c_str());
    // The reader is given no output directory and unpacks into the working directory, hence the
    // change there and back around the call.
    EXPECT_EQ(chdir(out.c_str()), 0);
    int r = UnzipArchive(archive.c_str(), "*.*", "qq", nullptr);
    EXPECT_EQ(chdir(home.c_str()), 0);
    return r;
  }
};

ZipWriterOptions At(unsigned threads) {
  ZipWriterOptions o;
  o.threads = threads;
  // With a fixed time the archive does not depend on when the input files were written, which the
  // checks on the time fields need.
  o.fixedTime = true;
  o.time = 1700000000;  // 2023-11-14 22:13:20 UTC
  return o;
}

TEST_F(ZipWriter, BootstrapUnpacksEveryFileByteForByte) {
  std::vector<ZipRecord> records;
  std::string archive = Write("a.zip", At(4), &records);
  // "empty.txt" has a "." and so has everything else: *.* takes them all.
  EXPECT_EQ(Unpack(archive, dir + "/out"), 0);
  std::vector<Case> cases = Cases();
  // Stops here on a mismatch, because the loop indexes records by the position in cases.
  ASSERT_EQ(records.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ReadAll(dir + "/out/" + cases[i].name), cases[i].data) << cases[i].name;
    EXPECT_EQ(records[i].method, cases[i].method) << cases[i].name;
    EXPECT_EQ(records[i].name, cases[i].name);
  }
}

TEST_F(ZipWriter, RecordsHoldWhatTheBootstrapNeedsAndNothingElse) {
  // A hex escape runs on through every hex digit; the "s" and the "." end these, so each pair is
  // the two UTF-8 bytes of one accented letter.
  members[1].name = "r\xc3\xa9sum\xc3\xa9.txt";
  members[1].utf8 = true;
  std::string zip = ReadAll(Write("a.zip", At(2)));
  // The end record is 22 bytes when it carries no archive comment, so it starts that far from the
  // end. Its offset 10 holds the member count and offset 16 the start of the central directory.
  size_t end = zip.size() - 22;
  ASSERT_EQ(Get32(zip, end), 0x06054b50u);
  EXPECT_EQ(Get16(zip, end + 10), members.size());
  size_t at = Get32(zip, end + 16);
  for (size_t i = 0; i < members.size(); ++i) {
    ASSERT_EQ(Get32(zip, at), 0x02014b50u);
    EXPECT_EQ(Get16(zip, at + 4) >> 8, 10u) << "made by Windows NTFS, neither lower-cased nor OEM";
    EXPECT_EQ(Get16(zip, at + 8), members[i].utf8 ? 0x0800u : 0u) << "only bit 11, never a data descriptor";
    // DOS time counts seconds in steps of two, so 20 is stored as 10; the year below counts from
    // 1980, so 2023 is 43.
    EXPECT_EQ(Get16(zip, at + 12), (22u << 11) | (13u << 5) | 10u) << "22:13:20";
    EXPECT_EQ(Get16(zip, at + 14), (43u << 9) | (11u << 5) | 14u) << "2023-11-14";
    EXPECT_EQ(Get16(zip, at + 30), 0u) << "no extra field";
    size_t local = Get32(zip, at + 42);
    EXPECT_EQ(Get32(zip, local), 0x04034b50u);
    EXPECT_EQ(Get16(zip, local + 26), Get16(zip, at + 28));
    EXPECT_EQ(Get16(zip, local + 28), 0u) << "no extra field";
    EXPECT_EQ(Get16(zip, local + 6), Get16(zip, at + 8));
    EXPECT_EQ(zip.substr(at + 46, Get16(zip, at + 28)), members[i].name);
    // The fixed part of a central header is 46 bytes. Adding only the name length works because
    // the extra field was checked to be empty; a wrong step fails the signature check of the next
    // round.
    at += 46 + Get16(zip, at + 28);
  }
}

TEST_F(ZipWriter, SameBytesAtEveryThreadCount) {
  std::string one = ReadAll(Write("1.zip", At(1)));
  EXPECT_EQ(ReadAll(Write("3.zip", At(3))), one);
  // More threads than the five members.
  EXPECT_EQ(ReadAll(Write("16.zip", At(16))), one);
}

TEST_F(ZipWriter, LevelZeroStoresEverything) {
  ZipWriterOptions o = At(2);
  o.level = 0;
  std::vector<ZipRecord> records;
  std::string archive = Write("s.zip", o, &records);
  for (const ZipRecord& r : records) EXPECT_EQ(r.method, 0) << r.name;
  EXPECT_EQ(Unpack(archive, dir + "/out"), 0);
  EXPECT_EQ(ReadAll(dir + "/out/data/sub/big.txt"), Cases()[3].data);
}

TEST_F(ZipWriter, PartsOfAnArchiveUnpackToTheWhole) {
  std::vector<ZipRecord> records;
  std::string whole = Write("w.zip", At(2), &records);
  std::string error;
  // The numbers are the first member and a count: 0, 2 takes members 0 and 1, and 2, 3 takes
  // members 2 to 4.
  ASSERT_TRUE(CopyZipPart(whole, records, 0, 2, dir + "/p1.zip", &error)) << error;
  ASSERT_TRUE(CopyZipPart(whole, records, 2, 3, dir + "/p2.zip", &error)) << error;
  EXPECT_EQ(ReadAll(dir + "/p1.zip").size(), ZipPartSize(records, 0, 2));
  EXPECT_EQ(ReadAll(dir + "/p2.zip").size(), ZipPartSize(records, 2, 3));
  EXPECT_EQ(ReadAll(whole).size(), ZipPartSize(records, 0, 5));
  EXPECT_EQ(Unpack(dir + "/p1.zip", dir + "/out"), 0);
  // Both parts go into the same directory, so the loop below finds all files only if together they
  // hold each member.
  EXPECT_EQ(Unpack(dir + "/p2.zip", dir + "/out"), 0);
  for (const Case& c : Cases()) EXPECT_EQ(ReadAll(dir + "/out/" + c.name), c.data) << c.name;
}

TEST_F(ZipWriter, RefusesWhatAnArchiveWithoutZip64CannotHold) {
  std::string huge = dir + "/in/huge";
  FILE* f = std::fopen(huge.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // 0xFFFFFFFF in a 32-bit size field is the marker for Zip64, so this is the smallest size the
  // plain format cannot express.
  std::filesystem::resize_file(huge, 0xFFFFFFFFull);  // sparse: nothing is written
  members.push_back(ZipMember{"huge.bin", huge, false});
  std::vector<ZipRecord> records;
  std::string error;
  EXPECT_FALSE(WriteZipArchive(members, dir + "/h.zip", At(2), &records, &error));
  EXPECT_NE(error.find(huge), std::string::npos) << error;
  EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;

  // The huge member has to go first, or it could cause the second refusal instead of the missing
  // file.
  members.pop_back();
  members.push_back(ZipMember{"gone.txt", dir + "/in/none", false});
  EXPECT_FALSE(WriteZipArchive(members, dir + "/g.zip", At(2), &records, &error));
  EXPECT_NE(error.find(dir + "/in/none"), std::string::npos) << error;
}

TEST(ZipTimes, DosTimesAreClampedToWhatTheFieldsHold) {
  // The year field has 7 bits, so it covers 1980 to 2107, and times outside are moved to the
  // nearest end. An odd second rounds down: 59 is stored as 29.
  struct {
    int64_t seconds;
    uint16_t time, date;
  } table[] = {
      {315532800, 0, (0 << 9) | (1 << 5) | 1},                                // 1980-01-01 00:00:00
      {0, 0, (0 << 9) | (1 << 5) | 1},                                        // 1970: the first DOS day
      {951782399, (23 << 11) | (59 << 5) | 29, (20 << 9) | (2 << 5) | 28},    // 2000-02-28 23:59:59, odd second
      {4354819200ll, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2108: the last DOS day
  };
  for (const auto& row : table) {
    // Start values that no row expects, so an output left unwritten fails the check.
    uint16_t time = 1, date = 1;
    DosTimeOf(row.seconds, true, &time, &date);
    EXPECT_EQ(time, row.time) << row.seconds;
    EXPECT_EQ(date, row.date) << row.seconds;
  }
}

#ifndef _WIN32
// Other readers take the archives too: the engineer may look into them
// with any tool.
TEST_F(ZipWriter, PeerReadersTakeTheArchive) {
  members[1].name = "r\xc3\xa9sum\xc3\xa9.txt";
  members[1].utf8 = true;
  std::string archive = Write("peer.zip", At(4));
  std::string names = dir + "/names";
  // testzip returns None when every member's checksum matches, and a failed assert makes the exit
  // status nonzero. Python must be present for this test, while bsdtar and 7zz are used only if
  // found.
  std::string py = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                   "assert z.testzip() is None; print('\\n'.join(z.namelist()))\" '" + archive + "' > '" + names + "'";
  ASSERT_EQ(std::system(py.c_str()), 0);
  EXPECT_EQ(ReadAll(names), "empty.txt\nr\xc3\xa9sum\xc3\xa9.txt\ndata/noise.bin\ndata/sub/big.txt\nsetup.exe\n");
  if (std::system("command -v bsdtar > /dev/null") == 0) {
    std::string out = dir + "/bsdtar";
    MakeDir(out.c_str());
    ASSERT_EQ(std::system(("bsdtar -xf '" + archive + "' -C '" + out + "'").c_str()), 0);
    EXPECT_EQ(ReadAll(out + "/data/sub/big.txt"), Cases()[3].data);
    EXPECT_EQ(ReadAll(out + "/r\xc3\xa9sum\xc3\xa9.txt"), Cases()[1].data);
  }
  if (std::system("command -v 7zz > /dev/null") == 0) {
    EXPECT_EQ(std::system(("7zz t '" + archive + "' > /dev/null").c_str()), 0);
  }
}
#endif

}  // namespace

namespace {

// Members of 10,000 bytes each, named m00 ... as a made archive's records.
std::vector<ZipRecord> Members(size_t n) {
  std::vector<ZipRecord> records;
  for (size_t i = 0; i < n; ++i) {
    ZipRecord r;
    // Counting from 10 keeps every name three characters long up to 90 members, so each localSize
    // is 30 + 3 + 10000 = 10033.
    r.name = "m" + std::to_string(10 + i);
    r.localSize = 30 + r.name.size() + 10000;
    records.push_back(r);
  }
  return records;
}

TEST(ArchiveCut, PiecesAreNamedBeforeTheExtension) {
  // The number goes before the last dot only, and at the end when there is no dot.
  EXPECT_EQ(PieceName("f0_main.zip", 2), "f0_main-2.zip");
  EXPECT_EQ(PieceName("f0_a.b.zip", 3), "f0_a.b-3.zip");
  EXPECT_EQ(PieceName("f0_main", 2), "f0_main-2");
}

TEST(ArchiveCut, TheArchiveMeetingTheSignatureIsCutToFillVolumeZero) {
  const std::vector<ZipRecord> records = Members(40);  // 400 KB
  // Leaves 262144 - 2000 - 75000 = 185144 bytes for the directory, patch.inf and the first piece,
  // less than half of the archive.
  const uint64_t images = 75000, volume = 256 * 1024, reserve = 2000;
  const uint64_t whole = ZipPartSize(records, 0, records.size());
  struct {
    const char* what;
    std::vector<CutEntry> entries;
    uint64_t volume, reserve;
    bool cut;
  } table[] = {
      {"unsigned: no filler", {{"patch.inf", 12, nullptr}, {"f0_main.zip", whole, &records}}, volume, 0, false},
      {"one volume", {{"patch.inf", 12, nullptr}, {"f0_main.zip", whole, &records}}, 0, reserve, false},
      {"everything fits before the signature", {{"f0_main.zip", ZipPartSize(records, 0, 5), nullptr}}, volume,
       reserve, false},
      {"the runtime library's archive is never cut", {{"f0_runtime.zip", whole, nullptr}}, volume, reserve, false},
      {"cut", {{"patch.inf", 12, nullptr}, {"f0_main.zip", whole, &records}}, volume, reserve, true},
  };
  for (const auto& row : table) {
    CutPlan plan = PlanCut(row.entries, images, row.volume, row.reserve);
    EXPECT_EQ(plan.cut, row.cut) << row.what;
    if (!plan.cut) continue;
    EXPECT_EQ(plan.entry, 1u) << row.what;
    // The first piece and the directory (with the second piece's record)
    // fit before the signature, with less than one member's room left.
    uint64_t dir = 8 + (8 + 14 + 1) + (8 + 9 + 1) + (8 + 11 + 1) + (8 + 13 + 1);
    // The directory is 91 bytes and patch.inf 12, leaving 185041. A piece of n members takes 10082
    // * n + 22 bytes, so 18 fit with 181498, and the filler is 3543.
    uint64_t end = images + dir + 12 + ZipPartSize(records, 0, plan.members);
    EXPECT_LE(end, volume - reserve) << row.what;
    EXPECT_EQ(plan.filler, volume - reserve - end) << row.what;
    // One more member would cost its local bytes plus a 46-byte central header and a 3-byte name,
    // 10082 in all; a smaller filler proves that no further member fits.
    EXPECT_LT(plan.filler, records[0].localSize + 46 + 3) << row.what;
    EXPECT_LE(plan.filler, volume * kFillerPercent / 100) << row.what;
  }
  // A first member too large for the room left: no cut, the filler stays.
  std::vector<ZipRecord> large = Members(2);
  // Larger than the whole volume of 262144, so not even a first piece of one member fits.
  large[0].localSize = 300000;
  CutPlan plan = PlanCut({{"f0_main.zip", ZipPartSize(large, 0, 2), &large}}, images, volume, reserve);
  EXPECT_FALSE(plan.cut);
  EXPECT_GT(plan.filler, volume * kFillerPercent / 100);
}

}  // namespace
