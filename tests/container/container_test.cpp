// The volume container: finding the marker, reading the directory, volume
// files and their names, copying entries across volumes, hostile input.
#include "payload/container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "container_fixture.h"
#include "run/state.h"

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Entry;
using fixture::Pattern;

namespace {

// Ends a report whose lines all say "not found". The sentence is spelled out here instead of being
// taken from the code under test, so a changed word there makes these tests fail.
const char kClosing[] =
    "\n\nerror: One or more files are missing! Please ensure that all necessary files are present.";
// Ends a report as soon as one of its lines names another fault than a missing file, for example
// when volume 1 is gone and volume 3 is too short. The two sentences differ only in "or damaged".
const char kDamagedClosing[] =
    "\n\nerror: One or more files are missing or damaged! Please ensure that all necessary files are present.";

// The container is given narrow character strings, while a path is stored in wide characters on
// Windows; string() yields the narrow form on both builds.
std::string Str(const fs::path& p) { return p.string(); }

// Takes the separator from a container itself, so that expected paths are joined with the
// character the container uses on this build.
std::string Sep() {
  VolumeContainer c;
  return std::string(1, c.separator);
}

// VolumeContainer holds a table of 10,000 entries: keep it off the stack.
std::unique_ptr<VolumeContainer> NewContainer() { return std::make_unique<VolumeContainer>(); }

// The directory takes 8 bytes for its two header words, then 8 bytes, the name and a zero for each
// entry: 8 + 19 + 18 + 14 = 59. The data therefore run from 3059 to 8076, which is also the size
// of the file. As volume 0 holds everything, the name needs no "-000" and the file stands for
// whatever volume number is asked for.
TEST(VolumeContainerTest, SingleVolumeNamesEveryVolumeAfterTheBootstrapItself) {
  fixture::ScratchDir dir("single");
  std::vector<Entry> entries = {{"f0_one.zip", Pattern(5000, 1)}, {"patch.inf", Pattern(17, 2)}, {"empty", {}}};
  fs::path file = dir.path() / "mypatch.exe";
  fixture::WriteFile(file, fixture::Stream(3000, 100, entries));

  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_TRUE(c->singleVolume);
  EXPECT_EQ(c->directoryOffset, 3000);
  EXPECT_EQ(c->headerWord, 0x12345678u);
  EXPECT_EQ(c->entryCount, 3u);
  EXPECT_STREQ(c->missingReport, "");
  // Open leaves no volume file open behind it.
  EXPECT_EQ(c->volumeFile, nullptr);
  EXPECT_EQ(c->volumeSize, fs::file_size(file));
  EXPECT_EQ(c->dataStart, 3000u + fixture::Directory(entries).size());
  EXPECT_EQ(c->VolumeName(0), Str(file));
  EXPECT_EQ(c->VolumeName(7), Str(file));

  for (const Entry& e : entries) {
    ASSERT_TRUE(c->ExtractEntry(e.name.c_str(), Str(dir.path()).c_str())) << e.name;
    EXPECT_EQ(fixture::ReadFile(dir.path() / e.name), e.data) << e.name;
  }
  // A name that the directory lacks must fail before the target is created, or an empty file would
  // be left behind.
  EXPECT_FALSE(c->ExtractEntry("not-there", Str(dir.path()).c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "not-there"));
}

// ExtractAll takes no destination: it writes into the current directory, so the test has to move
// into "out" first. The destructor of ScratchDir leaves that directory again before it deletes the
// tree.
TEST(VolumeContainerTest, ExtractAllWritesEveryEntryIntoTheCurrentDirectory) {
  fixture::ScratchDir dir("all");
  std::vector<Entry> entries = {{"a.bin", Pattern(70000, 3)}, {"b.bin", Pattern(3, 4)}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(2000, 0, entries));
  fs::create_directory(dir.path() / "out");
  fs::current_path(dir.path() / "out");

  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_TRUE(c->ExtractAll());
  EXPECT_STREQ(c->missingReport, "");
  EXPECT_EQ(c->failedCopies, 0u);
  EXPECT_EQ(fixture::ReadFile(dir.path() / "out" / "a.bin"), entries[0].data);
  EXPECT_EQ(fixture::ReadFile(dir.path() / "out" / "b.bin"), entries[1].data);
}

// An image of 1000 bytes and the 8 header bytes of the directory make a file of 1008 bytes with
// the data end in the same place. A count of zero is a usable container, not a damaged one, and
// the "-000" in the name does not make it look for further volumes.
TEST(VolumeContainerTest, NoEntriesGivesAnEmptySingleVolumeContainer) {
  fixture::ScratchDir dir("none");
  fs::path file = dir.path() / "boot-000.exe";
  fixture::WriteFile(file, fixture::Stream(1000, 10, {}));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_EQ(c->entryCount, 0u);
  EXPECT_TRUE(c->singleVolume);
  EXPECT_EQ(c->FindEntry("x"), nullptr);
}

// Volumes are cut at the size of volume 0; the data end decides how many exist.
TEST(VolumeContainerTest, DataEndingAtTwiceTheVolumeSizeNeedTwoVolumes) {
  fixture::ScratchDir dir("exact");
  const size_t image = 1000;
  std::vector<Entry> entries = {{"f0_a.zip", {}}};
  const size_t dirSize = fixture::Directory(entries).size();
  const size_t volumeSize = 4000;
  // Filling the entry afterwards is sound because the directory's size depends on the names alone:
  // 8 + 17 = 25 bytes here. The data then take 8000 - 1000 - 25 = 6975 bytes and the stream ends
  // at exactly 8000.
  entries[0].data = Pattern(2 * volumeSize - image - dirSize, 5);
  Bytes stream = fixture::Stream(image, 50, entries);
  ASSERT_EQ(stream.size(), 2 * volumeSize);
  auto paths = fixture::WriteVolumes(dir.path(), "patch", stream, volumeSize);
  ASSERT_EQ(paths.size(), 2u);

  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(paths[0]).c_str())) << c->missingReport;
  EXPECT_FALSE(c->singleVolume);
  // The last volume is the one that holds the last byte: (8000 - 1) / 4000 = 1. Dividing the data
  // end itself would give 2 and ask for a volume without any data.
  EXPECT_EQ(c->LastVolume(), 1);
  EXPECT_STREQ(c->baseName, "patch");
  EXPECT_EQ(c->VolumeName(0), Str(dir.path() / "patch-000.exe"));
  EXPECT_EQ(c->VolumeName(1), Str(dir.path() / "patch-001.bin"));
  // Volume numbers are padded to three digits but never cut to them, so four and five digits
  // appear whole.
  EXPECT_EQ(c->VolumeName(1234), Str(dir.path() / "patch-1234.bin"));
  EXPECT_EQ(c->VolumeName(65535), Str(dir.path() / "patch-65535.bin"));
  ASSERT_TRUE(c->ExtractEntry("f0_a.zip", Str(dir.path()).c_str()));
  EXPECT_EQ(fixture::ReadFile(dir.path() / "f0_a.zip"), entries[0].data);

  // One byte more needs a third volume, which is then reported missing.
  entries[0].data.push_back(9);
  stream = fixture::Stream(image, 50, entries);
  // Just the first 8000 of the 8001 bytes are written. Volumes 0 and 1 are replaced too, since the
  // directory in volume 0 must carry the new entry size for the container to expect a third
  // volume.
  fixture::WriteVolumes(dir.path(), "patch", Bytes(stream.begin(), stream.begin() + 2 * volumeSize), volumeSize);
  // The same object is opened a second time, so nothing of the first, successful Open may survive
  // in the report or the volume count. The byte at 8000 now belongs to volume 2.
  ASSERT_FALSE(c->Open(Str(paths[0]).c_str()));
  EXPECT_EQ(c->LastVolume(), 2);
  EXPECT_EQ(std::string(c->missingReport),
            "\nfile not found '" + Str(dir.path() / "patch-002.bin") + "'" + kClosing);
}

TEST(VolumeContainerTest, EntryRunningFromVolumeOneIntoVolumeTwoIsCopiedWhole) {
  fixture::ScratchDir dir("span");
  const size_t volumeSize = 40000;  // more than one copy chunk per volume
  // The directory takes 66 bytes, so the data start at 3066. The first entry's size follows from
  // that start and is filled in below; the names must not change after dataStart is computed.
  std::vector<Entry> entries = {{"f0_first.zip", {}}, {"f0_span.zip", Pattern(20000, 7)}, {"tail.txt", Pattern(10, 8)}};
  const size_t image = 3000;
  const size_t dataStart = image + fixture::Directory(entries).size();
  // The second entry starts 5 bytes before the end of volume 1.
  entries[0].data = Pattern(2 * volumeSize - 5 - dataStart, 6);
  // The marker with its filler and closing zero takes 24 bytes, so it ends at 2990, still inside
  // the 3000-byte image and clear of the directory.
  Bytes stream = fixture::Stream(image, 2990 - 24, entries);
  auto paths = fixture::WriteVolumes(dir.path(), "my-patch", stream, volumeSize);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(Str(paths[2].filename()), "my-patch-002.bin");

  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(paths[0]).c_str())) << c->missingReport;
  // The base name is cut at the last dash, not the first: "my-patch-000.exe" gives "my-patch".
  EXPECT_STREQ(c->baseName, "my-patch");
  for (const Entry& e : entries) {
    ASSERT_TRUE(c->ExtractEntry(e.name.c_str(), Str(dir.path()).c_str())) << e.name;
    EXPECT_EQ(fixture::ReadFile(dir.path() / e.name), e.data) << e.name;
  }

  // A companion volume cut short after the container was opened makes the
  // copy fail instead of running on, and what was written of it goes.
  fs::resize_file(paths[1], volumeSize - 100);
  // The span entry runs from 79995 to 99995, with 5 bytes in volume 1 and 19995 in volume 2.
  // Cutting volume 1 to 39900 bytes takes away those 5, which start at 39995 within it. The
  // failure comes from the copy, since the container is not opened again. The good copy written by
  // the loop above is gone afterwards as well.
  EXPECT_EQ(c->failedCopies, 0u);
  EXPECT_FALSE(c->ExtractEntry("f0_span.zip", Str(dir.path()).c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "f0_span.zip"));
  EXPECT_EQ(c->failedCopies, 1u);
  // So does a volume that has gone.
  fs::remove(paths[2]);
  // This entry runs from 99995 to 100005 and lies wholly in volume 2, so the damage to volume 1
  // plays no part. The failure count adds up over calls.
  EXPECT_FALSE(c->ExtractEntry("tail.txt", Str(dir.path()).c_str()));
  EXPECT_FALSE(fs::exists(dir.path() / "tail.txt"));
  EXPECT_EQ(c->failedCopies, 2u);
}

// Entries that start near the beginning of a companion volume, before and
// after the place where the data start in volume 0, are read from there.
TEST(VolumeContainerTest, EntriesStartingEarlyInALaterVolumeAreReadFromIt) {
  fixture::ScratchDir dir("early");
  const size_t volumeSize = 5000, image = 1000;
  std::vector<Entry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back({"f0_" + std::to_string(i) + ".zip", {}});
  const size_t dataStart = image + fixture::Directory(entries).size();
  // With a directory of 110 bytes the data start at 1110, and the entries start at 1110, 5000,
  // 5001, 6109, 6110 and 10007. Within volume 1 that means positions 0, 1, 1109 and 1110. A
  // companion volume holds data from its first byte, so these positions must not be shifted by or
  // compared with the 1110 that applies to volume 0.
  const size_t starts[] = {dataStart, volumeSize, volumeSize + 1, volumeSize + dataStart - 1, volumeSize + dataStart,
                           2 * volumeSize + 7};
  for (int i = 0; i < 6; ++i) {
    // Each entry ends where the next begins, as the directory builder lays them end to end. This
    // gives sizes of 3890, 1, 1108, 1 and 3897 bytes, and 100 for the last.
    size_t end = i < 5 ? starts[i + 1] : starts[i] + 100;
    entries[i].data = Pattern(end - starts[i], 20 + i);
  }
  auto paths = fixture::WriteVolumes(dir.path(), "early", fixture::Stream(image, 20, entries), volumeSize);
  ASSERT_EQ(paths.size(), 3u);

  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(paths[0]).c_str())) << c->missingReport;
  for (const Entry& e : entries) {
    ASSERT_TRUE(c->ExtractEntry(e.name.c_str(), Str(dir.path()).c_str())) << e.name;
    EXPECT_EQ(fixture::ReadFile(dir.path() / e.name), e.data) << e.name;
  }
}

// The data end at 1000 + 27 + 12000 = 13027, which needs volumes 0 to 2 at 5000 bytes each.
// Volumes that are present add no line to the report.
TEST(VolumeContainerTest, MissingVolumesAreReportedOneLineEach) {
  fixture::ScratchDir dir("missing");
  const size_t volumeSize = 5000;
  std::vector<Entry> entries = {{"f0_big.zip", Pattern(12000, 9)}};
  auto paths = fixture::WriteVolumes(dir.path(), "patch", fixture::Stream(1000, 20, entries), volumeSize);
  ASSERT_EQ(paths.size(), 3u);
  fs::remove(paths[2]);

  auto c = NewContainer();
  EXPECT_FALSE(c->Open(Str(paths[0]).c_str()));
  EXPECT_EQ(std::string(c->missingReport), "\nfile not found '" + Str(paths[2]) + "'" + kClosing);

  // Under another name, volume 0 itself is looked for under the cut name.
  fs::path renamed = dir.path() / "setup.exe";
  fs::copy_file(paths[0], renamed);
  // "setup.exe" has no dash, so the whole name with its extension becomes the base. Volume 0 is
  // then looked for as "setup.exe-000.exe", which does not exist although the file being run does,
  // and all three volumes are missing.
  EXPECT_FALSE(c->Open(Str(renamed).c_str()));
  std::string base = Str(dir.path()) + Sep() + "setup.exe";
  EXPECT_EQ(std::string(c->missingReport), "\nfile not found '" + base + "-000.exe'" + "\nfile not found '" + base +
                                               "-001.bin'" + "\nfile not found '" + base + "-002.bin'" + kClosing);
}

TEST(VolumeContainerTest, LongMissingReportIsCutAndKeepsItsClosingSentence) {
  fixture::ScratchDir dir("longreport");
  const size_t volumeSize = 1200;
  std::string base(120, 'v');
  // The data end at 37027, which makes 31 volumes of 1200 bytes, 30 of them removed. The long base
  // name makes each line at least 146 characters, so the lines together come to more than 4300.
  std::vector<Entry> entries = {{"f0_big.zip", Pattern(30 * volumeSize, 10)}};
  auto paths = fixture::WriteVolumes(dir.path(), base, fixture::Stream(1000, 20, entries), volumeSize);
  for (size_t i = 1; i < paths.size(); ++i) fs::remove(paths[i]);

  auto c = NewContainer();
  EXPECT_FALSE(c->Open(Str(paths[0]).c_str()));
  std::string report = c->missingReport;
  EXPECT_LT(report.size(), sizeof c->missingReport);
  // The mark "\n..." takes 4 characters, and sizeof counts the closing zero that the report's
  // length does not. The position found proves that the mark stands directly before the sentence
  // and that nothing follows it.
  EXPECT_EQ(report.rfind(std::string("\n...") + kClosing), report.size() - 4 - (sizeof kClosing - 1));
  EXPECT_EQ(report.find("\nfile not found '" + Str(paths[1]) + "'"), 0u);
}

TEST(VolumeContainerTest, FindEntryFoldsCaseButNamedExtractionIsExact) {
  fixture::ScratchDir dir("case");
  fs::path work = dir.path() / "work";
  fs::create_directory(work);
  ResetBootstrapState();
  // ExtractNamedEntries is given no destination; it writes into the work directory of the global
  // state. That is why the state is reset and set by hand before the call.
  std::strcpy(gState.workDir, Str(work).c_str());

  std::vector<Entry> entries = {{"PATCH.INF", Pattern(30, 11)}, {"Setup.Exe", Pattern(40, 12)}, {"\xC4.txt", {1}}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(500, 0, entries));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_EQ(c->FindEntry("patch.inf"), c->entries[0]);
  EXPECT_EQ(c->FindEntry("SETUP.EXE"), c->entries[1]);
  // The two bytes differ by 0x20, just as "A" and "a" do. Folding by that bit alone, or by a
  // locale, would wrongly match them.
  EXPECT_EQ(c->FindEntry("\xE4.txt"), nullptr);  // only A to Z fold
  EXPECT_EQ(c->FindEntry("patch.in"), nullptr);

  // FindEntry would match this spelling, yet nothing may be written. The same call with the stored
  // spelling then writes the file, which shows that the case alone held it back.
  ExtractNamedEntries(c.get(), "patch.inf");
  EXPECT_TRUE(fs::is_empty(work));
  ExtractNamedEntries(c.get(), "PATCH.INF");
  EXPECT_EQ(fixture::ReadFile(work / "PATCH.INF"), entries[0].data);
}

// The spelling "patch.inf" exists as the second entry, so the request passes the exact comparison
// that stopped it in the test before. The sizes, 30 and 31 bytes, and the different patterns tell
// which twin was copied.
TEST(VolumeContainerTest, NamedExtractionOfCaseTwinsCopiesTheFirstOfThem) {
  fixture::ScratchDir dir("twins");
  fs::path work = dir.path() / "work";
  fs::create_directory(work);
  ResetBootstrapState();
  std::strcpy(gState.workDir, Str(work).c_str());
  std::vector<Entry> entries = {{"PATCH.INF", Pattern(30, 13)}, {"patch.inf", Pattern(31, 14)}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(500, 0, entries));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  ExtractNamedEntries(c.get(), "patch.inf");
  // The look-up ignores case, so the first twin is copied under its own name.
  EXPECT_EQ(fixture::ReadFile(work / "PATCH.INF"), entries[0].data);
}

// One position of the marker in the image. The image size also becomes the number written behind
// the marker, and found tells whether Open must succeed.
struct MarkerCase {
  const char* what;
  size_t imageSize;
  size_t markerAt;
  bool found;
};

class MarkerPlacementTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerPlacementTest, MarkerCountsOnlyWithinOneChunk) {
  const MarkerCase& m = GetParam();
  fixture::ScratchDir dir("marker");
  std::vector<Entry> entries = {{"x.bin", Pattern(100, 15)}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(m.imageSize, m.markerAt, entries));
  auto c = NewContainer();
  // An image whose marker is split is refused like a file without one; the search does not join
  // the end of one chunk to the start of the next.
  EXPECT_EQ(c->Open(Str(file).c_str()), m.found) << m.what;
  if (m.found) {
    // The number must be read whole even where its digits lie in the next chunk. A number cut
    // short would put the directory at a wrong place inside the image.
    EXPECT_EQ(c->directoryOffset, static_cast<int32_t>(m.imageSize)) << m.what;
    ASSERT_TRUE(c->ExtractEntry("x.bin", Str(dir.path()).c_str()));
    EXPECT_EQ(fixture::ReadFile(dir.path() / "x.bin"), entries[0].data);
  }
}

// Chunks are 32000 bytes and the marker text "BIGFILE:" is 8. At 32000 - 7 just the colon falls
// into the second chunk and the marker is lost; at 32000 - 8 it fits exactly. At 32000 - 10 the
// digits "70" end the first chunk and "000" begin the second, and the value must still be 70000.
INSTANTIATE_TEST_SUITE_P(
    Chunks, MarkerPlacementTest,
    testing::Values(MarkerCase{"straddling the first chunk boundary", 70000, 32000 - 4, false},
                    MarkerCase{"straddling by one byte", 70000, 32000 - 7, false},
                    MarkerCase{"ending at the chunk end, digits in the next chunk", 70000, 32000 - 8, true},
                    MarkerCase{"digits cut by the chunk end", 70000, 32000 - 10, true},
                    MarkerCase{"at the start of the second chunk", 70000, 32000, true},
                    MarkerCase{"in the third chunk", 70000, 64000 + 5, true}));

// The report of a file that cannot be used at all.
std::string DamagedReport(const fs::path& file) { return "\nfile damaged '" + Str(file) + "'" + kDamagedClosing; }

// The state tells apart a value that is no usable offset and one that is usable but leads to no
// directory. 2147483648 is one more than a signed 32-bit offset holds. An empty value leaves the
// letters of the filler behind the marker. Leading zeros do not make the number octal: "000002000"
// is 2000, not 1024. The file ends at 2032, so 90000 parses well and fails later.
TEST(VolumeContainerTest, MarkerValuesThatGiveNoContainerAreReportedAsADamagedFile) {
  fixture::ScratchDir dir("values");
  std::vector<Entry> entries = {{"x.bin", Pattern(10, 16)}};
  Bytes dirBytes = fixture::Directory(entries);
  struct {
    std::string value;
    ContainerState state;
  } cases[] = {{"0", kContainerNoMarker},
               {"", kContainerNoMarker},
               {"-2000", kContainerNoMarker},
               {"99999999999", kContainerNoMarker},
               {"2147483648", kContainerNoMarker},
               {"000002000", kContainerUsable},
               {"  2000", kContainerUsable},
               {"+2000", kContainerUsable},
               {"90000", kContainerBadDirectory}};  // past the end of the file
  fs::path file = dir.path() / "boot.exe";
  for (const auto& k : cases) {
    Bytes bytes = fixture::Image(2000, 40, k.value);
    bytes.insert(bytes.end(), dirBytes.begin(), dirBytes.end());
    bytes.insert(bytes.end(), entries[0].data.begin(), entries[0].data.end());
    fixture::WriteFile(file, bytes);
    // A new container for each value, so that neither state nor report can come from the value
    // before.
    auto c = NewContainer();
    EXPECT_EQ(c->Open(Str(file).c_str()), k.state == kContainerUsable) << "value '" << k.value << "'";
    EXPECT_EQ(c->state, k.state) << "value '" << k.value << "'";
    EXPECT_EQ(c->missingReport, k.state == kContainerUsable ? "" : DamagedReport(file)) << "value '" << k.value << "'";
  }
  auto c = NewContainer();
  // A file that cannot be opened is reported as not found with the milder sentence; the two below
  // exist but hold no marker, one of them with no bytes at all, and count as damaged.
  EXPECT_FALSE(c->Open(Str(dir.path() / "absent.exe").c_str()));
  EXPECT_EQ(c->state, kContainerNoFile);
  EXPECT_EQ(c->missingReport, "\nfile not found '" + Str(dir.path() / "absent.exe") + "'" + kClosing);
  fixture::WriteFile(dir.path() / "plain.exe", Pattern(100000, 17));
  EXPECT_FALSE(c->Open(Str(dir.path() / "plain.exe").c_str()));
  EXPECT_EQ(c->missingReport, DamagedReport(dir.path() / "plain.exe"));
  fixture::WriteFile(dir.path() / "zero.exe", {});
  EXPECT_FALSE(c->Open(Str(dir.path() / "zero.exe").c_str()));
  EXPECT_EQ(c->missingReport, DamagedReport(dir.path() / "zero.exe"));
}

// A directory record table built by hand, placed behind a 600-byte image.
Bytes ImageWithDirectory(const Bytes& directory) {
  // The value "600" equals the image size, so whatever bytes are passed in are read as the
  // directory, however malformed they are.
  Bytes file = fixture::Image(600, 8, "600");
  file.insert(file.end(), directory.begin(), directory.end());
  return file;
}

TEST(VolumeContainerTest, DirectoriesThatCannotBeReadAreRefused) {
  fixture::ScratchDir dir("baddir");
  fs::path file = dir.path() / "boot.exe";
  auto c = NewContainer();

  // Marker pointing past the end of the file.
  Bytes past = fixture::Image(600, 8, "5000");
  fixture::WriteFile(file, past);
  EXPECT_FALSE(c->Open(Str(file).c_str()));
  EXPECT_EQ(c->state, kContainerBadDirectory);
  EXPECT_EQ(c->missingReport, DamagedReport(file));

  // Directory cut in the middle of a record, and in the middle of a name.
  Bytes whole = fixture::Directory({{"first.bin", {1, 2}}, {"second.bin", {3}}});
  // The cuts fall in the count word (6), in the size word of the first record (14), after four
  // letters of "first.bin" (20), and before the zero that ends the last name (44 of 45 bytes). The
  // last one shows that a name needs its zero even when all its letters are there.
  for (size_t cut : {size_t(6), size_t(14), size_t(20), whole.size() - 1}) {
    fixture::WriteFile(file, ImageWithDirectory(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut))));
    EXPECT_FALSE(c->Open(Str(file).c_str())) << "cut at " << cut;
    // The last cut comes after a complete first record, and still no entry is kept: a directory is
    // taken whole or not at all.
    EXPECT_EQ(c->entryCount, 0u);
    EXPECT_EQ(c->missingReport, DamagedReport(file)) << "cut at " << cut;
  }

  // More than 10,000 entries.
  Bytes many;
  fixture::PutWord(many, 0);
  fixture::PutWord(many, 10001);
  // Each record is 10 bytes: offset, size, one letter and a zero. Equal names and empty entries
  // are allowed, so the count is what makes this directory unacceptable.
  for (int i = 0; i < 10001; ++i) {
    fixture::PutWord(many, 0);
    fixture::PutWord(many, 0);
    many.push_back('n');
    many.push_back(0);
  }
  fixture::WriteFile(file, ImageWithDirectory(many));
  EXPECT_FALSE(c->Open(Str(file).c_str()));
  // Exactly 10,000 are taken.
  many[4] = 0x10;
  // The count word is the second of the directory and has its low byte first: 0x10, 0x27 is
  // 0x2710, or 10000, where 10001 was 0x2711.
  many[5] = 0x27;
  // Dropping the last 10 bytes removes exactly one record, so the table agrees with the lowered
  // count.
  fixture::WriteFile(file, ImageWithDirectory(Bytes(many.begin(), many.end() - 10)));
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_EQ(c->entryCount, 10000u);
  EXPECT_NE(c->entries[9999], nullptr);
}

TEST(VolumeContainerTest, NamesOfAtMost254CharactersAreTaken) {
  fixture::ScratchDir dir("names");
  fs::path file = dir.path() / "boot.exe";
  auto c = NewContainer();
  std::string longest(254, 'n');
  fixture::WriteFile(file, fixture::Stream(600, 8, {{longest, {1}}}));
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_EQ(std::string(c->entries[0]->name), longest);

  // 255 characters, and a name that never ends, are refused.
  fixture::WriteFile(file, fixture::Stream(600, 8, {{longest + "n", {1}}}));
  EXPECT_FALSE(c->Open(Str(file).c_str()));
  Bytes unterminated;
  fixture::PutWord(unterminated, 0);
  fixture::PutWord(unterminated, 1);
  fixture::PutWord(unterminated, 0);
  fixture::PutWord(unterminated, 0);
  // The 2000 letters run to the end of the file with no zero among them, so the reader has to stop
  // at its own limit.
  unterminated.resize(unterminated.size() + 2000, 'z');
  fixture::WriteFile(file, ImageWithDirectory(unterminated));
  EXPECT_FALSE(c->Open(Str(file).c_str()));
}

TEST(VolumeContainerTest, HostileNamesAreNeverWrittenAndExtractAllGoesOn) {
  fixture::ScratchDir dir("hostile");
  fs::path inner = dir.path() / "inner";
  // The folder "sub" really exists. Without it the nested names would fail for want of a
  // directory, and the test would not show that they are refused by name.
  fs::create_directories(inner / "sub");
  std::vector<Entry> entries = {{"..", {1}},           {"..\\escaped.txt", {2}}, {"../escaped.txt", {3}},
                                {"c:escaped.txt", {4}}, {"sub/nested.txt", {5}},  {"sub\\nested.txt", {6}},
                                {"C:\\escaped.txt", {7}}, {"", {8}},               {".", {9}},
                                {"nul.zip", {12}},      {"Com1 .bin", {13}},      {"CON", {14}},
                                {"good.txt", {10, 11}}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(700, 0, entries));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    // The names cover parent and current directory, both slashes, a drive letter with and without
    // a slash, the empty name, and device names. Windows takes "nul.zip" and "Com1 .bin" for
    // devices despite extension, case or the space before the dot.
    EXPECT_FALSE(IsPlainEntryName(entries[i].name.c_str())) << entries[i].name;
    EXPECT_FALSE(c->ExtractEntry(entries[i].name.c_str(), Str(inner).c_str())) << entries[i].name;
  }
  EXPECT_TRUE(IsPlainEntryName("good.txt"));
  EXPECT_TRUE(IsPlainEntryName("..hidden"));
  // Near misses that must pass: a device name counts only as the whole part before the dot.
  // "com10" is not one, since the numbered ports of that kind end at 9.
  for (const char* name : {"f0_con.zip", "console.zip", "com10.zip", "nul_.zip"})
    EXPECT_TRUE(IsPlainEntryName(name)) << name;

  fs::current_path(inner);
  // One refused entry makes the result false, but the loop does not end there: the good entry
  // comes last and can be written only if the twelve before it were passed over.
  EXPECT_FALSE(c->ExtractAll());
  EXPECT_EQ(fixture::ReadFile(inner / "good.txt"), entries.back().data);
  std::string report = "ERROR: could not extract:";
  // The lines follow the order of the directory. The empty name adds a line with nothing on it.
  for (size_t i = 0; i + 1 < entries.size(); ++i) report += "\n" + entries[i].name;
  EXPECT_EQ(c->missingReport, report);
  // Nothing else appeared, inside the target or above it.
  size_t count = 0;
  // The walk starts one level above the target, where the names with ".." would land. A check of
  // the target alone would miss them.
  for (const auto& p : fs::recursive_directory_iterator(dir.path())) {
    (void)p;
    ++count;
  }
  EXPECT_EQ(count, 4u) << "boot.exe, inner, inner/sub, inner/good.txt";
}

#ifndef _WIN32
// Windows paths end at 259 characters, the host's do not: there a directory
// part and a base name of 259 characters each must still name every volume
// whole.
TEST(VolumeContainerTest, VolumeNamesOfTheLongestDirectoryAndNameAreWhole) {
  fixture::ScratchDir dir("longvolumes");
  std::string directory = Str(dir.path());
  while (258 - directory.size() > 101) directory += "/" + std::string(100, 'd');
  // The loop stops with at most 101 characters to go, and this part fills them with a slash and
  // letters. With the separator behind it the directory part comes to 259 characters.
  directory += "/" + std::string(258 - directory.size() - 1, 'd');
  ASSERT_EQ(directory.size(), 258u);
  fs::create_directories(directory);
  const std::string name(254, 'n');  // no dash: the whole name is the base
  const size_t volumeSize = 4000;
  std::vector<Entry> entries = {{"f0_a.zip", Pattern(2 * volumeSize, 7)}};
  Bytes stream = fixture::Stream(1000, 50, entries);
  fixture::WriteFile(directory + "/" + name, Bytes(stream.begin(), stream.begin() + volumeSize));

  auto c = NewContainer();
  EXPECT_FALSE(c->Open((directory + "/" + name).c_str()));  // volume 1 could never be made here
  // The names can be asked for although Open failed. The longer one below has 259 + 254 + 10 = 523
  // characters, about twice what a buffer for one Windows path would hold.
  EXPECT_EQ(c->VolumeName(1), directory + "/" + name + "-001.bin");
  EXPECT_EQ(c->VolumeName(65535), directory + "/" + name + "-65535.bin");
}
#endif

TEST(VolumeContainerTest, TargetPathTooLongIsRefused) {
  fixture::ScratchDir dir("longtarget");
  fs::path file = dir.path() / "boot.exe";
  // A name of 250 characters is within the limit for names and Open accepts it, so the failure
  // below lies with the destination.
  fixture::WriteFile(file, fixture::Stream(600, 8, {{std::string(250, 'a'), {1}}}));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  std::string dest = Str(dir.path()) + Sep() + std::string(300, 'd');
  EXPECT_FALSE(c->ExtractEntry(c->entries[0]->name, dest.c_str()));
}

// A container of four volumes of 4,000 bytes, the last one shorter; Damage
// changes the volume files after they were written.
struct VolumeDamage {
  const char* what;
  // Runs once the volumes are written and before Open, on the paths in volume order. A plain
  // function pointer is enough since the cases capture nothing.
  void (*damage)(const std::vector<fs::path>& volumes);
  // The lines of the report, as "fault:volume" pairs; none: Open succeeds.
  std::vector<std::pair<std::string, int>> lines;
};

const size_t kDamageVolumeSize = 4000;

// The directory takes 60 bytes, so the data run from 1060 to 13100: three volumes of 4000 bytes
// and a last one of 1100. The first entry reaches from volume 0 into volume 2, the second from
// volume 2 into volume 3.
std::vector<Entry> FourVolumeEntries() {
  return {{"f0_a.zip", Pattern(9000, 21)}, {"f0_b.zip", Pattern(3000, 22)}, {"patch.inf", Pattern(40, 23)}};
}

// The first file's bytes are held in memory before it is overwritten. Both names stay in place and
// just their contents and sizes change hands.
void Swap(const fs::path& a, const fs::path& b) {
  Bytes x = fixture::ReadFile(a);
  fixture::WriteFile(a, fixture::ReadFile(b));
  fixture::WriteFile(b, x);
}

class VolumeDamageTest : public testing::TestWithParam<VolumeDamage> {};

TEST_P(VolumeDamageTest, VolumeOfTheWrongSizeIsReportedOnItsOwnLine) {
  const VolumeDamage& d = GetParam();
  fixture::ScratchDir dir("damage");
  std::vector<Entry> entries = FourVolumeEntries();
  auto paths = fixture::WriteVolumes(dir.path(), "patch", fixture::Stream(1000, 20, entries), kDamageVolumeSize);
  ASSERT_EQ(paths.size(), 4u);
  ASSERT_LT(fs::file_size(paths[3]), kDamageVolumeSize);
  // The file run is a copy of volume 0 under a name of its own, so that
  // volume 0 as the container names it can be damaged too.
  fs::path run = dir.path() / "patch-copy.exe";
  // The copy has to be made before the damage. Its 4000 bytes set the volume size, and its name
  // cut at the last dash gives "patch", so the container still looks for patch-000.exe and its
  // companions.
  fs::copy_file(paths[0], run);
  d.damage(paths);

  auto c = NewContainer();
  bool opened = c->Open(Str(run).c_str());
  EXPECT_EQ(opened, d.lines.empty()) << d.what << ": " << c->missingReport;
  std::string expected;
  bool onlyMissing = true;
  for (const auto& line : d.lines) {
    expected += "\nfile " + line.first + " '" + Str(paths[line.second]) + "'";
    // A single line of another kind changes the closing sentence for the whole report, whatever
    // the other lines say.
    if (line.first != "not found") onlyMissing = false;
  }
  if (!d.lines.empty()) expected += onlyMissing ? kClosing : kDamagedClosing;
  EXPECT_EQ(c->missingReport, expected) << d.what;
  EXPECT_EQ(c->state, d.lines.empty() ? kContainerUsable : kContainerBadVolumes) << d.what;
  // Sound volumes must also yield sound data, including the case where the last volume carries 500
  // surplus bytes behind the data end.
  if (opened) {
    for (const Entry& e : entries) {
      ASSERT_TRUE(c->ExtractEntry(e.name.c_str(), Str(dir.path()).c_str())) << d.what << ": " << e.name;
      EXPECT_EQ(fixture::ReadFile(dir.path() / e.name), e.data) << d.what << ": " << e.name;
    }
  }
}

// Volumes before the last must have exactly 4000 bytes; the last needs at least the 1100 that the
// data fill and may have more. After the swap, volume 2 has 1100 bytes and is too short, while
// 4000 bytes in the last place are enough, which leaves one line.
INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeDamageTest,
    testing::Values(
        VolumeDamage{"sound", [](const std::vector<fs::path>&) {}, {}},
        VolumeDamage{"volume 1 cut short by a byte",
                     [](const std::vector<fs::path>& v) { fs::resize_file(v[1], kDamageVolumeSize - 1); },
                     {{"too short", 1}}},
        VolumeDamage{"volume 1 empty", [](const std::vector<fs::path>& v) { fs::resize_file(v[1], 0); },
                     {{"too short", 1}}},
        VolumeDamage{"volume 2 grown by a byte",
                     [](const std::vector<fs::path>& v) { fs::resize_file(v[2], kDamageVolumeSize + 1); },
                     {{"too long", 2}}},
        VolumeDamage{"last volume cut short by a byte",
                     [](const std::vector<fs::path>& v) { fs::resize_file(v[3], fs::file_size(v[3]) - 1); },
                     {{"too short", 3}}},
        // The full-size file in the last place holds more than the data
        // need: only the short one in the middle is wrong.
        VolumeDamage{"volumes 2 and 3 swapped", [](const std::vector<fs::path>& v) { Swap(v[2], v[3]); },
                     {{"too short", 2}}},
        VolumeDamage{"last volume grown",
                     [](const std::vector<fs::path>& v) { fs::resize_file(v[3], fs::file_size(v[3]) + 500); }, {}},
        VolumeDamage{"volume 0 under its own name cut short",
                     [](const std::vector<fs::path>& v) { fs::resize_file(v[0], kDamageVolumeSize - 10); },
                     {{"too short", 0}}},
        VolumeDamage{"volume 1 missing, volume 3 cut short",
                     [](const std::vector<fs::path>& v) {
                       fs::remove(v[1]);
                       fs::resize_file(v[3], 1);
                     },
                     {{"not found", 1}, {"too short", 3}}},
        VolumeDamage{"volumes 1 and 2 missing",
                     [](const std::vector<fs::path>& v) {
                       fs::remove(v[1]);
                       fs::remove(v[2]);
                     },
                     {{"not found", 1}, {"not found", 2}}}));

TEST(VolumeContainerTest, CheckVolumesReportsEveryVolumeWithItsSizeAndStopsWhenAsked) {
  fixture::ScratchDir dir("findings");
  auto paths =
      fixture::WriteVolumes(dir.path(), "patch", fixture::Stream(1000, 20, FourVolumeEntries()), kDamageVolumeSize);
  const uint32_t lastSize = static_cast<uint32_t>(fs::file_size(paths[3]));
  fs::resize_file(paths[2], kDamageVolumeSize + 7);
  fs::resize_file(paths[3], lastSize + 3);
  auto c = NewContainer();
  EXPECT_FALSE(c->Open(Str(paths[0]).c_str()));
  // The data end comes from the directory, not from the files: it stays at 13100 although two
  // volumes have grown.
  EXPECT_EQ(c->DataEnd(), 3 * kDamageVolumeSize + lastSize);

  struct Seen {
    std::vector<VolumeFinding> findings;
    std::vector<std::string> paths;
    size_t stopAfter;
  } seen{{}, {}, 100};
  // The context carries the collector through the plain function pointer. The result asks for the
  // next volume, or ends the check when false. The path is copied into a string at once, so the
  // test does not depend on how long the finding's own text stays valid.
  auto sink = [](void* context, const VolumeFinding& f) {
    Seen* s = static_cast<Seen*>(context);
    s->findings.push_back(f);
    s->paths.push_back(f.path);
    return s->findings.size() < s->stopAfter;
  };
  // The result counts faults that make the container unusable. Volume 3 has its own finding,
  // kVolumeLongerThanData, but is not counted, so the surplus of volume 2 is the one fault.
  EXPECT_EQ(c->CheckVolumes(sink, &seen), 1u);
  ASSERT_EQ(seen.findings.size(), 4u);
  const VolumeFault faults[] = {kVolumeSound, kVolumeSound, kVolumeTooLong, kVolumeLongerThanData};
  const uint32_t sizes[] = {kDamageVolumeSize, kDamageVolumeSize, kDamageVolumeSize + 7, lastSize + 3};
  const uint32_t expected[] = {kDamageVolumeSize, kDamageVolumeSize, kDamageVolumeSize, lastSize};
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(seen.findings[n].volume, n);
    EXPECT_EQ(seen.paths[n], Str(paths[n]));
    EXPECT_EQ(seen.findings[n].fault, faults[n]) << n;
    EXPECT_EQ(seen.findings[n].size, sizes[n]) << n;
    // The expected size of the last volume is what the data need, 1100 here, and not the full
    // volume size.
    EXPECT_EQ(seen.findings[n].expected, expected[n]) << n;
  }

  fs::remove(paths[1]);
  seen = Seen{{}, {}, 2};
  // The files are measured anew at each call, so the removed volume shows without another Open.
  // The finding that makes the sink answer false is still counted.
  EXPECT_EQ(c->CheckVolumes(sink, &seen), 1u);  // volume 1; the check stops there
  ASSERT_EQ(seen.findings.size(), 2u);
  EXPECT_EQ(seen.findings[1].fault, kVolumeMissing);
  EXPECT_EQ(seen.findings[1].size, 0u);
  // Without a sink nothing can stop the check: the missing volume 1 and the overlong volume 2 both
  // count.
  EXPECT_EQ(c->CheckVolumes(nullptr, nullptr), 2u);
}

// One volume holding image, directory and three entries; the middle record
// is rewritten to lie elsewhere.
struct RecordCase {
  const char* what;
  uint32_t middleOffset;  // of the middle record; the data are 100 + 200 + 50 bytes
  uint32_t middleSize;
  uint32_t lastSize;
  bool inside;
  uint32_t outsideIndex;  // the one record found outside
};

class RecordPlacementTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordPlacementTest, EveryRecordMustLieInsideTheStream) {
  const RecordCase& r = GetParam();
  fixture::ScratchDir dir("records");
  std::vector<Entry> entries = {{"f0_a.zip", Pattern(100, 31)}, {"f0_b.zip", Pattern(200, 32)}, {"c.txt", Pattern(50, 33)}};
  Bytes file = fixture::Stream(600, 8, entries);
  // Records start 8 bytes into the directory at 600; each is 8 bytes and a name.
  size_t middle = 600 + 8 + 8 + entries[0].name.size() + 1;
  // The middle record lies at 625 and the last at 642. The offset word comes first in a record and
  // the size word 4 bytes later, which is why the sizes are put at + 4.
  size_t last = middle + 8 + entries[1].name.size() + 1;
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(middle, r.middleOffset);
  put(middle + 4, r.middleSize);
  put(last + 4, r.lastSize);
  fs::path path = dir.path() / "boot.exe";
  fixture::WriteFile(path, file);

  auto c = NewContainer();
  EXPECT_EQ(c->Open(Str(path).c_str()), r.inside) << r.what << ": " << c->missingReport;
  if (r.inside) return;
  EXPECT_EQ(c->state, kContainerBadRecords) << r.what;
  EXPECT_EQ(c->missingReport, DamagedReport(path)) << r.what;
  std::vector<RecordFinding> seen;
  auto sink = [](void* context, const RecordFinding& f) {
    static_cast<std::vector<RecordFinding>*>(context)->push_back(f);
    return true;
  };
  // Unlike an unreadable directory, one with a misplaced record keeps its entries after the failed
  // Open, so the record at fault can still be looked up.
  uint32_t outside = c->CheckRecords(sink, &seen);
  ASSERT_EQ(seen.size(), 1u) << r.what;
  EXPECT_EQ(outside, 1u) << r.what;
  const RecordFinding& f = seen[0];
  EXPECT_EQ(f.index, r.outsideIndex) << r.what;
  EXPECT_EQ(f.entry, c->entries[f.index]) << r.what;
  // The sum is taken in 64 bits. In 32 bits, offset 2^32 - 1 would wrap round to a place inside
  // the file and the record would pass.
  EXPECT_EQ(f.start, uint64_t{c->dataStart} + f.entry->offset) << r.what;
  EXPECT_EQ(f.end, f.start + f.entry->size) << r.what;
}

// The data run from 656 to 1006. The middle record may overlap the last one: 100 + 250 = 350 ends
// with the data and passes, 251 goes one byte beyond. A start at 351 is refused even with no bytes
// to read. The last case gives an end of 2^31 + 6, and there the last record is at fault while the
// middle one is sound.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordPlacementTest,
    testing::Values(RecordCase{"as packed", 100, 200, 50, true, 0},
                    RecordCase{"middle record ending with the data", 100, 250, 50, true, 0},
                    RecordCase{"middle record claiming 2^31 bytes", 100, 0x80000000u, 50, false, 1},
                    RecordCase{"middle record one byte past the data", 100, 251, 50, false, 1},
                    RecordCase{"empty middle record past the data", 351, 0, 50, false, 1},
                    RecordCase{"middle record at offset 2^32 - 1", 0xFFFFFFFFu, 1, 50, false, 1},
                    RecordCase{"last record reaching 2^31", 100, 200, 0x80000000u - 300 - 650, false, 2}));

TEST(VolumeContainerTest, ExtractAllNamesTheEntriesItCouldNotWriteCutToFit) {
  fixture::ScratchDir dir("cutnames");
  std::vector<Entry> entries;
  // The colon makes each of the twelve names unacceptable, and at 202 characters each they need
  // more than 2400 characters in the report. The different first letters show which lines were
  // kept.
  for (int i = 0; i < 12; ++i) entries.push_back({std::string(200, static_cast<char>('a' + i)) + ":x", {1}});
  entries.push_back({"good.txt", {2}});
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(700, 0, entries));
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  fs::create_directory(dir.path() / "out");
  fs::current_path(dir.path() / "out");
  EXPECT_FALSE(c->ExtractAll());
  EXPECT_EQ(fixture::ReadFile(dir.path() / "out" / "good.txt"), Bytes{2});
  std::string report = c->missingReport;
  EXPECT_LT(report.size(), sizeof c->missingReport);
  EXPECT_EQ(report.find("ERROR: could not extract:\n" + entries[0].name + "\n" + entries[1].name + "\n"), 0u);
  // A list that was cut ends with the mark itself; no closing sentence follows, as no volume is at
  // fault.
  EXPECT_EQ(report.substr(report.size() - 4), "\n...");
  // Entries refused for their names count as failed copies too, including those whose names no
  // longer fit into the report.
  EXPECT_EQ(c->failedCopies, 12u);
}

TEST(VolumeContainerTest, TargetThatCannotBeCreatedIsLeftAlone) {
  fixture::ScratchDir dir("blocked");
  std::vector<Entry> entries = {{"f0_a.zip", Pattern(300, 41)}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(700, 0, entries));
  // A folder with something in it takes the target's name, so the file cannot be created. The
  // clean-up after a failed copy must apply only to a file the copy has made itself.
  fs::create_directories(dir.path() / "out" / "f0_a.zip" / "inside");
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  EXPECT_FALSE(c->ExtractEntry("f0_a.zip", Str(dir.path() / "out").c_str()));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "f0_a.zip" / "inside"));
  EXPECT_EQ(c->failedCopies, 1u);
}

#ifndef _WIN32
// A target on a full drive: /dev/full takes no byte.
TEST(VolumeContainerTest, EntryThatCannotBeWrittenWholeIsRemoved) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fixture::ScratchDir dir("full");
  // The 70000 bytes fail while they are being written. Ten bytes may sit in a buffer, where the
  // failure shows only when they are flushed or the file is closed, so that result has to count as
  // well.
  std::vector<Entry> entries = {{"f0_a.zip", Pattern(70000, 42)}, {"b.txt", Pattern(10, 43)}};
  fs::path file = dir.path() / "boot.exe";
  fixture::WriteFile(file, fixture::Stream(700, 0, entries));
  fs::create_directory(dir.path() / "out");
  fs::create_symlink("/dev/full", dir.path() / "out" / "f0_a.zip");
  fs::create_symlink("/dev/full", dir.path() / "out" / "b.txt");
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(file).c_str()));
  for (const Entry& e : entries) {
    EXPECT_FALSE(c->ExtractEntry(e.name.c_str(), Str(dir.path() / "out").c_str())) << e.name;
    // symlink_status looks at the link itself. Following it would find /dev/full, which is there
    // in either case, and the removed link would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "out" / e.name))) << e.name;
  }
  EXPECT_EQ(c->failedCopies, 2u);
}
#endif

}  // namespace

namespace {

// The integrity record: three volumes of 6,000 bytes (data 2087 to 17451),
// the record from 2087, f0_main.zip from volume 0 into volume 1, plain.txt
// from volume 1 into volume 2 and past its window.
struct RecordFiles {
  // The members are initialised in the order they are declared, and later ones use earlier ones:
  // the stream needs the entries, the paths need the directory and the stream. They must not be
  // reordered.
  fixture::ScratchDir dir{"record"};
  std::vector<Entry> entries = {{"patch.inf", Pattern(300, 21)}, {"f0_main.zip", Pattern(9000, 22)},
                                {"plain.txt", Pattern(6000, 23)}};
  static constexpr size_t kVolume = 6000;
  Bytes stream = fixture::StreamWithRecord(2000, 40, entries, kVolume);
  std::vector<fs::path> paths = fixture::WriteVolumes(dir.path(), "patch", stream, kVolume);
  size_t DataStart() const {
    std::vector<Entry> all = entries;
    // The record has an entry of its own at the front, and its name lengthens the directory. Its
    // data can stay empty, since they do not affect the directory's size.
    all.insert(all.begin(), Entry{kIntegrityEntryName, {}});
    return 2000 + fixture::Directory(all).size();
  }
  std::string Damaged(size_t n) const { return "\nfile damaged '" + Str(paths[n]) + "'"; }
  void Flip(size_t streamAt) const {
    // Starts from the sound stream each time and rewrites all volumes, so damage from an earlier
    // call does not add up. One changed bit is enough, as a CRC-32 detects any single-bit error.
    Bytes copy = stream;
    copy[streamAt] ^= 0x20;
    fixture::WriteVolumes(dir.path(), "patch", copy, kVolume);
  }
};

TEST(IntegrityRecordTest, SoundFileOpensAndEveryEntryMatchesItsCrc) {
  RecordFiles f;
  ASSERT_EQ(f.paths.size(), 3u);
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(f.paths[0]).c_str())) << c->missingReport;
  ASSERT_NE(c->Integrity(), nullptr);
  // The record comes first in the directory, so the entries of the payload have indexes from 1 on.
  EXPECT_EQ(c->integrityIndex, 0u);
  for (const Entry& e : f.entries) {
    ASSERT_TRUE(c->ExtractEntry(e.name.c_str(), Str(f.dir.path()).c_str())) << e.name;
    EXPECT_EQ(fixture::ReadFile(f.dir.path() / e.name), e.data);
  }
  // -extract writes the payload, not the container's own record.
  fs::create_directory(f.dir.path() / "out");
  fs::current_path(f.dir.path() / "out");
  EXPECT_TRUE(c->ExtractAll()) << c->missingReport;
  EXPECT_FALSE(fs::exists(f.dir.path() / "out" / kIntegrityEntryName));
  EXPECT_EQ(fixture::ReadFile(f.dir.path() / "out" / "plain.txt"), f.entries[2].data);
}

// A byte changed in the first 4 KiB of any volume, or volumes swapped, is
// named when the container opens, before anything is copied.
TEST(IntegrityRecordTest, DamagedOrSwappedVolumeIsNamedAtOpen) {
  RecordFiles f;
  struct Case {
    const char* what;
    size_t at;  // stream position flipped
    std::vector<size_t> named;
  } cases[] = {{"volume 0 behind the record", 5000, {0}},
               {"volume 1", RecordFiles::kVolume + 10, {1}},
               {"volume 2", 2 * RecordFiles::kVolume + 4000, {2}},
               {"the directory", 2010, {0}}};
  // The windows are 2000 to 6000, 6000 to 10096 and 12000 to 16096; the first ends early because
  // volume 0 does. Positions 5000, 6010 and 16000 each lie in one of them. Position 2010 lies in
  // the directory, within the offset word of the record's own entry.
  for (const Case& k : cases) {
    f.Flip(k.at);
    auto c = NewContainer();
    EXPECT_FALSE(c->Open(Str(f.paths[0]).c_str())) << k.what;
    std::string report;
    for (size_t n : k.named) report += f.Damaged(n);
    EXPECT_EQ(c->missingReport, report + kDamagedClosing) << k.what;
  }
  // Volumes 1 and 2 have the same size once 2 is padded: swapped, both are named.
  Bytes padded = f.stream;
  // Volume 2 grows from 5451 to 6000 bytes. With equal sizes the size check cannot notice the
  // swap, and just the checksums of the windows can.
  padded.resize(3 * RecordFiles::kVolume, 0);
  fixture::WriteVolumes(f.dir.path(), "patch", padded, RecordFiles::kVolume);
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(f.paths[0]).c_str())) << c->missingReport;  // longer than the data: passes
  fs::rename(f.paths[1], f.dir.path() / "swap");
  fs::rename(f.paths[2], f.paths[1]);
  fs::rename(f.dir.path() / "swap", f.paths[2]);
  EXPECT_FALSE(c->Open(Str(f.paths[0]).c_str()));
  EXPECT_EQ(c->state, kContainerBadVolumes);
  EXPECT_EQ(c->missingReport, f.Damaged(1) + f.Damaged(2) + kDamagedClosing);
}

TEST(IntegrityRecordTest, DamagedOrMissingRecordNamesVolumeZero) {
  RecordFiles f;
  ASSERT_EQ(f.DataStart(), 2087u);
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {{"a byte of the record", f.DataStart() + 5, 0x77},
               {"the entry count 0, the header word asking for a record", 2004, 0},
               {"the entry count 1", 2004, 1},
               {"the header word", 2000, 0}};
  // Each case changes the sound stream in one place. The record, the header word and the entry
  // count have to agree: a header word that asks for a record is not satisfied by an empty
  // directory, and a record does not make up for a changed header word.
  for (const Case& k : cases) {
    Bytes copy = f.stream;
    copy[k.at] = k.value;
    // The count is a four-byte word; clearing its upper bytes makes the whole word equal to the
    // value of the case.
    if (k.at == 2004) copy[2005] = copy[2006] = copy[2007] = 0;
    fixture::WriteVolumes(f.dir.path(), "patch", copy, RecordFiles::kVolume);
    auto c = NewContainer();
    EXPECT_FALSE(c->Open(Str(f.paths[0]).c_str())) << k.what;
    EXPECT_EQ(c->state, kContainerBadIntegrity) << k.what;
    EXPECT_EQ(c->missingReport, f.Damaged(0) + kDamagedClosing) << k.what;
  }
}

// Volume 0 cut short or run on is named for its size, whether the volumes it
// makes still cover the data (the later volumes then look wrong by its size)
// or not (the record counts other volumes); a later volume of the wrong size
// is still named itself.
TEST(IntegrityRecordTest, VolumeZeroOfTheWrongSizeIsNamedForItsSize) {
  RecordFiles f;
  const std::string tooShort = "\nfile too short '", tooLong = "\nfile too long '";
  struct Case {
    const char* what;
    size_t volume;
    size_t size;
    std::string line;  // its head; the line names the volume changed
    uint32_t expected;
  } cases[] = {
      {"volume 0 cut by 10 bytes, still 3 volumes", 0, RecordFiles::kVolume - 10, tooShort, RecordFiles::kVolume},
      {"volume 0 cut to 5,000 bytes, which would make 4", 0, 5000, tooShort, RecordFiles::kVolume},
      {"volume 0 run on by 7 bytes, still 3 volumes", 0, RecordFiles::kVolume + 7, tooLong, RecordFiles::kVolume},
      {"volume 0 run on to 8,800 bytes, which would make 2", 0, 8800, tooLong, RecordFiles::kVolume},
      {"volume 1 cut by 10 bytes", 1, RecordFiles::kVolume - 10, tooShort, RecordFiles::kVolume},
  };
  // The stream of 17451 bytes needs 3 volumes at 5990, 6000 or 6007 bytes, but 4 at 5000 and 2 at
  // 8800. The number of volumes therefore shows the wrong size in just two of the cases of volume
  // 0, and the others must be told by the sizes of the later volumes.
  for (const Case& k : cases) {
    // Restores all volumes first, since the case before left one of them with a wrong size.
    fixture::WriteVolumes(f.dir.path(), "patch", f.stream, RecordFiles::kVolume);
    Bytes volume = fixture::ReadFile(f.paths[k.volume]);
    volume.resize(k.size, 0x5A);
    fixture::WriteFile(f.paths[k.volume], volume);
    auto c = NewContainer();
    EXPECT_FALSE(c->Open(Str(f.paths[0]).c_str())) << k.what;
    EXPECT_EQ(c->state, kContainerBadVolumes) << k.what;
    // One line is expected and no more: the sound volumes must not be blamed for differing from
    // the wrong size of volume 0.
    EXPECT_EQ(c->missingReport, k.line + Str(f.paths[k.volume]) + "'" + kDamagedClosing) << k.what;
    std::vector<VolumeFinding> seen;
    c->CheckVolumes(
        [](void* context, const VolumeFinding& found) {
          static_cast<std::vector<VolumeFinding>*>(context)->push_back(found);
          return true;
        },
        &seen);
    ASSERT_FALSE(seen.empty()) << k.what;
    // The finding gives the true volume size of 6000 and not the size volume 0 happens to have.
    EXPECT_EQ(seen[k.volume].expected, k.expected) << k.what;
  }
}

// Damage past the windows is found as the entry is copied: the copy is
// removed, and the report names the volumes its bytes lie in.
TEST(IntegrityRecordTest, EntryFailingItsCrcIsRemovedAndItsVolumesNamed) {
  RecordFiles f;
  ASSERT_EQ(f.stream.size(), 17451u);
  // Position 17441 lies in plain.txt and beyond 16096, where the window of volume 2 ends. Open
  // therefore passes, and the fault comes to light when the entry's own checksum is compared.
  f.Flip(f.stream.size() - 10);
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(f.paths[0]).c_str())) << c->missingReport;
  EXPECT_TRUE(c->ExtractEntry("f0_main.zip", Str(f.dir.path()).c_str()));
  EXPECT_FALSE(c->ExtractEntry("plain.txt", Str(f.dir.path()).c_str()));
  EXPECT_FALSE(fs::exists(f.dir.path() / "plain.txt"));
  // A copy with a wrong checksum counts both as damaged and as failed; damagedEntry keeps the
  // entry for the report.
  EXPECT_EQ(c->damagedCopies, 1u);
  EXPECT_EQ(c->failedCopies, 1u);
  ASSERT_NE(c->damagedEntry, nullptr);
  EXPECT_STREQ(c->damagedEntry->name, "plain.txt");
  // The checksum covers the whole entry and cannot tell which part is wrong. The entry runs from
  // 11451 to 17451, so volume 1 is named along with volume 2, where the changed byte is.
  EXPECT_EQ(c->ReportDamagedEntry(c->damagedEntry), f.Damaged(1) + f.Damaged(2) + kDamagedClosing);
  const ContainerEntry* main = c->FindEntry("f0_main.zip");
  // The names follow from the place of the entry alone, from 2451 to 11451, so the report can be
  // asked for an entry whose copy succeeded.
  EXPECT_EQ(c->ReportDamagedEntry(main), f.Damaged(0) + f.Damaged(1) + kDamagedClosing);

  // -extract lists the damaged entry with its volume and writes the rest.
  fs::create_directory(f.dir.path() / "out");
  fs::current_path(f.dir.path() / "out");
  EXPECT_FALSE(c->ExtractAll());
  // The list of names comes first, then the volumes of the damaged entry, then the closing
  // sentence, all in one report.
  EXPECT_EQ(c->missingReport, "ERROR: could not extract:\nplain.txt" + f.Damaged(1) + f.Damaged(2) + kDamagedClosing);
  EXPECT_FALSE(fs::exists(f.dir.path() / "out" / "plain.txt"));
  EXPECT_TRUE(fs::exists(f.dir.path() / "out" / "f0_main.zip"));
}

TEST(IntegrityRecordTest, DamagedSpanNamesEveryVolumeItTouches) {
  RecordFiles f;
  auto c = NewContainer();
  ASSERT_TRUE(c->Open(Str(f.paths[0]).c_str())) << c->missingReport;
  const uint32_t v = RecordFiles::kVolume;
  struct Case {
    uint32_t start, end;
    std::vector<size_t> named;
  } cases[] = {{v - 1, v + 1, {0, 1}}, {v, 2 * v, {1}}, {v, 2 * v + 1, {1, 2}}, {2 * v + 5, 2 * v + 5, {2}}, {10, 20, {0}}};
  for (const Case& k : cases) {
    std::string report;
    for (size_t n : k.named) report += f.Damaged(n);
    EXPECT_EQ(c->ReportDamagedSpan(k.start, k.end), report + kDamagedClosing) << k.start << "-" << k.end;
  }
}

}  // namespace
