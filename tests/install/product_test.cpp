// The patch manifest, the installed-product lookup and the runtime library's
// conversion, on real files under Wine. The version registry is the user's
// kestrava.ini, which these tests write and remove again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "product/lookup.h"
#include "product/manifest.h"
#include "run/state.h"

namespace {

std::string Join(const std::string& a, const std::string& b) { return a + "\\" + b; }

// Replaces an existing file. Binary mode keeps "\n" and "\r\n" as the test gives them, so line
// ends and sizes are exact. A failed open is reported, but ASSERT_TRUE leaves only this helper:
// the calling test runs on without the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// False means the file could not be opened, and *bytes then keeps its old content. An empty file
// gives true and an empty string.
bool ReadFile(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
  fclose(f);
  return true;
}

// True for directories as well as files, since only the lookup of the attributes has to succeed.
bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives the plain files of one directory without descending. The result is sorted because
// FindFirstFileA promises no order and the tests compare whole lists. A failed search gives an
// empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// The build's stand-ins, seen from Wine through drive Z:.
std::string StandinPath(const char* name) {
  // KES_STANDIN_DIR has to expand to a string literal, as it is joined to "Z:" at compile time. It
  // must be an absolute path of the host, or "Z:" would make it relative to that drive's current
  // directory.
  std::string dir = "Z:" KES_STANDIN_DIR;
  for (char& c : dir)
    if (c == '/') c = '\\';
  return Join(dir, name);
}

// Gives each test a directory of its own below the temporary one, with "work" as destination and
// manifest folder and "program" as the installed files. Derived fixtures build on these paths, so
// they call this SetUp first and this TearDown last.
class ProductFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // gState and gTotals are globals that outlast a test. Without the reset, the sums of one
    // sizing test would be added to those of the next.
    ResetBootstrapState();
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA ends its result with a backslash, so no Join is needed. The process id keeps
    // two runs apart, the test's name two tests of one run.
    root = std::string(temp) + "kes-product-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Tree(root);
    work = Join(root, "work");
    program = Join(root, "program");
    Tree(work);
    Tree(program);
    strcpy(gState.workDir, work.c_str());
  }
  void TearDown() override {
    // RemoveDirectoryA takes only empty directories, so cmd removes the whole tree. The quotes
    // keep a temporary path with blanks in one piece.
    std::string command = "cmd /c rmdir /s /q \"" + root + "\"";
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &si, &pi)) {
      // Waiting keeps the removal from running on beside the next test; the limit of 20 seconds
      // keeps a stuck one from holding up the run.
      WaitForSingleObject(pi.hProcess, 20000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  // Makes one level only: CreateDirectoryA fails when the parent is missing, so a deep path is
  // built from the top down. The result is not checked, and a directory that exists stays as it
  // is.
  static void Tree(const std::string& dir) { CreateDirectoryA(dir.c_str(), nullptr); }
  void Manifest(const std::string& lines) { WriteFile(Join(work, "patch.inf"), lines); }
  // The work directory serves as destination and as the manifest's folder, which is why patch.inf
  // turns up in each listing of work after a copy.
  void Process(bool copy) {
    ProcessPatchManifest(program.c_str(), work.c_str(), work.c_str(), "patch.inf", copy);
  }

  std::string root, work, program;
};

TEST_F(ProductFiles, ManifestKeysAreTheFirstLine) {
  // The old content tells whether the reader writes at all: an empty manifest counts as read and
  // must leave an empty text, while a missing one returns false. The keys come back unsplit, with
  // the blank after the semicolon.
  char keys[kPathSize] = "stale";
  EXPECT_FALSE(ReadManifestKeys(work.c_str(), keys));
  Manifest("");
  EXPECT_TRUE(ReadManifestKeys(work.c_str(), keys));
  EXPECT_STREQ("", keys);
  Manifest("6.0.1; 6.0.2\r\nfile.dll\r\n");
  EXPECT_TRUE(ReadManifestKeys(work.c_str(), keys));
  EXPECT_STREQ("6.0.1; 6.0.2", keys);
}

TEST_F(ProductFiles, SizingAddsEveryNamedFileOncePerLine) {
  Tree(Join(program, "res"));
  WriteFile(Join(program, "one.dll"), std::string(1, 'a'));
  WriteFile(Join(program, "k.dll"), std::string(1024, 'b'));
  WriteFile(Join(program, "k1.dll"), std::string(1025, 'c'));
  WriteFile(Join(Join(program, "res"), "a.res"), std::string(100, 'd'));
  WriteFile(Join(Join(program, "res"), "b.res"), std::string(2000, 'e'));
  // The first line holds keys and names no file. Blank lines, a lone "\r" and a file that does not
  // exist add nothing, and the last line counts although no line end follows it.
  Manifest("keys\n\none.dll\nk.dll\nk1.dll\nmissing.dll\nres/*.res\n\r\none.dll");
  Process(false);
  // 1 + 1024 + 1025 + 100 + 2000 + 1 (one.dll a second time)
  EXPECT_EQ(4151u, gTotals.bytesExpected);
  // Each file is rounded up by itself: 1, 1024, 1025, 100, 2000 and 1 bytes take 1 + 1 + 2 + 1 + 2
  // + 1 = 8 kilobytes. Rounding the sum of 4151 bytes would give 5.
  EXPECT_EQ(1u + 1 + 2 + 1 + 2 + 1, gTotals.kilobytesNeeded);
  EXPECT_TRUE(FilesIn(work) == std::vector<std::string>{"patch.inf"});  // nothing copied
}

TEST_F(ProductFiles, CopyTakesFilesFromTheirDirectoriesSideBySide) {
  std::string sub = Join(program, "program"), res = Join(program, "res");
  std::string deep = Join(Join(program, "a"), "b");
  Tree(sub);
  Tree(res);
  Tree(Join(program, "a"));
  Tree(deep);
  Tree(Join(program, "dir.res"));  // a directory matching a pattern is not a file
  // Two files share the name x.dll, and the only manifest line for it is program\x.dll. The bytes
  // in work therefore tell whether the sub-directory was searched or the program directory itself.
  WriteFile(Join(sub, "x.dll"), "in program\\program");
  WriteFile(Join(program, "x.dll"), "in program");
  WriteFile(Join(program, "y.dll"), "y");
  WriteFile(Join(program, "z.dll"), "z");
  WriteFile(Join(res, "a.res"), "a");
  WriteFile(Join(res, "b.res"), "b");
  WriteFile(Join(program, "c.res"), "c");
  WriteFile(Join(deep, "d.dll"), "deep");
  // A separator at the start of a line is no split point: \y.dll is the
  // program directory's y.dll.
  Manifest("k\nprogram\\x.dll\n\\y.dll\nz.dll\nres/*.res\n*.res\na\\b\\d.dll\nz.dll\n");
  Process(true);
  std::vector<std::string> expected = {"a.res", "b.res", "c.res", "d.dll", "patch.inf",
                                       "x.dll", "y.dll", "z.dll"};
  // The directories are dropped on the way: res\a.res and a\b\d.dll land directly in work. z.dll
  // is named twice, and the second line finds it already there.
  EXPECT_EQ(expected, FilesIn(work));
  std::string bytes;
  ASSERT_TRUE(ReadFile(Join(work, "x.dll"), &bytes));
  EXPECT_EQ("in program\\program", bytes);  // the first line with x.dll won
  ASSERT_TRUE(ReadFile(Join(work, "d.dll"), &bytes));
  EXPECT_EQ("deep", bytes);
  EXPECT_FALSE(Exists(Join(work, "dir.res")));
}

TEST_F(ProductFiles, LinesLeadingOutOfTheProgramDirectoryCopyNothing) {
  // root holds program, work and the file outside; program\sub exists.
  Tree(Join(program, "sub"));
  // The outside file has to exist where the lines lead, otherwise they would copy nothing for lack
  // of a file and the test would prove nothing. It holds 7 bytes, so a single line let through
  // would raise the total above the 6 of inside.txt.
  WriteFile(Join(root, "outside.txt"), "outside");
  WriteFile(Join(program, "inside.txt"), "inside");
  // The lines try both separators, a way out through the existing sub, a leading separator, a
  // wildcard, dots with a third dot or a blank, and a full path. For the last one root.substr(2)
  // cuts off the drive, and "c:" is put in its place.
  Manifest("k\n..\\outside.txt\n../outside.txt\nsub\\..\\..\\outside.txt\n/..\\outside.txt\n..\\*\n"
           "...\\outside.txt\n.. \\outside.txt\nc:" + root.substr(2) + "\\outside.txt\ninside.txt\n");
  Process(false);
  EXPECT_EQ(6u, gTotals.bytesExpected);  // inside.txt alone is counted
  Process(true);
  EXPECT_EQ((std::vector<std::string>{"inside.txt", "patch.inf"}), FilesIn(work));
}

TEST_F(ProductFiles, CopyNeverReplacesAFileAlreadyInTheWorkDirectory) {
  WriteFile(Join(program, "x.dll"), "installed");
  WriteFile(Join(work, "x.dll"), "from the payload");
  // A file that is already there counts as success, so a caller cannot tell from the result
  // whether bytes were written.
  EXPECT_TRUE(CopyOrSizeFile(Join(program, "x.dll").c_str(), Join(work, "x.dll").c_str(), true));
  std::string bytes;
  ASSERT_TRUE(ReadFile(Join(work, "x.dll"), &bytes));
  EXPECT_EQ("from the payload", bytes);
}

TEST_F(ProductFiles, CopyOfSeveralChunksIsWholeAndCountedWhole) {
  // Two full chunks of 131072 bytes and a rest of 10, so that both the loop and a short last read
  // are exercised.
  std::string big(2 * 131072 + 10, 0);
  // i * 7 alone repeats every 256 bytes, and 131072 is a multiple of 256, so all chunks would
  // begin alike and a swapped one would go unnoticed. i / 251 shifts them: byte 0 is 0, while byte
  // 131072 is 522 modulo 256, which is 10.
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 251);
  WriteFile(Join(program, "big.bin"), big);
  gTotals.bytesExpected = 1000000;  // the progress accounting runs
  EXPECT_TRUE(CopyOrSizeFile(Join(program, "big.bin").c_str(), Join(work, "big.bin").c_str(), true));
  std::string bytes;
  ASSERT_TRUE(ReadFile(Join(work, "big.bin"), &bytes));
  EXPECT_TRUE(bytes == big);
  // Reports of 131072, 131072, 10 and 0 close off exactly the file's size.
  EXPECT_EQ(big.size(), gTotals.bytesDone);
}

TEST_F(ProductFiles, SourcePathIsTheQuotedValueOfTheFirstSourcePathLine) {
  // The rows fit a closing quote that is looked for from the second character of the value on. In
  // """ the middle quote is thus the value and the third one closes it, while "" has no closing
  // quote left and gives none. Blanks before the name and around "=" are allowed, other text
  // before it is not, and case matters. The first usable line wins.
  struct Case {
    const char* content;
    const char* expected;  // null: no usable value
  } cases[] = {
      {"[x]\nSourcePath=\"d:\\share\\kes\"\n", "d:\\share\\kes"},
      {"  SourcePath = \"c:\\a b\" tail\n", "c:\\a b"},
      {"Other=1\r\nSourcePath=\"last\"", "last"},
      {"SourcePath=\"first\"\nSourcePath=\"second\"\n", "first"},
      {"SourcePath=\"\"\"\n", "\""},
      {"SourcePath=\"\"\n", nullptr},
      {"SourcePath=\"open\n", nullptr},
      {"SourcePath=\"\n", nullptr},
      {"SourcePath=plain\n", nullptr},
      {"Set SourcePath=\"x\"\n", nullptr},
      {"sourcepath=\"x\"\n", nullptr},
      {"", nullptr},
  };
  std::string inf = Join(root, "kesinfo.inf");
  for (const Case& c : cases) {
    WriteFile(inf, c.content);
    char out[kPathSize] = "";
    EXPECT_EQ(c.expected != nullptr, ReadSourcePath(inf.c_str(), out)) << c.content;
    if (c.expected) EXPECT_STREQ(c.expected, out) << c.content;
  }
  char out[kPathSize];
  EXPECT_FALSE(ReadSourcePath(Join(root, "none.inf").c_str(), out));
}

// The user's version registry, written for one test and removed after it.
class InstalledProduct : public ProductFiles {
 protected:
  void SetUp() override {
    // Comes first, as it resets gState and sets root and work, which the lines below use.
    ProductFiles::SetUp();
    char folder[kPathSize];
    GetAppDataFolder(folder);
    // One fixed file for each user, outside root: removing the tree does not reach it, and two
    // runs at the same time would overwrite each other's registry.
    registry = Join(folder, "kestrava.ini");
    // FileUrlToSystemPath gets the work directory as an argument but takes the library's name from
    // gState.runtimeName, so both the file and the name must be in place before a lookup.
    CopyFileA(StandinPath("kor1.dll").c_str(), Join(work, "kor1.dll").c_str(), FALSE);
    strcpy(gState.runtimeName, "kor1.dll");
    product = Join(root, "Kes Product");
    Tree(product);
    // The URL of the product root, as the registry holds it.
    url = "file:///" + product;
    for (char& c : url)
      if (c == '\\') c = '/';
    url.replace(url.find(' '), 1, "%20");
  }
  // Runs for tests without a registry too; DeleteFileA then merely fails, and nobody looks at its
  // result.
  void TearDown() override {
    DeleteFileA(registry.c_str());
    ProductFiles::TearDown();
  }
  void Registry(const std::string& content) { WriteFile(registry, content); }
  std::string Found(const char* keys) {
    char out[kPathSize] = "";
    return FindProductPath(keys, out, work.c_str()) ? out : "<none>";
  }

  std::string registry, product, url;
};

TEST_F(InstalledProduct, TheAppDataFolderHoldsTheRegistry) {
  char folder[kPathSize];
  GetAppDataFolder(folder);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(folder)) << folder;
  EXPECT_NE(nullptr, strstr(folder, "AppData")) << folder;
}

TEST_F(InstalledProduct, FirstKnownKeyInListOrderWins) {
  // B stands before A in the file on purpose: "A;B" still has to give A, because the order of the
  // key list decides. An unknown key such as X is passed over, and so are empty ones between
  // semicolons.
  Registry("[Versions]\nB=file:///C:/b\nA=file:///C:/a\n");
  EXPECT_EQ("C:\\b", Found("X;B"));
  EXPECT_EQ("C:\\a", Found("A;B"));
  EXPECT_EQ("C:\\a", Found(";;A;"));
  EXPECT_EQ("<none>", Found(";;"));
  EXPECT_EQ("<none>", Found(""));
  EXPECT_EQ("<none>", Found("a"));  // case matters
  EXPECT_EQ("<none>", Found(" A"));  // blanks belong to the key
}

TEST_F(InstalledProduct, ALongUrlIsTakenWhole) {
  std::string escaped, plain;
  // "%41" is an escaped "A", so the URL has 11 + 90 * 3 = 281 characters, more than a path may
  // have, while the converted path has only 3 + 90 = 93. The line must not be cut to the size of a
  // path before it is converted.
  for (int i = 0; i < 90; i++) escaped += "%41", plain += "A";
  Registry("[Versions]\nL=file:///C:/" + escaped + "\n");  // 281 characters
  EXPECT_EQ("C:\\" + plain, Found("L"));
}

TEST_F(InstalledProduct, KeysArePrefixesAndSectionsMatter) {
  // K stands before any section and under [Other], where it must not be seen. In [Versions] only
  // KX is there: the key K is its beginning and matches, while KXY is longer than the name and
  // does not.
  Registry("K=file:///C:/outside\n[Other]\nK=file:///C:/other\n[Versions]\nKX=file:///C:/kx\n");
  EXPECT_EQ("C:\\kx", Found("K"));
  EXPECT_EQ("<none>", Found("KXY"));
  DeleteFileA(registry.c_str());
  EXPECT_EQ("<none>", Found("K"));
}

TEST_F(InstalledProduct, RuntimeLibraryConvertsFileUrls) {
  // Escapes are decoded, and a closing slash goes unless it belongs to a drive's root, as in D:\.
  // A host name leads to a \\server path. Another scheme, a plain path, an escape cut short as in
  // "%2" and an empty text are refused.
  struct Case {
    const char* url;
    const char* expected;
  } cases[] = {
      {"file:///C:/Program%20Files/Kes", "C:\\Program Files\\Kes"},
      {"file:///C:/Kes/", "C:\\Kes"},
      {"file:///D:/", "D:\\"},
      {"file:///C:/caf%C3%A9", "C:\\caf\xe9"},  // UTF-8, in the ANSI code page 1252
      {"file://server/share/kes", "\\\\server\\share\\kes"},
      {"http://example/kes", "<none>"},
      {"C:\\Kes", "<none>"},
      {"file:///C:/bad%2", "<none>"},
      {"", "<none>"},
  };
  for (const Case& c : cases) {
    char out[kPathSize] = "";
    std::string got = FileUrlToSystemPath(work.c_str(), c.url, out) ? out : "<none>";
    EXPECT_EQ(c.expected, got) << c.url;
  }
}

TEST_F(InstalledProduct, ConversionFailsWithoutAUsableLibrary) {
  char out[kPathSize];
  // kor1.dll still lies in the work directory, so the failure shows that the library is taken by
  // the recorded name and not searched for.
  gState.runtimeName[0] = 0;  // the payload had no kor?.dll
  EXPECT_FALSE(FileUrlToSystemPath(work.c_str(), "file:///C:/Kes", out));
  strcpy(gState.runtimeName, "kor2.dll");  // not there
  EXPECT_FALSE(FileUrlToSystemPath(work.c_str(), "file:///C:/Kes", out));
  // A module without the two exports.
  CopyFileA(StandinPath("setup.exe").c_str(), Join(work, "kor3.dll").c_str(), FALSE);
  strcpy(gState.runtimeName, "kor3.dll");
  EXPECT_FALSE(FileUrlToSystemPath(work.c_str(), "file:///C:/Kes", out));
}

TEST_F(InstalledProduct, CheckWithoutManifestPassesAndFindsNothing) {
  // Without a manifest there is nothing to patch, so the check returns 0, its value for success;
  // productFound alone tells that no product was seen.
  strcpy(gState.moduleDir, program.c_str());  // loose mode: no patch.inf beside it
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, false));
  EXPECT_FALSE(gState.productFound);
}

TEST_F(InstalledProduct, CheckFindsTheProgramDirectoryAndSizesItsFiles) {
  std::string moduleDir = Join(root, "medium");
  Tree(moduleDir);
  strcpy(gState.moduleDir, moduleDir.c_str());
  WriteFile(Join(moduleDir, "patch.inf"), "6.0\nx.dll\n");
  Registry("[Versions]\n6.0=" + url + "\n");
  // The registry line is found and converted, but the product has no "program" folder. This
  // failing call must count nothing, or the 3000 bytes expected below would not come out.
  EXPECT_EQ(1, CheckInstalledProduct(nullptr, false));  // no program directory yet
  EXPECT_FALSE(gState.productFound);
  Tree(Join(product, "program"));
  WriteFile(Join(Join(product, "program"), "x.dll"), std::string(3000, 'x'));
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, false));
  EXPECT_TRUE(gState.productFound);
  EXPECT_EQ(3000u, gTotals.bytesExpected);
  EXPECT_EQ(3u, gTotals.kilobytesNeeded);
  EXPECT_FALSE(Exists(Join(work, "x.dll")));
  // Same check with the copy flag set: only now does x.dll reach the work directory.
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, true));
  EXPECT_TRUE(Exists(Join(work, "x.dll")));
}

TEST_F(InstalledProduct, KesinfoSourcePathNamesTheProgramDirectory) {
  std::string moduleDir = Join(root, "medium");
  std::string share = Join(root, "share");
  Tree(moduleDir);
  Tree(share);
  Tree(Join(share, "program"));
  Tree(Join(product, "program"));
  WriteFile(Join(Join(share, "program"), "x.dll"), "shared");
  WriteFile(Join(Join(product, "program"), "x.dll"), "local");
  strcpy(gState.moduleDir, moduleDir.c_str());
  WriteFile(Join(moduleDir, "patch.inf"), "6.0\nx.dll\n");
  Registry("[Versions]\n6.0=" + url + "\n");
  // Both program directories hold an x.dll, told apart by its content. When kesinfo.inf gives a
  // SourcePath, that directory replaces the registry's product root, so "shared" must arrive.
  WriteFile(Join(product, "kesinfo.inf"), "[x]\nSourcePath=\"" + share + "\"\n");
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, true));
  std::string bytes;
  ASSERT_TRUE(ReadFile(Join(work, "x.dll"), &bytes));
  EXPECT_EQ("shared", bytes);

  // An unusable SourcePath stops the check, with or without copying.
  DeleteFileA(Join(work, "x.dll").c_str());
  // The successful check above has set the flag, so it is cleared by hand; otherwise the failing
  // check could not show that it leaves the flag unset. x.dll is deleted for the same reason.
  gState.productFound = false;
  // An empty value is not treated like a missing kesinfo.inf: without the file the product's own
  // program directory is used, with an unusable one the check fails.
  WriteFile(Join(product, "kesinfo.inf"), "SourcePath=\"\"\n");
  EXPECT_EQ(1, CheckInstalledProduct(nullptr, false));
  EXPECT_FALSE(gState.productFound);
  EXPECT_FALSE(Exists(Join(work, "x.dll")));
}

TEST_F(InstalledProduct, CheckTellsItsCallerWhatItFound) {
  // The finding is what the caller shows the box of: step by step from no
  // manifest to a product whose kesinfo.inf cannot be used.
  std::string moduleDir = Join(root, "medium");
  Tree(moduleDir);
  strcpy(gState.moduleDir, moduleDir.c_str());
  ProductCheck check;
  // The pattern makes a field that the check leaves unwritten visible: infPath would then begin
  // with "U" instead of being empty.
  memset(&check, 0x55, sizeof check);
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, true, &check));
  EXPECT_EQ(kProductNotLookedFor, check.finding);
  EXPECT_STREQ("", check.infPath);

  WriteFile(Join(moduleDir, "patch.inf"), "6.0\nx.dll\n");
  EXPECT_EQ(1, CheckInstalledProduct(nullptr, false, &check));  // no registry line
  EXPECT_EQ(kProductMissing, check.finding);
  Registry("[Versions]\n6.0=" + url + "\n");
  // A missing registry line and a missing program directory give the same finding, so the caller
  // cannot tell them apart.
  EXPECT_EQ(1, CheckInstalledProduct(nullptr, false, &check));  // no program directory
  EXPECT_EQ(kProductMissing, check.finding);

  Tree(Join(product, "program"));
  EXPECT_EQ(0, CheckInstalledProduct(nullptr, false, &check));
  EXPECT_EQ(kProductFound, check.finding);
  EXPECT_STREQ("", check.infPath);

  std::string inf = Join(product, "kesinfo.inf");
  WriteFile(inf, "SourcePath=\"\"\n");
  // The path is handed over only with this finding, so the caller can name the file that cannot be
  // used.
  EXPECT_EQ(1, CheckInstalledProduct(nullptr, true, &check));
  EXPECT_EQ(kProductUnreadable, check.finding);
  EXPECT_STREQ(inf.c_str(), check.infPath);
}

}  // namespace
