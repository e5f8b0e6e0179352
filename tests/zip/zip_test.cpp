// Behaviour of the ZIP reader: what it writes, where, and which result it
// gives, on generated archives and on archives made by other tools.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../common/files.h"
#include "payload/zip/names.h"
#include "payload/zip/platform.h"
#include "payload/zip/results.h"
#include "payload/zip/zip.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace {

// Runs the ZIP reader on small archives and compares its result code, the files it leaves on disk
// and what its callbacks report. Tests of name mapping, pattern matching, result codes and time
// zones call one function directly; the others use the Zip fixture, whose SetUp enters a fresh
// folder and reopens standard input on an answer file. The current directory, standard input and
// the callback records gListed and gPositions are therefore process-wide state: relative paths and
// query answers mean whatever the last chdir and Answer made them. SpanVolumes also redirects
// where the reader takes its archive bytes from, for as long as the object lives.
std::string Fixture(const std::string& name) { return std::string(KES_ZIP_FIXTURES) + "/" + name; }
std::string Shared(const std::string& name) { return std::string(KES_ZIP_SHARED) + "/" + name; }

// stat follows links, so on the host a link whose target is gone counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A path that cannot be looked up gives false, so callers need no separate check that it exists.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFDIR);
}

// The name a file the reader writes has on disk: on Windows its bytes in
// the ANSI code page (1252 here), on the host the same name in UTF-8. The
// tests' names use 1252's letters from 0xA0 on, which are Latin-1's.
std::string OnDisk(const std::string& ansi) {
#ifdef _WIN32
  return ansi;
#else
  std::string out;
  // The loop variable is unsigned because a signed char from 0x80 on would be negative and pass
  // for ASCII in the comparison below.
  for (unsigned char c : ansi) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two bytes are enough for any code below 0x100. For 0xE9 the first byte is 0xC0 | 3 = 0xC3
      // and the second 0x80 | 0x29 = 0xA9, the UTF-8 form of e acute.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  return out;
#endif
}

// zlib's CRC-32 started from 0. An empty string gives 0, which is what the tables below list for
// empty.txt.
uint32_t Crc(const std::string& s) {
  return (uint32_t)crc32(0, (const Bytef*)s.data(), (uInt)s.size());
}

// Works depth first, since rmdir only removes an empty directory. A path that does not exist is no
// error, so callers use it to clear leftovers without asking first.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
#ifndef _WIN32
    unlink(path.c_str());  // a dangling link
#endif
    return;
  }
  if (st.st_mode & S_IFDIR) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        // Following "." would recurse without end, and ".." would climb out of the tree and delete
        // its neighbours.
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every file below dir, as relative paths with '/'.
void ListFiles(const std::string& dir, const std::string& prefix, std::set<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened adds nothing, so to the caller it looks the same as an empty
  // one.
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (IsDir(dir + "/" + n)) {
      // Directories are recorded too, marked by a trailing '/'. Comparing a whole set thus also
      // catches a directory that was made without any file in it.
      out->insert(prefix + n + "/");
      ListFiles(dir + "/" + n, prefix + n + "/", out);
    } else {
      out->insert(prefix + n);
    }
  }
  closedir(d);
}

// The set makes the result independent of the order in which the system lists a directory, so
// tests can compare it with a literal set.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> s;
  ListFiles(dir, "", &s);
  return s;
}

// One call of the listing callback. The name is copied into a string so that it can be examined
// after the reader has returned, and context is kept as a bare pointer because tests only compare
// its address.
struct Listed {
  std::string name;
  uint32_t size;
  int32_t value;
  void* context;
};
// Global because the callback is a plain function. SetUp empties it, but a test that lists twice
// must clear it in between or the entries add up.
std::vector<Listed> gListed;
void Collect(const char* name, uint32_t size, int32_t value, void* context) {
  gListed.push_back({name, size, value, context});
}

// The positions reported to the progress callback, in order and across all files of a call; a drop
// in value marks the start of the next file.
std::vector<int32_t> gPositions;
void Record(int32_t position) { gPositions.push_back(position); }

// Each test runs in a fresh folder of its own with an empty standard input.
class Zip : public ::testing::Test {
 protected:
  // home is the directory to return to, dir the test's own folder and answers the file behind
  // standard input. Tests go back to dir and open files below it from deeper directories, so
  // KES_ZIP_SCRATCH has to be an absolute path.
  std::string home, dir, answers;

  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    home = buf;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    // Names of parameterised tests contain '/', which would turn the one folder name into a nested
    // path whose parent does not exist.
    for (char& c : name)
      if (c == '/') c = '_';
    // The result is not checked, because the scratch folder normally exists already from an
    // earlier test.
    MakeDir(KES_ZIP_SCRATCH);
    dir = std::string(KES_ZIP_SCRATCH) + "/" + name;
    // The answer file lies beside the folder, not in it, so that FilesIn(".") sees nothing but
    // what the reader wrote.
    answers = dir + ".answers";
    // TearDown leaves the files in place, so a previous run's output is removed here before the
    // folder is made again.
    RemoveTree(dir);
    ASSERT_EQ(MakeDir(dir.c_str()), 0) << dir;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    Answer("");
    gListed.clear();
    gPositions.clear();
  }
  // Steps out of the test's folder, since the next SetUp records the current directory as its
  // home. The folder and its files stay on disk until the same test runs again.
  void TearDown() override {
    ASSERT_EQ(chdir(home.c_str()), 0);
  }
  // Makes dir/x anew, empty, and enters it: where one case of a table
  // unpacks. The caller stands in dir.
  void EnterEmptySubdirectory() {
    // The removal uses the full path while the two calls below use a relative one; they only meet
    // in the same place if the caller stands in dir.
    RemoveTree(dir + "/x");
    ASSERT_EQ(MakeDir("x"), 0);
    ASSERT_EQ(chdir("x"), 0);
  }
  // The standard input the queries will read.
  void Answer(const std::string& text) {
    // The file is written before it is reopened, and reopening drops both buffered input and the
    // end-of-file state left by an earlier call. Once the text is used up the queries meet the end
    // of input, which the tests call an unanswered question.
    WriteAll(answers, text);
    ASSERT_NE(freopen(answers.c_str(), "r", stdin), nullptr);
  }
  // The expected content lies in the fixtures under expect/, in one folder per archive that
  // mirrors the paths inside it.
  std::string Expected(const std::string& archive, const std::string& path) {
    return ReadAll(Fixture("expect/" + archive + "/" + path));
  }
};

// ---------------------------------------------------------------- names

TEST(ZipNames, StoredNamesMapAsTheTableSays) {
  // result is -1 for a refused name, otherwise 0 or a combination of the kName flags; out counts
  // only when the name is accepted. Mapping comes before the device check: "n<x>ul.txt" first
  // loses "<x>" and is then recognised as nul, while "con:" has become "con_" and is no device any
  // more. With junk only the last component matters, so "nul/x.txt" gives plain "x.txt".
  struct Case {
    const char* stored;
    bool junk;
    const char* out;
    int result;
  } cases[] = {
      {"a:b;1", false, "a_b", 0},
      {"dir\\sub\\f.txt", false, "dir/sub/f.txt", 0},
      {"x<y>z.txt", false, "xz.txt", 0},
      {"p[q]r.txt", false, "pr.txt", 0},
      {"ctl\x01.txt", false, "ctl.txt", 0},
      {"lit\x16;x.txt", false, "lit;x.txt", 0},
      {"lit\x16/x", false, "lit_x", 0},
      {"lit\x16:x", false, "lit_x", 0},
      {"space name.txt", false, "space name.txt", 0},
      {"caf\xe9\x80.txt", false, "caf\xe9\x80.txt", 0},
      {"end\xff.txt", false, "end\xff.txt", 0},  // y diaeresis of 1252
      {"dirent/", false, "dirent/", kNameDirectory},
      {"a//b", false, "a/b", 0},
      {"dir/sub/f.txt", true, "f.txt", 0},
      {"a/b/", true, "", kNameDirectory},
      {";", false, "", -1},
      {"<only>", false, "", -1},
      {"", false, "", -1},
      {"a/;b", false, "", -1},
      // Names that would leave the current directory.
      {"../x", false, "x", kNameNeutralised},
      {"a/../../x", false, "a/x", kNameNeutralised},
      {"/etc/x", false, "etc/x", kNameNeutralised},
      {"\\\\server\\share\\x", false, "server/share/x", kNameNeutralised},
      {"C:\\x", false, "C_/x", 0},
      {"..\\..\\x", false, "x", kNameNeutralised},
      {"./a", false, "a", kNameNeutralised},
      {"a/. . ./b", false, "a/b", kNameNeutralised},
      {".<x>./y", false, "y", kNameNeutralised},
      {"../", false, "", kNameNeutralised | kNameDirectory},
      {"a/..", false, "", -1},
      {"...", false, "", -1},
      {"../x", true, "x", kNameNeutralised},
      // Names that Windows opens as devices, in any component and case.
      {"nul.txt", false, "_nul.txt", kNameDevice},
      {"NUL", false, "_NUL", kNameDevice},
      {"Con", false, "_Con", kNameDevice},
      {"prn.", false, "_prn.", kNameDevice},
      {"aux.tar.gz", false, "_aux.tar.gz", kNameDevice},
      {"nul .txt", false, "_nul .txt", kNameDevice},
      {"con  ", false, "_con  ", kNameDevice},
      {"com1.txt", false, "_com1.txt", kNameDevice},
      {"COM9", false, "_COM9", kNameDevice},
      {"lpt1.log", false, "_lpt1.log", kNameDevice},
      {"Lpt9", false, "_Lpt9", kNameDevice},
      {"com\xb9.txt", false, "_com\xb9.txt", kNameDevice},
      {"lpt\xb2", false, "_lpt\xb2", kNameDevice},
      {"lpt\xb3.x", false, "_lpt\xb3.x", kNameDevice},
      {"clock$", false, "_clock$", kNameDevice},
      {"aux/readme.txt", false, "_aux/readme.txt", kNameDevice},
      {"a/con/b/nul", false, "a/_con/b/_nul", kNameDevice},
      {"aux/", false, "_aux/", kNameDevice | kNameDirectory},
      {"dir/nul.txt", true, "_nul.txt", kNameDevice},
      {"nul/x.txt", true, "x.txt", 0},
      {"../nul.txt", false, "_nul.txt", kNameNeutralised | kNameDevice},
      {"n<x>ul.txt", false, "_nul.txt", kNameDevice},
      {"c\x01on", false, "_con", kNameDevice},
      {"con:", false, "con_", 0},
      {"com0.txt", false, "com0.txt", 0},
      {"com#.txt", false, "com#.txt", 0},
      {"com10.txt", false, "com10.txt", 0},
      {"com.txt", false, "com.txt", 0},
      {"lpt", false, "lpt", 0},
      {"console.txt", false, "console.txt", 0},
      {"xnul.txt", false, "xnul.txt", 0},
      {"nul_.txt", false, "nul_.txt", 0},
      {"conin", false, "conin", 0},
      {"clock", false, "clock", 0},
  };
  // A path that does not fit is refused, not cut.
  std::string longName;
  while (longName.size() < 300) longName += "a/";
  // Room for 259 characters and the terminator: 259 letters fit exactly, while the two names of
  // 300 are refused.
  char small[260];
  EXPECT_EQ(MapEntryName(longName.c_str(), false, small, sizeof small), -1);
  EXPECT_EQ(MapEntryName(std::string(300, 'b').c_str(), false, small, sizeof small), -1);
  EXPECT_EQ(MapEntryName(std::string(259, 'b').c_str(), false, small, sizeof small), 0);
  // A device name's '_' must fit as well.
  EXPECT_EQ(MapEntryName(("nul." + std::string(255, 'x')).c_str(), false, small, sizeof small), -1);
  // "nul." and 254 letters are 258 characters; the added '_' makes 259, which with the terminator
  // fills the buffer. One letter more, as above, needs 261 bytes.
  EXPECT_EQ(MapEntryName(("nul." + std::string(254, 'x')).c_str(), false, small, sizeof small), kNameDevice);
  for (const Case& c : cases) {
    // The preset text shows up in the comparison if the function reports success without having
    // written a name.
    char out[260] = "unchanged";
    int r = MapEntryName(c.stored, c.junk, out, sizeof out);
    EXPECT_EQ(r, c.result) << c.stored;
    if (r >= 0) {
      EXPECT_STREQ(out, c.out) << c.stored;
    }
  }
}

TEST(ZipNames, PatternsMatchTheWholeName) {
  // The pattern must cover the whole name, and '*' and '?' also match '/': "*.*" accepts
  // "dir.d/readme" because of the dot in the directory. A '[' that is never closed stands for
  // itself. The last row would keep a matcher that retries every '*' in every position busy for an
  // impractical time.
  struct Case {
    const char* pattern;
    const char* name;
    bool fold;
    bool match;
  } cases[] = {
      {"*.*", "readme", false, false},
      {"*.*", "dir.d/readme", false, true},
      {"*.*", "doc/a.txt", false, true},
      {"*", "", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"?", "a", false, true},
      {"?", "", false, false},
      {"a?c", "a/c", false, true},
      {"[a-c]x", "bx", false, true},
      {"[a-c]x", "dx", false, false},
      {"[!a-c]x", "bx", false, false},
      {"[^a-c]x", "dx", false, true},
      {"[xa-cz]", "z", false, true},
      {"[\\]]", "]", false, true},
      {"[\\-]", "-", false, true},
      {"[ab", "[ab", false, true},
      {"a\\b", "a\\b", false, true},
      {"\\*", "\\xyz", false, true},
      {"\\*", "xyz", false, false},
      {"SETUP.*", "setup.exe", true, true},
      {"SETUP.*", "setup.exe", false, false},
      {"[A-Z]*", "setup", true, true},
      {"[A-Z]*", "setup", false, false},
      {"*sub/*", "a/sub/x", false, true},
      {"*.txt", "a.txt.bak", false, false},
      {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchEntryPattern(c.pattern, c.name, c.fold), c.match)
        << "pattern " << c.pattern << " name " << c.name;
}

// ---------------------------------------------------------------- methods

TEST_F(Zip, StoredAndDeflatedEntriesComeOutByteForByte) {
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*.*", "qq", nullptr), 0);
  for (const char* f : {"a.txt", "dir/b.txt", "doc/a.txt", "dir.d/readme", "empty.txt", "one.txt"})
    EXPECT_EQ(ReadAll(f), Expected("basic", f)) << f;
  EXPECT_FALSE(Exists("readme"));  // "*.*" needs a dot
  EXPECT_EQ(ReadAll("one.txt"), "x");
  EXPECT_EQ(ReadAll("empty.txt"), "");
}

// The archive lies 1,234 bytes into a stream cut into volume files of 1,000
// bytes, as a big-mode container holds it: read where it lies.
struct SpanVolumes {
  // The reader asks for volumes by number, counted from 0. The string is static because the caller
  // gets a bare pointer into it, which holds only until the next call.
  static const char* Name(void* context, uint32_t volume) {
    static std::string name;
    name = *static_cast<std::string*>(context) + "." + std::to_string(volume);
    return name.c_str();
  }
  std::string base;
  ZipSpan span;
  SpanVolumes(const std::string& archive, const std::string& dir) : base(dir + "/volume") {
    // The filler on both sides makes a wrong offset visible: a read that starts too early gets 'j'
    // bytes and one that runs too far gets 'k' bytes, never archive data.
    std::string stream = std::string(1234, 'j') + ReadAll(archive) + std::string(777, 'k');
    // Each file gets 1,000 bytes of the stream and the last one what is left, so volume n starts
    // at stream position 1,000 * n.
    for (size_t at = 0, n = 0; at < stream.size(); at += 1000, ++n) WriteAll(Name(&base, n), stream.substr(at, 1000));
    // The span holds the address of this object's own base, so a copied or moved SpanVolumes would
    // still point at the first one.
    span = {1234, static_cast<uint32_t>(stream.size() - 1234 - 777), 1000, Name, &base};
    ZipReadFrom(&span);
  }
  // Sends the reader back to ordinary files. Without this it would go on using a span that no
  // longer exists.
  ~SpanVolumes() { ZipReadFrom(nullptr); }
};

TEST_F(Zip, ArchiveInASpanOfVolumeFilesIsReadWhereItLies) {
  // The same archive read as an ordinary file gives the list to compare with. 1111 is the usual
  // result of listing with "*", not a failure.
  ASSERT_EQ(ListArchive(Fixture("basic.zip").c_str(), "*", Collect, 0), 1111);
  std::vector<Listed> whole = gListed;
  gListed.clear();
  SpanVolumes volumes(Fixture("basic.zip"), dir);
  // The volumes lie in dir, so the entries are unpacked one level deeper, away from them. Their
  // base is a full path and still opens from there.
  ASSERT_EQ(MakeDir("out"), 0);
  ASSERT_EQ(chdir("out"), 0);
  // The path only names the archive: no file of that name exists.
  EXPECT_EQ(ListArchive("f0_basic.zip", "*", Collect, 0), 1111);
  ASSERT_EQ(gListed.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(gListed[i].name, whole[i].name);
  EXPECT_EQ(UnzipArchive("f0_basic.zip", "*.*", "qq", nullptr), 0);
  for (const char* f : {"a.txt", "dir/b.txt", "doc/a.txt", "dir.d/readme", "empty.txt", "one.txt"})
    EXPECT_EQ(ReadAll(f), Expected("basic", f)) << f;
}

TEST_F(Zip, VolumeMissingFromASpanIsThePartAtFault) {
  SpanVolumes volumes(Fixture("basic.zip"), dir);
  // Volume 5 holds stream bytes 5,000 to 5,999: archive offsets 3,766 on.
  ASSERT_EQ(remove("volume.5"), 0);
  ASSERT_EQ(MakeDir("out"), 0);
  ASSERT_EQ(chdir("out"), 0);
  // Any failure code will do here, since which one comes out depends on what was being read; the
  // part reported below is what matters.
  EXPECT_GE(UnzipArchive("f0_basic.zip", "*.*", "qq", nullptr), 2);
  uint32_t start = 0, end = 0;
  EXPECT_TRUE(ZipFailedPart(&start, &end));
  EXPECT_EQ(start, 3766u);
  // The end is exclusive: the part is the single byte at 3,766, the first one that the missing
  // volume should have supplied.
  EXPECT_EQ(end, 3767u);
}

// A local header whose time is not its central record's (a byte of it
// damaged): in an archive no record guards the file is stamped with the
// local time, as ever; in a guarded one, whose central records a CRC covers,
// with the central record's, the time it was packed with.
TEST_F(Zip, AGuardedArchiveStampsItsFilesWithTheCentralRecordsTime) {
  const std::string sound = ReadAll(Fixture("listing.zip"));
  // Reads a little-endian number of the given width by starting from its highest byte. The bytes
  // 2A 01 give 0x01 << 8 | 0x2A = 298.
  auto word = [&sound](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(sound[at + i]);
    return v;
  };
  const size_t record = sound.find("PK\x01\x02");
  ASSERT_NE(record, std::string::npos);
  // The central record points to its local header and the end record to the start of the central
  // directory. Taking the offsets from the archive keeps the test valid if the fixture is rebuilt.
  const uint32_t local = word(record + 42, 4), tail = word(sound.rfind("PK\x05\x06") + 16, 4);
  const std::string member = sound.substr(record + 46, word(record + 28, 2));
  std::string damaged = sound;
  // The changed byte is the upper half of the DOS time, whose top five bits are the hour. 0x08 is
  // the lowest of those bits, so flipping it moves the time by exactly one hour up or down.
  damaged[local + 11] = static_cast<char>(damaged[local + 11] ^ 0x08);  // an hour off
  WriteAll("sound.zip", sound);
  WriteAll("timed.zip", damaged);
  // Unpacks one archive through volumes into a directory of its own and returns the first member's
  // modification time. The volumes go away when the lambda ends, so each call starts with the
  // reader's default source restored.
  auto stamp = [&](const char* archive, bool guarded, const char* out) {
    SpanVolumes volumes(dir + "/" + archive, dir);
    // These fields are set after the constructor has already handed the span to the reader, so the
    // test relies on the reader looking at this object during the call.
    volumes.span.guarded = guarded;
    volumes.span.tailStart = tail;
    // The CRC is taken over the sound archive from the central directory to the end. The damaged
    // byte lies in a local header, ahead of that range, so the same value also holds for the
    // damaged archive.
    volumes.span.tailCrc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(sound.data()) + tail, static_cast<uInt>(sound.size() - tail)));
    EXPECT_EQ(MakeDir(out), 0);
    EXPECT_EQ(chdir(out), 0);
    EXPECT_EQ(UnzipArchive("f0_timed.zip", "*.*", "qqo", nullptr), 0) << out;
    struct stat st;
    EXPECT_EQ(stat(member.c_str(), &st), 0) << out;
    EXPECT_EQ(chdir(".."), 0);
    return st.st_mtime;
  };
  const time_t packed = stamp("sound.zip", false, "sound");
  EXPECT_EQ(stamp("timed.zip", true, "guarded"), packed);
  const time_t local_time = stamp("timed.zip", false, "unguarded");
  // Whether the flipped bit adds or removes the hour depends on the fixture's time, so only the
  // distance is checked.
  EXPECT_EQ(local_time > packed ? local_time - packed : packed - local_time, 3600);
}

TEST_F(Zip, AnEndRecordOrCentralRecordThatCannotBeUsedIsThePartAtFault) {
  const std::string good = ReadAll(Fixture("basic.zip"));
  // The first central record is searched from the front, the end record from the back, where the
  // format puts it.
  const size_t record = good.find("PK\x01\x02"), end = good.rfind("PK\x05\x06");
  ASSERT_NE(record, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const uint32_t length = static_cast<uint32_t>(good.size());
  // start and stop are the range ZipFailedPart should name, stop being exclusive. For a damaged
  // record that is its fixed part: 46 bytes for a central record, 22 for the end record.
  struct Case {
    const char* what;
    size_t at;            // the byte changed
    int result;
    uint32_t start, stop;  // the part at fault
  } cases[] = {
      {"the end record's signature", end + 2, 2, 0, length},  // searched for in the last bytes
      {"the end record's directory size", end + 15, 3, static_cast<uint32_t>(end), static_cast<uint32_t>(end) + 22},
      {"the first central record's signature", record + 2, 3, static_cast<uint32_t>(record),
       static_cast<uint32_t>(record) + 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    // The directory size is hit in its highest byte, which makes it far larger than the archive.
    // For a signature a single flipped bit is enough to make it unrecognisable.
    bad[c.at] = static_cast<char>(bad[c.at] ^ (c.result == 3 && c.at == end + 15 ? 0x7f : 0x40));
    WriteAll("bad.zip", bad);
    EXPECT_EQ(ListArchive("bad.zip", "*", Collect, 0), c.result);
    uint32_t start = 0, stop = 0;
    EXPECT_TRUE(ZipFailedPart(&start, &stop));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(stop, c.stop);
  }
}

TEST_F(Zip, ImplodedEntriesOfAllFourVariantsComeOutByteForByte) {
  // The variants are the two dictionary sizes, 4K and 8K, each with two and with three trees.
  for (const char* v : {"implode-4k2", "implode-4k3", "implode-8k2", "implode-8k3"}) {
    SCOPED_TRACE(v);
    // All four archives unpack the same names into the same folder, so o makes each replace the
    // previous files without a query.
    EXPECT_EQ(UnzipArchive(Fixture(std::string(v) + ".zip").c_str(), "*.*", "qqo", nullptr), 0);
    for (const char* f : {"text.txt", "zeros.bin", "runs.bin", "mixed.bin", "empty.txt", "one.txt"})
      EXPECT_EQ(ReadAll(f), Expected(v, f)) << f;
  }
}

TEST_F(Zip, EntriesWithADataDescriptorTakeTheDirectorysSizes) {
  // With a data descriptor the sizes follow the data, so the local header cannot be relied on for
  // them and the central directory has to supply them.
  EXPECT_EQ(UnzipArchive(Fixture("descriptor.zip").c_str(), "*.*", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("dd.txt"), Expected("descriptor", "dd.txt"));
}

// Archives made by other tools: size and CRC-32 of every entry.
struct SharedEntry {
  // Left empty in the kaito table, where one list of entries serves four archives.
  const char* archive;
  const char* file;
  uint32_t size;
  uint32_t crc;
};

TEST_F(Zip, ArchivesOfOtherToolsDecodeToTheirSizesAndCrcs) {
  // The shared archives are optional; their README tells whether they are there at all. Skipping
  // keeps a missing folder from looking like a decoding failure.
  if (!Exists(Shared("README.md"))) GTEST_SKIP() << "no shared archives at " << KES_ZIP_SHARED;
  const SharedEntry entries[] = {
      {"commons-compress-imploding-4Kdict-2trees.zip", "header.txt", 818, 0x3222d8c7},
      {"commons-compress-imploding-8Kdict-3trees.zip", "license.txt", 11560, 0x495fc599},
      {"commons-compress-lorem-ipsum-implode.zip", "lorem.txt", 144060, 0xb9034f7e},
      {"oldunzip-29A.zip", "29a.bin", 29, 0x1e8e84c9},
      {"oldunzip-example-i.zip", "i.bin", 2048, 0x8314ddd9},
      {"zip2-implode.zip", "first.txt", 1092, 0x22957a6e},
  };
  for (const SharedEntry& e : entries) {
    SCOPED_TRACE(e.archive);
    EXPECT_EQ(UnzipArchive(Shared(e.archive).c_str(), "*.*", "qq", nullptr), 0);
    std::string data = ReadAll(e.file);
    EXPECT_EQ(data.size(), e.size);
    EXPECT_EQ(Crc(data), e.crc);
    // Two archives could hold the same name. Removing the file ensures that the next comparison
    // reads what the next archive wrote.
    unlink(e.file);
  }
  // Confirms that the loop removed its files, so the full-text comparison below can only see what
  // the repeated call writes. The calls that follow leave their results unchecked because the loop
  // has checked them.
  EXPECT_EQ(ReadAll("license.txt"), "<missing license.txt>");
  UnzipArchive(Shared("commons-compress-imploding-8Kdict-3trees.zip").c_str(), "*.*", "qq", nullptr);
  EXPECT_EQ(ReadAll("license.txt"),
            ReadAll(Shared("commons-compress-imploding-8Kdict-3trees.zip.LICENSE.TXT.expected")));
  UnzipArchive(Shared("commons-compress-lorem-ipsum-implode.zip").c_str(), "*.*", "qq", nullptr);
  EXPECT_EQ(ReadAll("lorem.txt"),
            ReadAll(Shared("commons-compress-lorem-ipsum-implode.zip.LOREM.TXT.expected")));
  EXPECT_EQ(ReadAll("29a.bin"), "<missing 29a.bin>");
  UnzipArchive(Shared("oldunzip-29A.zip").c_str(), "*.*", "qq", nullptr);
  EXPECT_EQ(ReadAll("29a.bin"), std::string(29, 'A'));

  const SharedEntry kaito[] = {
      {"", "text.txt", 31680, 0x3f7adbbf}, {"", "dle.bin", 1333, 0x6095a50d},
      {"", "runs.bin", 1442, 0x8a4b8990},  {"", "mixed.bin", 20000, 0x243f1ef9},
      {"", "empty.txt", 0, 0},             {"", "one.txt", 1, 0x8cdc1683},
  };
  for (const char* a : {"kaitokit-implode-4k-2trees.zip", "kaitokit-implode-4k-3trees.zip",
                        "kaitokit-implode-8k-2trees.zip", "kaitokit-implode-8k-3trees.zip"}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(UnzipArchive(Shared(a).c_str(), "*.*", "qqo", nullptr), 0);
    for (const SharedEntry& e : kaito) {
      std::string data = ReadAll(e.file);
      EXPECT_EQ(data.size(), e.size) << e.file;
      EXPECT_EQ(Crc(data), e.crc) << e.file;
      unlink(e.file);
    }
  }
}

TEST_F(Zip, EveryEntryOfTheDeepCodeArchivePassesItsCrcTest) {
  if (!Exists(Shared("README.md"))) GTEST_SKIP() << "no shared archives at " << KES_ZIP_SHARED;
  std::string archive = Shared("commons-compress-moby-imploded.zip");
  EXPECT_EQ(ListArchive(archive.c_str(), "*", Collect, 0), 1111);
  ASSERT_EQ(gListed.size(), 135u);
  // A copy, so that the loop does not depend on what happens to the global record while it makes
  // further calls.
  std::vector<Listed> all = gListed;
  int imploded = 0;
  for (const Listed& e : all) {
    // The entry's own name serves as the pattern, so each result speaks for a single entry. This
    // works because the names contain no characters with a meaning in patterns.
    int32_t r = UnzipArchive(archive.c_str(), e.name.c_str(), "qqt", Record);
    if (e.name == "moby.122") {
      EXPECT_EQ(r, 103) << "shrunk entry";
    } else {
      EXPECT_EQ(r, 0) << e.name;
      ++imploded;
    }
  }
  // Of the 135 entries one is shrunk, which leaves 134. The count would also show a changed name
  // that made the special case above miss its entry.
  EXPECT_EQ(imploded, 134);
  EXPECT_TRUE(gPositions.empty());  // test mode writes nothing
  EXPECT_TRUE(FilesIn(".").empty());
}

TEST_F(Zip, ShrunkAndReducedEntriesGiveAnEmptyFileAnd103) {
  struct Case {
    const char* archive;
    bool shared;
    const char* file;
  } cases[] = {
      {"shrunk.zip", false, "e.txt"},
      {"reduced2.zip", false, "e.txt"},
      {"reduced4.zip", false, "e.txt"},
      {"commons-compress-SHRUNK.ZIP", true, "test2.xml"},
      {"zip2-shrink.zip", true, "first.txt"},
      {"zip2-reduce.zip", true, "first.txt"},
      {"oldunzip-example-r.zip", true, "r.bin"},
      {"oldunzip-example-s.zip", true, "s.bin"},
  };
  bool haveShared = Exists(Shared("README.md"));
  for (const Case& c : cases) {
    // Only the shared rows are skipped when that folder is missing; the project's own fixtures
    // still run.
    if (c.shared && !haveShared) continue;
    SCOPED_TRACE(c.archive);
    std::string path = c.shared ? Shared(c.archive) : Fixture(c.archive);
    // Nothing is decoded, and the CRC of no bytes is 0. That differs from the CRC stored in these
    // archives and gives 103, while the archive below that stores 0 finds no difference.
    EXPECT_EQ(UnzipArchive(path.c_str(), "*.*", "qqo", nullptr), 103);
    EXPECT_TRUE(Exists(c.file));
    EXPECT_EQ(ReadAll(c.file), "");
  }
  // An entry whose stored CRC is 0 passes.
  EXPECT_EQ(UnzipArchive(Fixture("shrunk-crc0.zip").c_str(), "*.*", "qqo", nullptr), 0);
}

TEST_F(Zip, UnsupportedEncryptedAndNewerEntriesAreSkippedWithAWarning) {
  // A skipped entry gives 1 and leaves no file. The vms20 rows show the exception: the reader
  // asks, only a yes unpacks the entry, and an end of input counts as a no.
  struct Case {
    const char* archive;
    const char* options;
    const char* answers;
    int result;
    bool written;
  } cases[] = {
      {"tokenized.zip", "qq", "", 1, false},
      {"deflate64.zip", "qq", "", 1, false},
      {"bzip2.zip", "qq", "", 1, false},
      {"encrypted.zip", "qq", "", 1, false},
      {"needs21.zip", "qq", "", 1, false},
      {"needs20.zip", "qq", "", 0, true},
      {"vms45.zip", "qqo", "", 1, false},
      {"vms42.zip", "qqo", "", 0, true},
      {"vms20.zip", "qq", "", 1, false},     // the VMS question goes unanswered
      {"vms20.zip", "qq", "n\n", 1, false},
      {"vms20.zip", "qq", "Y\n", 0, true},
      {"vms20.zip", "qqt", "", 0, false},    // no question in test mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.options + " answers " + c.answers);
    // Each archive here writes the same name, so a file left by the previous row would pass for
    // this row's output.
    unlink("e.txt");
    Answer(c.answers);
    EXPECT_EQ(UnzipArchive(Fixture(c.archive).c_str(), "*.*", c.options, nullptr), c.result);
    EXPECT_EQ(Exists("e.txt"), c.written);
  }
  if (Exists(Shared("README.md"))) {
    // Imploded data labelled method 7 is refused, not exploded.
    EXPECT_EQ(UnzipArchive(Shared("commons-compress-moby.zip").c_str(), "*", "qq", nullptr), 1);
    EXPECT_FALSE(Exists("README"));
  }
}

// ---------------------------------------------------------------- names on disk

TEST_F(Zip, NamesFromDosLikeHostsAreLowerCased) {
  EXPECT_EQ(UnzipArchive(Fixture("dos.zip").c_str(), "*.*", "qq", nullptr), 0);
  // Capitals survive in "Mixed/Case.TXT" and "NTFS.TXT", which shows that lowering is not applied
  // to all entries alike.
  std::set<std::string> want = {"setup.exe", "Mixed/", "Mixed/Case.TXT", "dos/", "dos/sub/",
                                "dos/sub/file.txt", "vm.txt", "cpm.txt", "NTFS.TXT"};
  EXPECT_EQ(FilesIn("."), want);
  EXPECT_EQ(ListArchive(Fixture("dos.zip").c_str(), "*", Collect, 0), 1111);
  // The listing reports the six files; the set above has nine members because FilesIn adds the
  // three directories.
  ASSERT_EQ(gListed.size(), 6u);
  EXPECT_EQ(gListed[0].name, "setup.exe");
  EXPECT_EQ(gListed[1].name, "Mixed/Case.TXT");
  EXPECT_EQ(gListed[5].name, "NTFS.TXT");
}

TEST_F(Zip, PatternLettersFoldOnlyForDosLikeHosts) {
  EXPECT_EQ(UnzipArchive(Fixture("dos.zip").c_str(), "SETUP.*", "qq", nullptr), 0);
  EXPECT_EQ(UnzipArchive(Fixture("dos.zip").c_str(), "MIXED/*", "qq", nullptr), 1111);
  std::set<std::string> want = {"setup.exe"};
  EXPECT_EQ(FilesIn("."), want);
}

TEST_F(Zip, StoredNamesAreMappedCharacterByCharacter) {
  EXPECT_EQ(UnzipArchive(Fixture("names.zip").c_str(), "*", "qq", nullptr), 0);
  struct {
    const char* path;
    const char* content;
  } files[] = {{"a_b", "1"},     {"dir/sub/f.txt", "2"},  {"xz.txt", "3"},
               {"pr.txt", "4"},  {"ctl.txt", "5"},        {"lit;x.txt", "6"},
               {"space name.txt", "7"}, {"caf\xe9.txt", "8"}, {"end\xff.txt", "9"}};
  for (auto& f : files) EXPECT_EQ(ReadAll(OnDisk(f.path)), f.content) << f.path;
  EXPECT_TRUE(IsDir("dirent"));
  EXPECT_TRUE(IsDir("deep/er"));
  EXPECT_EQ(FilesIn(".").size(), 9u + 5u);  // the files and dir, dir/sub, dirent, deep, deep/er
}

TEST_F(Zip, NamesLeavingTheCurrentDirectoryAreKeptInsideWithAWarning) {
  // Unpacking happens one level down, so that a name that climbs by one ".." would land in dir,
  // where FilesIn can find it.
  ASSERT_EQ(MakeDir("inner"), 0);
  ASSERT_EQ(chdir("inner"), 0);
  EXPECT_EQ(UnzipArchive(Fixture("unsafe.zip").c_str(), "*.*", "qq", nullptr), 1);
  const char* files[] = {"x1.txt", "a/x2.txt", "etc/x3.txt", "server/share/x4.txt",
                         "C_/x5.txt", "x6.txt", "x7.txt", "sub/x8.txt"};
  // File number i holds the digit i + 1, so two entries swapped or written over each other would
  // be noticed.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadAll(files[i]), std::string(1, (char)('1' + i))) << files[i];
  ASSERT_EQ(chdir(".."), 0);
  std::set<std::string> outside = FilesIn(".");
  // FilesIn lists "inner/" itself as well, and it passes because the comparison covers just the
  // first six characters.
  for (const std::string& f : outside) EXPECT_EQ(f.compare(0, 6, "inner/"), 0) << f;
  // Looks one level further up, for a name that climbed by two. Other tests' folders are listed
  // there too, but with their folder name in front, so the bare name can only mean an escape.
  EXPECT_EQ(FilesIn(KES_ZIP_SCRATCH).count("x1.txt"), 0u);
  // Junked paths put every file in the current directory.
  RemoveTree("inner");
  // The folder is made anew so that x1.txt from the first call raises no query about an existing
  // file.
  ASSERT_EQ(MakeDir("inner"), 0);
  ASSERT_EQ(chdir("inner"), 0);
  EXPECT_EQ(UnzipArchive(Fixture("unsafe.zip").c_str(), "*.*", "qqj", nullptr), 1);
  std::set<std::string> want = {"x1.txt", "x2.txt", "x3.txt", "x4.txt", "x5.txt", "x6.txt",
                                "x7.txt", "x8.txt"};
  EXPECT_EQ(FilesIn("."), want);
}

TEST_F(Zip, DeviceNamesInAnyComponentAreWrittenWithALeadingUnderscore) {
  EXPECT_EQ(UnzipArchive(Fixture("devices.zip").c_str(), "*", "qq", nullptr), 1);
  // Each entry's content is its own stored name. Reading the written file therefore tells which
  // entry ended up under that name.
  struct {
    const char* stored;
    const char* written;
  } files[] = {
      {"nul.txt", "_nul.txt"},           {"AUX.TXT", "_AUX.TXT"},         {"Com1.txt", "_Com1.txt"},
      {"lpt9.log", "_lpt9.log"},         {"con", "_con"},                 {"nul .txt", "_nul .txt"},
      {"con.tar.gz", "_con.tar.gz"},     {"aux/readme.txt", "_aux/readme.txt"},
      {"sub/CON/x.txt", "sub/_CON/x.txt"}, {"com\xb9.txt", "_com\xb9.txt"}, {"prn", "_prn"},
      {"clock$.txt", "_clock$.txt"},     {"console.txt", "console.txt"},  {"com10.txt", "com10.txt"},
      {"com0.txt", "com0.txt"},          {"lpt.txt", "lpt.txt"},          {"xnul.txt", "xnul.txt"},
      {"nul_x.txt", "nul_x.txt"},
  };
  // Starts with the directories, which FilesIn also reports; the loop adds the files. The set
  // comparison then fails on anything extra, such as a name written without its underscore.
  std::set<std::string> want = {"_aux/", "sub/", "sub/_CON/"};
  for (auto& f : files) {
    EXPECT_EQ(ReadAll(OnDisk(f.written)), f.stored) << f.written;
    want.insert(OnDisk(f.written));
  }
  EXPECT_EQ(FilesIn("."), want);
  // The bootstrap's own pattern takes the names with a dot, mapped alike.
  EnterEmptySubdirectory();
  EXPECT_EQ(UnzipArchive(Fixture("devices.zip").c_str(), "*.*", "qq", nullptr), 1);
  EXPECT_EQ(ReadAll("_nul.txt"), "nul.txt");
  // "con" has no dot, so "*.*" does not select it.
  EXPECT_FALSE(Exists("_con"));
}

TEST_F(Zip, AFileInTheWayOfADirectoryOrAFileFailsOnlyThatEntry) {
  // A directory stands where the entry file.txt should be written, so opening that file must fail.
  ASSERT_EQ(MakeDir("file.txt"), 0);
  EXPECT_EQ(UnzipArchive(Fixture("conflict.zip").c_str(), "*", "qq", nullptr), 502);
  EXPECT_TRUE(IsDir("file.txt"));
  // The archive holds both a file "dir" and an entry "dir/inner.txt". The file comes first, so no
  // directory of that name can be made.
  EXPECT_EQ(ReadAll("dir"), "plain");
  EXPECT_FALSE(Exists("dir/inner.txt"));  // "dir" is a file: mapping fails with 2
  EXPECT_EQ(ReadAll("after.txt"), "after");
  RemoveTree("file.txt");
  unlink("after.txt");
  // With the directory gone only dir/inner.txt still fails, which shows the 2 that the first call
  // hid behind 502. after.txt was removed above, so finding it again proves that this call went on
  // past the failure.
  EXPECT_EQ(UnzipArchive(Fixture("conflict.zip").c_str(), "*", "qqo", nullptr), 2);
  EXPECT_EQ(ReadAll("after.txt"), "after");
}

TEST_F(Zip, StoredNamesLongerThan259CharactersAreRefusedNeverCut) {
  // 304 characters: refused by the listing, the unpacking and the test mode,
  // and nothing is written under a cut name.
  EXPECT_EQ(ListArchive(Fixture("long-name.zip").c_str(), "*", Collect, 0), kZipNameTooLong);
  EXPECT_TRUE(gListed.empty());
  for (const char* options : {"qq", "qqt", "qqo"})
    EXPECT_EQ(UnzipArchive(Fixture("long-name.zip").c_str(), "*.*", options, nullptr), kZipNameTooLong) << options;
  EXPECT_TRUE(std::filesystem::is_empty("."));
  // 259 characters fit the reader whole.
  EXPECT_EQ(ListArchive(Fixture("name-259.zip").c_str(), "*", Collect, 0), 1111);
  ASSERT_EQ(gListed.size(), 1u);
  EXPECT_EQ(gListed[0].name, std::string(255, 'N') + ".txt");
  // Only tested, not written: 259 characters in one component are more than common file systems
  // accept as a file name.
  EXPECT_EQ(UnzipArchive(Fixture("name-259.zip").c_str(), "*.*", "qqt", nullptr), 0);
}

TEST(ZipResults, ANameTooLongHasAResultOfItsOwn) {
  // Pins the number itself, so that renumbering the results does not go unnoticed by callers that
  // compare with the plain value.
  EXPECT_EQ(kZipNameTooLong, 1004);
  EXPECT_FALSE(ZipResultIsClean(kZipNameTooLong));
  EXPECT_NE(std::string(ZipResultMeaning(kZipNameTooLong)).find("longer than 259 characters"), std::string::npos);
}

TEST_F(Zip, PathsPastTheSystemsLimitBelowTheCurrentDirectoryAreRefused) {
  // A name of 40 characters below a current directory of 218 characters is
  // a path of 259, the most that Windows' file calls take; one directory
  // deeper it is refused there and never made. The host's calls take longer
  // paths.
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  std::string cwd = buf;
  ASSERT_LT(cwd.size(), 160u) << cwd;
  while (cwd.size() < 218) {
    // Each step adds a '/' and a name of up to 50 letters. A last step takes what is left, less
    // the slash. A remainder of 1 would leave room for the slash but no name, so at 52 the step
    // uses 49 letters, leaving 2 for "/d". From 120 the names are 50, 50 and 17 letters long.
    size_t left = 218 - cwd.size(), part = left > 51 ? (left - 51 == 1 ? 49 : 50) : left - 1;
    std::string name(part, 'd');
    ASSERT_EQ(MakeDir(name.c_str()), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
    cwd += "/" + name;
  }
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  // The limit is tested to the exact character, so the length is checked against the system's own
  // answer and not only against the sum kept in cwd.
  ASSERT_EQ(strlen(buf), 218u) << buf;
  EXPECT_EQ(UnzipArchive(Fixture("name-40.zip").c_str(), "*.*", "qq", nullptr), 0);
  // 36 letters and ".txt" make 40 characters; with the slash the path has 218 + 1 + 40 = 259.
  EXPECT_EQ(ReadAll(std::string(36, 'p') + ".txt"), "forty");
  ASSERT_EQ(MakeDir("e"), 0);
  ASSERT_EQ(chdir("e"), 0);  // 220 characters
#ifdef _WIN32
  EXPECT_EQ(UnzipArchive(Fixture("name-40.zip").c_str(), "*.*", "qq", nullptr), kZipNameTooLong);
  EXPECT_TRUE(std::filesystem::is_empty("."));
#else
  EXPECT_EQ(UnzipArchive(Fixture("name-40.zip").c_str(), "*.*", "qq", nullptr), 0);
#endif
  // The test mode writes nothing: no path is made.
  EXPECT_EQ(UnzipArchive(Fixture("name-40.zip").c_str(), "*.*", "qqt", nullptr), 0);
}

// ---------------------------------------------------------------- existing files

// Gives an existing file a DOS date and time through the reader's own calls.
void SetDosTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
  uint32_t length = 0;
  ZipOutput file = ZipOpenFile(path, true, &length);
  ASSERT_NE(file, kNoOutput) << path;
  // The time is set through the open output, so it has to come before the close.
  ZipSetFileTime(file, dosDate, dosTime);
  ZipCloseFile(file);
}

// one.txt of basic.zip is dated 2020-01-02 03:04:06.
const uint16_t kEntryDate = (40 << 9) | (1 << 5) | 2, kEntryTime = (3 << 11) | (4 << 5) | 3;
// The year is counted from 1980, so 39, 40 and 41 are 2019, 2020 and 2021. The seconds are stored
// in steps of two, which is why 6 seconds appear as 3 in the entry's time.
const uint16_t kOlderDate = (39 << 9) | (1 << 5) | 1, kNewerDate = (41 << 9) | (1 << 5) | 1;

TEST_F(Zip, ExistingFilesAreReplacedOrKeptAsTheOptionsAndAnswersSay) {
  struct Case {
    // The age relative to the entry decides the u and f rows: an older file is replaced unless the
    // answer is no, a newer one or one of the same time is kept without a query.
    int existing;  // 0 none, 1 older, 2 newer, 3 same time
    // The rows also fix which letter wins. n beats o in "qqno", and o does not lift the age check
    // of u in "qquo". "-o-q" shows that dashes between the letters are ignored.
    const char* options;
    // The first letter of a line decides: "no thanks, keep it" counts as n. An unknown letter or
    // an empty line is asked again, and an end of input replaces the file.
    const char* answers;
    const char* after;  // content of one.txt afterwards, or null when absent
  } cases[] = {
      {0, "qq", "", "x"},          {0, "qqf", "", nullptr},     {0, "qqu", "", "x"},
      {0, "qqn", "", "x"},         {1, "qqn", "", "old"},       {1, "qqo", "", "x"},
      {1, "qqu", "n\n", "old"},    {1, "qqu", "y\n", "x"},      {1, "qqf", "n\n", "old"},
      {1, "qqf", "", "x"},         {1, "qqno", "", "old"},      {2, "qqu", "", "old"},
      {2, "qqf", "", "old"},       {2, "qqo", "", "x"},         {2, "qqn", "", "old"},
      {2, "qquo", "", "old"},      {2, "qq", "y\n", "x"},       {2, "qq", "Y\n", "x"},
      {2, "qq", "n\n", "old"},     {2, "qq", "x\nn\n", "old"},  {2, "qq", "\ny\n", "x"},
      {2, "qq", "", "x"},          {2, "qq", "no thanks, keep it\n", "old"},
      {3, "qqu", "", "old"},       {1, "-o-q", "", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("existing ") + std::to_string(c.existing) + " options " + c.options +
                 " answers " + c.answers);
    unlink("one.txt");
    if (c.existing) {
      WriteAll("one.txt", "old");
      // Writing the file sets its time to now, so the wanted time can only be set afterwards.
      SetDosTime("one.txt", c.existing == 1 ? kOlderDate : c.existing == 2 ? kNewerDate : kEntryDate,
                 kEntryTime);
    }
    Answer(c.answers);
    EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", c.options, nullptr), 0);
    if (c.after) {
      EXPECT_EQ(ReadAll("one.txt"), c.after);
    } else {
      EXPECT_FALSE(Exists("one.txt"));
    }
  }
}

// Gives path the last-write time `seconds` (in the unit of ZipFileStatus)
// plus `halves` half seconds.
void SetTimeWithHalves(const char* path, int64_t seconds, int halves) {
#ifdef _WIN32
  // A FILETIME counts units of 100 ns, so a second is 10,000,000 of them and a half second
  // 5,000,000.
  uint64_t ticks = (uint64_t)seconds * 10000000u + (uint64_t)halves * 5000000u;
  FILETIME ft;
  ft.dwLowDateTime = (DWORD)ticks;
  ft.dwHighDateTime = (DWORD)(ticks >> 32);
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
#else
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone; only the second element, the modification time, is changed.
  times[0].tv_nsec = UTIME_OMIT;
  // Whole seconds among the halves are carried over, because tv_nsec must stay below one second: 3
  // halves add 1 second and 500,000,000 ns.
  times[1].tv_sec = (time_t)(seconds + halves / 2);
  times[1].tv_nsec = (halves % 2) * 500000000L;
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
#endif
}

TEST_F(Zip, AFileTimeWithAFractionIsRoundedUpToAnEvenSecond) {
  // DOS times count in steps of two seconds, so this value lies on an even second and a file time
  // rounded up to one can equal it.
  const int64_t entry = ZipEntryTime(kEntryDate, kEntryTime);
  // 1.5 s before the entry rounds up to the entry's own time: as new, kept by u.
  WriteAll("one.txt", "old");
  SetTimeWithHalves("one.txt", entry - 2, 1);
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qqu", nullptr), 0);
  EXPECT_EQ(ReadAll("one.txt"), "old");
  // 2.5 s before it rounds up to 2 s before it: older, so it is replaced.
  SetTimeWithHalves("one.txt", entry - 3, 1);
  // The file now counts as older, so the reader asks; with no answer waiting it replaces the file.
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qqu", nullptr), 0);
  EXPECT_EQ(ReadAll("one.txt"), "x");
}

TEST_F(Zip, AllAndNoneAnswersHoldForTheRestOfTheCall) {
  const char* names[] = {"a.txt", "doc/a.txt", "one.txt"};
  int round = 0;
  // Goes back to dir by its full path first, since the previous round left the process inside its
  // own subfolder.
  auto prepare = [&] {  // a fresh folder holding only these three files
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string sub = "round" + std::to_string(++round);
    MakeDir(sub.c_str());
    ASSERT_EQ(chdir(sub.c_str()), 0);
    MakeDir("doc");
    for (const char* n : names) WriteAll(n, "old");
  };
  prepare();
  // One line has to serve three queries. An A that covered a single file would not be told apart
  // by the answers alone, but the next two rounds test the other direction.
  Answer("A\n");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*.*", "qq", nullptr), 0);
  for (const char* n : names) EXPECT_EQ(ReadAll(n), Expected("basic", n)) << n;
  prepare();
  // The y is bait: if N held for one file only, the next query would read it and replace
  // doc/a.txt.
  Answer("N\ny\n");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*.*", "qq", nullptr), 0);
  for (const char* n : names) EXPECT_EQ(ReadAll(n), "old") << n;
  // Neither answer survives the call.
  prepare();
  // The answers are used in archive order, one per existing file. Were an A or N still in force
  // from the rounds before, the three files could not come out differently.
  Answer("n\ny\nn\n");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*.*", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("a.txt"), "old");
  EXPECT_EQ(ReadAll("doc/a.txt"), Expected("basic", "doc/a.txt"));
  EXPECT_EQ(ReadAll("one.txt"), "old");
}

TEST_F(Zip, RenameAnswerWritesUnderTheNewNameInsideTheCurrentDirectory) {
  WriteAll("one.txt", "old");
  // The empty line is refused as a name and only the name is asked for again. If the whole
  // question were repeated, "new/deeper/renamed.txt" would be taken as an answer starting with n
  // and nothing would be written.
  Answer("r\n\nnew/deeper/renamed.txt\n");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("one.txt"), "old");
  EXPECT_EQ(ReadAll("new/deeper/renamed.txt"), "x");
  // A new name that exists asks again; one that leaves the directory is kept inside.
  WriteAll("taken.txt", "taken");
  // Here r is given twice: when the new name exists, the query about replacing starts over for
  // taken.txt. Bringing "../outside.txt" back inside does not change the result of the call, which
  // stays 0.
  Answer("r\ntaken.txt\nr\n../outside.txt\n");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("taken.txt"), "taken");
  EXPECT_EQ(ReadAll("outside.txt"), "x");
  EXPECT_FALSE(Exists("../outside.txt"));
  // Freshening creates no file, but a renamed one is made with its directories.
  Answer("r\nfresh/one.txt\n");
  // f only considers a file older than the entry, so the date is set back to make the query
  // appear.
  SetDosTime("one.txt", kOlderDate, kEntryTime);
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*.*", "qqf", nullptr), 0);
  EXPECT_EQ(ReadAll("fresh/one.txt"), "x");
  EXPECT_FALSE(Exists("a.txt"));
}

// ---------------------------------------------------------------- writing

TEST_F(Zip, ProgressFollowsEvery2048BytesAndTheRemainderRestartingPerFile) {
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "*.*", "qq", Record), 0);
  // Three files of 6,144, 5,000 and 2,048 bytes. The second ends with a piece of 5,000 - 4,096 =
  // 904 bytes, reported at its true end.
  std::vector<int32_t> want = {2048, 4096, 6144, 2048, 4096, 5000, 2048};
  EXPECT_EQ(gPositions, want);
  // Appending starts at the end of the existing file.
  gPositions.clear();
  WriteAll("p4.txt", "0123456789");
  // y appends, and the position includes the 10 bytes already there: 10 + 2,048 = 2,058, reported
  // once.
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "p4.txt", "qqyo", Record), 0);
  EXPECT_EQ(gPositions, std::vector<int32_t>{2058});
  EXPECT_EQ(ReadAll("p4.txt").size(), 2058u);
  // Test mode writes nothing and reports nothing.
  gPositions.clear();
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "*.*", "qqt", Record), 0);
  EXPECT_TRUE(gPositions.empty());
}

TEST_F(Zip, AppendingNeedsAnExistingFile) {
  // y opens an existing file and does not create one, so the missing file ends in the same 502 as
  // one that cannot be opened.
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "p4.txt", "qqy", nullptr), 502);
  EXPECT_FALSE(Exists("p4.txt"));
}

TEST_F(Zip, JunkedPathsAndTestModeWriteWhatTheySay) {
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "dir/*", "qqj", nullptr), 0);
  EXPECT_EQ(FilesIn("."), std::set<std::string>{"b.txt"});
  // The path is dropped with these options too: doc/a.txt arrives as a.txt and no doc directory
  // appears.
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "doc/*", "xdq", nullptr), 0);
  EXPECT_EQ(FilesIn("."), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "*", "qqt", nullptr), 0);
  // Test mode still decodes the data and checks the CRC, so damage gives the same codes as
  // unpacking, without leaving a file.
  EXPECT_EQ(UnzipArchive(Fixture("bad-crc.zip").c_str(), "*", "qqt", nullptr), 103);
  EXPECT_EQ(UnzipArchive(Fixture("implode-bad-tree.zip").c_str(), "*", "qqt", nullptr), 2);
  EXPECT_EQ(FilesIn("."), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Zip, StandardOutputReceivesTheEntriesInsteadOfFiles) {
  // Text still buffered for the real output must go out first, or it would end up in the captured
  // file.
  fflush(stdout);
  int saved = dup(1);
  // Placed one level up, so that the folder can still be checked for being empty.
  int fd = open("../stdout.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  // The result is kept and checked only after the output is restored; a failure message printed
  // now would go into the file.
  int32_t r = UnzipArchive(Fixture("basic.zip").c_str(), "*.txt", "qqc", Record);
  // Must come before the descriptor is switched back, otherwise what remains in the buffer would
  // appear on the real output and be missing from the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(r, 0);
  std::string want;
  for (const char* f : {"a.txt", "dir/b.txt", "doc/a.txt", "empty.txt", "one.txt"})
    want += Expected("basic", f);
  EXPECT_EQ(ReadAll("../stdout.bin"), want);
  EXPECT_TRUE(FilesIn(".").empty());
  EXPECT_FALSE(gPositions.empty());
  unlink("../stdout.bin");
}

// What one call writes on the standard output.
std::string StandardOutputOf(const char* archive, const char* pattern, const char* options) {
  // The flush on each side of the call keeps this text and the test program's own output apart.
  // The return value is dropped, since callers compare only the lines.
  fflush(stdout);
  int saved = dup(1);
  int fd = open("../lines.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return "<no file>";
  dup2(fd, 1);
  close(fd);
  UnzipArchive(archive, pattern, options, nullptr);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string lines;
  for (char c : ReadAll("../lines.txt"))
    if (c != '\r') lines += c;  // the standard output is in text mode on Windows
  unlink("../lines.txt");
  return lines;
}

TEST_F(Zip, EntryLinesAppearBelowQuietLevelTwoInTheirExactForm) {
  std::string lines = StandardOutputOf(Fixture("basic.zip").c_str(), "one.txt", "q");
  // The name is padded to 22 columns: "one.txt" has 7 characters, so 15 spaces follow, then one
  // more as separator.
  std::string line = "  Inflating: one.txt" + std::string(22 - 7, ' ') + " ";
  EXPECT_EQ(lines.substr(0, line.size()), line) << lines;
  EXPECT_EQ(lines, line + "\n");
  // The first call has already written one.txt, so o is needed to avoid a query, whose text would
  // also land in the captured output.
  EXPECT_EQ(StandardOutputOf(Fixture("basic.zip").c_str(), "one.txt", "qqo"), "");
}

TEST_F(Zip, TheLastWriteTimeIsTheEntrysDosTime) {
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "a.txt", "qq", nullptr), 0);
  ZipFileStatus st;
  ASSERT_TRUE(ZipGetStatus("a.txt", &st));
#ifdef _WIN32
  // Set as it stands, not converted from local time: 2020-01-02 03:04:06 in FILETIME seconds.
  EXPECT_EQ(st.modified, 1577934246LL + 11644473600LL);
#else
  // The file's time is compared with the reader's own conversion, which depends on the zone. The
  // fixed zone below then ties that conversion to an absolute value.
  EXPECT_EQ(st.modified, ZipEntryTime(kEntryDate, kEntryTime));  // read as local time
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(ZipEntryTime(kEntryDate, kEntryTime), 1577934246LL);
  unsetenv("TZ");
  tzset();
#endif
}

#ifndef _WIN32
// The same stamp read again after the time zone changed is read in the new zone.
TEST(ZipEntryTimes, FollowTheTimeZoneBetweenReadings) {
  // POSIX zone strings count hours west of Greenwich. In EST5 the local 03:04:06 is 08:04:06 UTC,
  // hence five hours more, and in JST-9 it is nine hours less. UTC0 returns after EST5 so that a
  // value remembered from the other zone would be caught.
  const struct {
    const char* zone;
    int64_t expected;
  } kCases[] = {{"UTC0", 1577934246LL}, {"EST5", 1577934246LL + 5 * 3600}, {"UTC0", 1577934246LL},
                {"JST-9", 1577934246LL - 9 * 3600}};
  for (const auto& c : kCases) {
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the changed variable before the conversion is called.
    tzset();
    EXPECT_EQ(ZipEntryTime(kEntryDate, kEntryTime), c.expected) << c.zone;
  }
  unsetenv("TZ");
  tzset();
}
#endif

// In the full-disk folder big.txt and p2.txt lead to /dev/full. big.txt
// fails once its first 256 KiB go out, while it is being decompressed.
TEST_F(Zip, AFailedWriteStopsTheCallUnlessTheAnswerIsYes) {
  ASSERT_EQ(chdir(KES_ZIP_FULL_DISK), 0);
  // This folder is not one that SetUp makes anew, so a file from an earlier run could still be
  // here.
  unlink("after.txt");
  EXPECT_EQ(UnzipArchive(Fixture("bigfile.zip").c_str(), "*.*", "qqo", Record), 504);
  EXPECT_FALSE(Exists("after.txt"));  // the extraction stopped at once
  // Every piece up to the one whose write failed was reported, no more.
  std::vector<int32_t> reported;
  // 256 KiB are 262,144 bytes, that is 128 pieces of 2,048. The last of them fills the block whose
  // write fails, and its position has already been reported.
  for (int32_t p = 2048; p <= 262144; p += 2048) reported.push_back(p);
  EXPECT_EQ(gPositions, reported);
  Answer("y\n");
  // With y the failed file is given up and the call goes on to after.txt; the result drops from
  // 504 to the warning 1.
  EXPECT_EQ(UnzipArchive(Fixture("bigfile.zip").c_str(), "*.*", "qqo", nullptr), 1);
  EXPECT_EQ(ReadAll("after.txt"), "after");
  Answer("n\n");
  // An explicit n behaves like the unanswered query in the first call.
  EXPECT_EQ(UnzipArchive(Fixture("bigfile.zip").c_str(), "*.*", "qqo", nullptr), 504);
  // A small file fails with its last write.
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "p2.txt", "qqo", nullptr), 505);
  Answer("y\n");
  EXPECT_EQ(UnzipArchive(Fixture("progress.zip").c_str(), "p2.txt", "qqo", nullptr), 1);
  unlink("after.txt");
}

// ---------------------------------------------------------------- archives

TEST_F(Zip, DamagedArchivesEndWithTheirResultCodes) {
  struct Case {
    const char* archive;
    // extract and list differ where the damage lies outside the central directory. A bad local
    // header or broken data makes unpacking fail, while the listing, which reads only the
    // directory, still gives 1111.
    int extract;
    int list;
    const char* written;  // a file that the extraction still writes, or null
  } cases[] = {
      {"ok2.zip", 0, 1111, "second.txt"},
      {"cd-size-past.zip", 3, 3, nullptr},
      {"cd-signature.zip", 3, 3, nullptr},
      {"cd-name-past.zip", 51, 51, "first.txt"},
      {"cd-extra-past.zip", 51, 51, nullptr},
      {"cd-more-entries.zip", 51, 51, "second.txt"},
      {"local-past.zip", 51, 1111, "first.txt"},
      {"local-signature.zip", 3, 1111, "first.txt"},
      {"local-name-past.zip", 51, 1111, "first.txt"},
      {"local-extra-past.zip", 51, 1111, "first.txt"},
      {"deflate-cut.zip", 2, 1111, nullptr},
      {"deflate-garbage.zip", 2, 1111, nullptr},
      {"stored-past.zip", 51, 1111, nullptr},
      {"implode-bad-tree.zip", 2, 1111, nullptr},
      {"implode-cut.zip", 2, 1111, nullptr},
      {"implode-long.zip", 2, 1111, nullptr},
      {"bad-crc.zip", 103, 1111, "c.txt"},
      {"no-end-record.zip", 2, 2, nullptr},
      {"tiny.zip", 2, 2, nullptr},
      {"multi-disk.zip", 11, 11, nullptr},
      {"prefixed.zip", 1, 1, "second.txt"},
      {"comment.zip", 0, 1111, "c.txt"},
      {"comment-cut.zip", 1, 1, "c.txt"},
      {"end-gap.zip", 1, 1, "first.txt"},
      {"empty.zip", 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    EnterEmptySubdirectory();
    EXPECT_EQ(UnzipArchive(Fixture(c.archive).c_str(), "*.*", "qq", nullptr), c.extract);
    // Entries ahead of the damage are expected to stay on disk, even when the call as a whole
    // fails.
    if (c.written) {
      EXPECT_TRUE(Exists(c.written));
    }
    ASSERT_EQ(chdir(".."), 0);
    // The callback is null here, so a listing must also run without one.
    EXPECT_EQ(ListArchive(Fixture(c.archive).c_str(), "*", nullptr, 0), c.list);
  }
  // The entry after a missing end record is not reached.
  RemoveTree(dir + "/x");
  // x was removed and the current directory is dir itself, so a second.txt seen here could only
  // come from this call.
  EXPECT_EQ(UnzipArchive(Fixture("end-gap.zip").c_str(), "*.*", "qq", nullptr), 1);
  EXPECT_FALSE(Exists("second.txt"));
  // Extra bytes in front: the entries are read at their shifted places.
  EXPECT_EQ(UnzipArchive(Fixture("prefixed.zip").c_str(), "*.*", "qqo", nullptr), 1);
  EXPECT_EQ(ReadAll("first.txt").size(), 6000u);
}

TEST_F(Zip, TheArchivePathGetsZipWhenItIsMissingOrADirectory) {
  std::string data = ReadAll(Fixture("basic.zip"));
  WriteAll("arch.zip", data);
  ASSERT_EQ(MakeDir("arch"), 0);
  // "arch" is a directory, so the reader moves on to "arch.zip". The same step finds nothing for
  // "lonely", which gives 1001 as for a missing file.
  EXPECT_EQ(UnzipArchive("arch", "one.txt", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("one.txt"), "x");
  WriteAll("plain.bin", data);
  // An existing file is read whatever its extension.
  EXPECT_EQ(UnzipArchive("plain.bin", "a.txt", "qq", nullptr), 0);
  EXPECT_TRUE(Exists("a.txt"));
  WriteAll("both", data);
  WriteAll("both.zip", "not an archive");
  EXPECT_EQ(UnzipArchive("both", "a.txt", "qqo", nullptr), 0);  // the file as named wins
  EXPECT_EQ(UnzipArchive("missing", "*", "qq", nullptr), 1001);
  ASSERT_EQ(MakeDir("lonely"), 0);
  EXPECT_EQ(UnzipArchive("lonely", "*", "qq", nullptr), 1001);
  EXPECT_EQ(ListArchive("missing", "*", Collect, 0), 1001);
  EXPECT_EQ(UnzipArchive("both.zip", "*", "qq", nullptr), 2);
#ifndef _WIN32
  // A path longer than 259 characters is not cut down to another file's name.
  ASSERT_EQ(MakeDir("sub"), 0);
  std::string cut = "sub/" + std::string(255, 'a');
  WriteAll(cut, data);
  EXPECT_EQ(UnzipArchive(cut.c_str(), "one.txt", "qqo", nullptr), 0);
  // The name has 263 characters, and its first 259 are exactly the archive written above. A path
  // cut to that length would open it and give 0 in place of 1001.
  EXPECT_EQ(UnzipArchive((cut + "bbbb").c_str(), "*", "qq", nullptr), 1001);
#endif
}

TEST_F(Zip, ArchivesOfCommonToolsUnpackWithAndWithoutDataDescriptors) {
  int found = 0;
  for (const char* a : {"tool-python", "tool-python-streamed", "tool-bsdtar", "tool-bsdtar-stored",
                        "tool-7zz", "tool-7zz-stored"}) {
    std::string archive = Fixture(std::string(a) + ".zip");
    if (!Exists(archive)) continue;  // the tool is not installed here
    ++found;
    SCOPED_TRACE(a);
    EnterEmptySubdirectory();
    EXPECT_EQ(UnzipArchive(archive.c_str(), "*.*", "qq", nullptr), 0);
    for (const char* f : {"readme.txt", "bin/data.bin", "bin/deep/text.txt", "empty.txt"})
      EXPECT_EQ(ReadAll(f), Expected(a, f)) << f;
    ASSERT_EQ(chdir(".."), 0);
  }
  // Guards against a run in which every archive was skipped and the test passed without checking
  // anything.
  EXPECT_GE(found, 2);  // Python's two are always made
}

// Each of these archives holds good.txt, then the entry that is tested,
// then after.txt.
void ExpectNeighboursWritten() {
  // The neighbours show that a bad entry in the middle stops neither the one before it nor the one
  // after it.
  EXPECT_EQ(ReadAll("good.txt"), "good");
  EXPECT_EQ(ReadAll("after.txt"), "after");
}

TEST_F(Zip, AnEntryWhoseLocalHeaderContradictsItsRecordIsNotWrittenAndGives2) {
  struct Case {
    const char* archive;
    int result;
  } cases[] = {
      {"local-differs-name", 2},       {"local-differs-name-length", 2}, {"local-differs-method", 2},
      {"local-differs-crc", 2},        {"local-differs-csize", 2},       {"local-differs-usize", 2},
      {"local-of-another-entry", 2},
      // With flag bit 3 in either header the local CRC and sizes are not compared.
      {"local-zeros-flag-local", 0},   {"local-zeros-flag-central", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string archive = Fixture(std::string(c.archive) + ".zip");
    EnterEmptySubdirectory();
    WriteAll("bad.txt", "old");  // an unanswered query would replace it
    EXPECT_EQ(UnzipArchive(archive.c_str(), "*.*", "qq", nullptr), c.result);
    ExpectNeighboursWritten();
    // The old content proves that the headers were compared before the existing file was touched.
    // Where the result is 0 the entry itself must have replaced it.
    EXPECT_EQ(ReadAll("bad.txt"), c.result ? "old" : Expected(c.archive, "bad.txt"));
    EXPECT_EQ(UnzipArchive(archive.c_str(), "*.*", "qqt", nullptr), c.result);
    EXPECT_EQ(ListArchive(archive.c_str(), "*", nullptr, 0), 1111);  // the directory alone is sound
    ASSERT_EQ(chdir(".."), 0);
  }
}

TEST_F(Zip, DataThatDecodeToAnotherLengthThanDeclaredAreNotKept) {
  // declared is the size in the headers and decoded what the data really yield. Both directions
  // occur, and the last row is large enough to need more than one 256 KiB block.
  struct Case {
    const char* archive;
    uint32_t declared, decoded;
  } cases[] = {
      {"deflate-longer", 6000, 10000},       {"deflate-shorter", 12000, 10000},
      {"deflate-declared-empty", 0, 10000},  {"stored-longer", 6000, 10000},
      {"stored-shorter", 12000, 10000},      {"descriptor-shorter", 12000, 10000},
      {"deflate-longer-big", 400000, 600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    std::string archive = Fixture(std::string(c.archive) + ".zip");
    EnterEmptySubdirectory();
    WriteAll("sized.txt", "old");
    EXPECT_EQ(UnzipArchive(archive.c_str(), "*.*", "qq", nullptr), 2);
    ExpectNeighboursWritten();
    EXPECT_FALSE(Exists("sized.txt"));  // removed, the old file with it
    // Nothing beyond the declared size is handed to the file.
    gPositions.clear();
    // The sound neighbours are left out of this call, so the recorded positions belong to
    // sized.txt alone.
    EXPECT_EQ(UnzipArchive(archive.c_str(), "sized.txt", "qq", Record), 2);
    if (c.declared) {
      EXPECT_FALSE(gPositions.empty());  // the bytes that fit were handed on
    }
    // The limit is the smaller of the two sizes: 6,000 for deflate-longer, which is stopped at its
    // declared size, and 10,000 for deflate-shorter, whose data end there.
    for (int32_t p : gPositions) EXPECT_LE((uint32_t)p, c.declared < c.decoded ? c.declared : c.decoded);
    EXPECT_FALSE(Exists("sized.txt"));
    EXPECT_EQ(UnzipArchive(archive.c_str(), "*.*", "qqt", nullptr), 2);
    // An appended file is cut back to what it held before.
    WriteAll("sized.txt", "0123456789");
    // y together with o appends without a query. The new bytes are written behind the ten old ones
    // before the length is found to be wrong, so they have to be taken off again.
    EXPECT_EQ(UnzipArchive(archive.c_str(), "sized.txt", "qqyo", nullptr), 2);
    EXPECT_EQ(ReadAll("sized.txt"), "0123456789");
    ASSERT_EQ(chdir(".."), 0);
  }
}

// ---------------------------------------------------------------- listing

TEST_F(Zip, ListingWithAStarReportsEveryEntryAndReturns1111) {
  // Only its address matters: the reader should hand the pointer back with each entry unchanged.
  int callersRecord = 0;
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "*", Collect, 77, &callersRecord), 1111);
  ASSERT_EQ(gListed.size(), 3u);
  EXPECT_EQ(gListed[0].name, "one.txt");
  EXPECT_EQ(gListed[0].size, 1u);
  EXPECT_EQ(gListed[1].name, "sub/two.txt");  // after a file comment of 300 bytes
  EXPECT_EQ(gListed[1].size, 2u);
  EXPECT_EQ(gListed[2].name, "xsub/three.txt");
  EXPECT_EQ(gListed[2].size, 3u);
  for (const Listed& l : gListed) EXPECT_EQ(l.value, 77);
  for (const Listed& l : gListed) EXPECT_EQ(l.context, &callersRecord);
  EXPECT_TRUE(FilesIn(".").empty());
}

TEST_F(Zip, ListingWithALaterStarReportsTheNamesFromThatPosition) {
  // The last '*' of "*sub/*" stands at position 5.
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "*sub/*", Collect, 0), 0);
  // Names are reported from the position that the last '*' has in the pattern, not from where it
  // matched. From position 5, "sub/two.txt" leaves "wo.txt" and "xsub/three.txt" leaves
  // "three.txt".
  ASSERT_EQ(gListed.size(), 2u);
  EXPECT_EQ(gListed[0].name, "wo.txt");
  EXPECT_EQ(gListed[1].name, "three.txt");
  gListed.clear();
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "xsub/*", Collect, 0), 0);
  ASSERT_EQ(gListed.size(), 1u);
  EXPECT_EQ(gListed[0].name, "three.txt");
  gListed.clear();
  // Without '*' every entry is reported whole and nothing counts as selected.
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "one.txt", Collect, 0), 1111);
  EXPECT_EQ(gListed.size(), 3u);
  gListed.clear();
  // Nothing matches, so nothing is reported. The code is the same 1111 as after a full listing, so
  // the result alone does not tell the two apart.
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "nothing*", Collect, 0), 1111);
  EXPECT_TRUE(gListed.empty());
  // An empty pattern reports all entries like one without '*', yet returns 0.
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "", Collect, 0), 0);
  EXPECT_EQ(gListed.size(), 3u);
}

TEST_F(Zip, TwoCallsInARowStartFromTheSameCleanState) {
  WriteAll("one.txt", "old");
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qqo", Record), 0);
  EXPECT_EQ(ReadAll("one.txt"), "x");
  WriteAll("one.txt", "old");
  Answer("n\n");
  // The options differ from the first call only by the missing o. Had it been remembered, no query
  // would have read the n and the file would hold "x".
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "one.txt", "qq", nullptr), 0);
  EXPECT_EQ(ReadAll("one.txt"), "old");  // o did not carry over
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "none.*", "qq", nullptr), 1111);
  // The listing callback stays installed for a later call with "v".
  int callersRecord = 0;
  EXPECT_EQ(ListArchive(Fixture("listing.zip").c_str(), "*", Collect, 5, &callersRecord), 1111);
  gListed.clear();
  // v lists instead of unpacking. No callback is passed here, so the entries reach Collect with
  // the value and context given to the ListArchive call before.
  EXPECT_EQ(UnzipArchive(Fixture("listing.zip").c_str(), "*", "v", nullptr), 1111);
  ASSERT_EQ(gListed.size(), 3u);
  EXPECT_EQ(gListed[0].value, 5);
  EXPECT_EQ(gListed[0].context, &callersRecord);
  EXPECT_EQ(FilesIn("."), std::set<std::string>{"one.txt"});
}

TEST_F(Zip, AnEmptyPatternSelectsNothingYetNeverGives1111) {
  // Unlike "none.*" in the test above, which also selects nothing but gives 1111, the empty
  // pattern is reported as success.
  EXPECT_EQ(UnzipArchive(Fixture("basic.zip").c_str(), "", "qq", nullptr), 0);
  EXPECT_TRUE(FilesIn(".").empty());
}

}  // namespace
