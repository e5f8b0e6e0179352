// The plan of a patch against installed releases: which files are reused,
// which travel as deltas and which whole, the lines merged into patterns
// only where they take exactly the planned files, every delta applied by
// the bootstrap's applier to exactly the release's bytes, the same bytes at
// every thread count, and the checks of hand-written reuse lines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "delta_files.h"
#include "payload/delta/index.h"
#include "prediction/installed_check.h"
#include "writer/delta_plan.h"

namespace fs = std::filesystem;

namespace {

// Bytes that look like code: a small alphabet of opcodes and operands, so
// that deflate shrinks them and a changed copy gives a small delta.
std::string Code(unsigned seed, size_t size) {
  // Twelve values carry at most about 3.6 bits a byte, so deflate can bring the text to less than
  // half its size. The standard fixes the output of mt19937, so a seed gives the same bytes on
  // every platform.
  static const unsigned char alphabet[] = {0x8b, 0x45, 0xe8, 0x00, 0x10, 0x20, 0x55, 0x89, 0xc3, 0x90, 0x74, 0x0f};
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(alphabet[random() % sizeof alphabet]);
  return s;
}

// Uses all 256 byte values, so deflate gains nothing, and two seeds share no runs worth copying. A
// delta between two such files therefore cannot beat the deflated file.
std::string Noise(unsigned seed, size_t size) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// base with a few bytes changed at places of its own.
std::string Changed(const std::string& base, unsigned seed) {
  std::string s = base;
  std::mt19937 random(seed);
  // At most eight bytes change, as places may coincide or receive the value they had. The length
  // stays the same, and base must not be empty because the place is taken modulo its size.
  for (int i = 0; i < 8; ++i) s[random() % s.size()] = static_cast<char>(random());
  return s;
}

// kNew and kOther both derive from kBase, so a delta between any two of them is small. All three
// have 60000 bytes, so size alone never tells them apart. The constants depend on one another and
// kCases on them; they are initialised from top to bottom, so this order must stay.
const std::string kBase = Code(1, 60000);
const std::string kNew = Changed(kBase, 2);
const std::string kOther = Changed(kBase, 3);
// Equal in size and different in content, so a mix-up between them shows only in the bytes or the
// CRC.
const std::string kResA = Code(4, 9000), kResB = Code(5, 9000), kResC = Code(6, 9000);

// A folder of its own for each object, removed with all its contents when the object goes. The
// random number keeps test processes apart, the counter the objects within one process.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path_ = fs::temp_directory_path() / ("kes-plan-" + std::to_string(std::random_device()()) + "-" +
                                         std::to_string(++counter));
    fs::create_directories(path_);
  }
  ~Scratch() {
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code e;
    fs::remove_all(path_, e);
  }
  std::string Path(const std::string& sub) const { return (path_ / sub).string(); }
  void Write(const std::string& sub, const std::string& bytes) const {
    // Names in the case tables may contain folders, such as "res/x.res", so the parent is created
    // first.
    fs::path p = path_ / sub;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before the planner opens it.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of the read.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using Files = std::map<std::string, std::string>;

// One release planned against two installed trees, with the plan expected. The cases fill the
// fields by position, so a new field belongs at the end or in every case. File names, including
// the keys of fates and sources, use '/', while the planned lines use '\' as patch.inf does.
struct PlanCase {
  const char* behaviour;
  Files release;                      // of the setup archive
  Files runtime;                      // of the runtime library's archive
  Files tree1, tree2;                 // the installed program directories
  std::vector<std::string> shipWhole;
  std::map<std::string, std::string> counterparts;
  std::map<std::string, std::string> fates;  // name -> "reused", "delta", "whole"
  std::map<std::string, size_t> sources;     // delta target -> its delta records
  std::vector<std::string> lines;            // the planned patch.inf lines
};

// Any fate other than the first two reads as "whole".
const char* FateText(FileFate f) { return f == FileFate::kReused ? "reused" : f == FileFate::kDelta ? "delta" : "whole"; }

// Neighbouring cases mostly differ in one condition, which is the one that decides the fate. An
// empty tree stands for an installation where the file is missing. A pattern is expected only
// where it takes the planned files and nothing else: "res\*.res" for a.res and b.res, but two
// separate lines once one tree also holds c.res. setup.exe is expected whole even where both trees
// hold the same bytes.
const std::vector<PlanCase> kCases = {
    {"identical in every tree at the top is reused", {{"a.dll", kBase}}, {}, {{"a.dll", kBase}}, {{"a.dll", kBase}},
     {}, {}, {{"a.dll", "reused"}}, {}, {"a.dll"}},
    {"found by its name in a first-level folder, the line names that folder", {{"a.dll", kBase}}, {},
     {{"bin/a.dll", kBase}}, {{"bin/a.dll", kBase}}, {}, {}, {{"a.dll", "reused"}}, {}, {"bin\\a.dll"}},
    {"changed against two installed contents is a delta with two sources", {{"a.dll", kNew}}, {},
     {{"a.dll", kBase}}, {{"a.dll", kOther}}, {}, {}, {{"a.dll", "delta"}}, {{"a.dll", 2}}, {}},
    {"identical to one tree but not the other is a delta with two sources", {{"a.dll", kBase}}, {},
     {{"a.dll", kBase}}, {{"a.dll", kOther}}, {}, {}, {{"a.dll", "delta"}}, {{"a.dll", 2}}, {}},
    {"one content in both trees is one delta", {{"a.dll", kNew}}, {}, {{"a.dll", kBase}}, {{"a.dll", kBase}}, {}, {},
     {{"a.dll", "delta"}}, {{"a.dll", 1}}, {}},
    {"identical but in a folder, which the flat copy cannot reach, is a delta", {{"res/x.res", kBase}}, {},
     {{"res/x.res", kBase}}, {{"res/x.res", kBase}}, {}, {}, {{"res/x.res", "delta"}}, {{"res/x.res", 1}}, {}},
    {"the runtime library's archive travels whole", {{"setup.exe", kResA}}, {{"kor1.dll", kBase}},
     {{"kor1.dll", kBase}, {"setup.exe", kResA}}, {{"kor1.dll", kBase}, {"setup.exe", kResA}}, {}, {},
     {{"kor1.dll", "whole"}, {"setup.exe", "whole"}}, {}, {}},
    {"missing in one tree travels whole", {{"a.dll", kNew}}, {}, {{"a.dll", kBase}}, {}, {}, {},
     {{"a.dll", "whole"}}, {}, {}},
    {"missing in one tree, shipped whole as well, is a delta", {{"a.dll", kNew}}, {}, {{"a.dll", kBase}}, {},
     {"*.dll"}, {}, {{"a.dll", "delta"}}, {{"a.dll", 1}}, {}},
    {"a new file travels whole", {{"n.dll", kNew}}, {}, {}, {}, {}, {}, {{"n.dll", "whole"}}, {}, {}},
    {"a delta no smaller than the deflated file travels whole", {{"a.bin", Noise(7, 30000)}}, {},
     {{"a.bin", Noise(8, 30000)}}, {{"a.bin", Noise(8, 30000)}}, {}, {}, {{"a.bin", "whole"}}, {}, {}},
    {"a counterpart named by the project", {{"new/name.dll", kNew}}, {}, {{"old.dll", kBase}}, {{"old.dll", kBase}},
     {}, {{"new/name.dll", "old.dll"}}, {{"new/name.dll", "delta"}}, {{"new/name.dll", 1}}, {}},
    {"lines merge into a pattern that takes exactly the planned files",
     {{"a.res", kResA}, {"b.res", kResB}, {"setup.exe", kResC}}, {}, {{"res/a.res", kResA}, {"res/b.res", kResB}},
     {{"res/a.res", kResA}, {"res/b.res", kResB}}, {}, {}, {{"a.res", "reused"}, {"b.res", "reused"}, {"setup.exe", "whole"}},
     {}, {"res\\*.res"}},
    {"a whole folder merges into one line", {{"a.res", kResA}, {"b.dat", kResB}}, {},
     {{"res/a.res", kResA}, {"res/b.dat", kResB}}, {{"res/a.res", kResA}, {"res/b.dat", kResB}}, {}, {},
     {{"a.res", "reused"}, {"b.dat", "reused"}}, {}, {"res\\*"}},
    {"no pattern where one tree holds a file more", {{"a.res", kResA}, {"b.res", kResB}}, {},
     {{"res/a.res", kResA}, {"res/b.res", kResB}}, {{"res/a.res", kResA}, {"res/b.res", kResB}, {"res/c.res", kResC}},
     {}, {}, {{"a.res", "reused"}, {"b.res", "reused"}}, {}, {"res\\a.res", "res\\b.res"}},
    {"no pattern where the payload carries a name it matches", {{"a.res", kResA}, {"b.res", kResB}, {"d/c.res", kResC}},
     {}, {{"res/a.res", kResA}, {"res/b.res", kResB}}, {{"res/a.res", kResA}, {"res/b.res", kResB}}, {}, {},
     {{"a.res", "reused"}, {"b.res", "reused"}, {"d/c.res", "whole"}}, {}, {"res\\a.res", "res\\b.res"}},
    {"no pattern where a short name would match as well", {{"a.res", kResA}, {"b.res", kResB}}, {},
     {{"res/a.res", kResA}, {"res/b.res", kResB}, {"res/c.resx", kResC}}, {{"res/a.res", kResA}, {"res/b.res", kResB}},
     {}, {}, {{"a.res", "reused"}, {"b.res", "reused"}}, {}, {"res\\a.res", "res\\b.res"}},
};

// What a planning run leaves for a test to examine; ok stays false unless the planner reported
// success.
struct Planned {
  DeltaPlan plan;
  std::vector<InstalledTree> trees;
  bool ok = false;
};

// Writes the files of a case below the scratch folder, reads both trees back from disk and plans
// the release against them. Two runs may share a scratch folder if each has its own out folder,
// since the inputs are simply written again with the same bytes.
Planned Plan(const Scratch& s, const PlanCase& c, unsigned threads, const std::string& out = "scratch") {
  for (const auto& [name, bytes] : c.release) s.Write("release/setup/" + name, bytes);
  for (const auto& [name, bytes] : c.runtime) s.Write("release/runtime/" + name, bytes);
  for (const auto& [name, bytes] : c.tree1) s.Write("tree1/" + name, bytes);
  for (const auto& [name, bytes] : c.tree2) s.Write("tree2/" + name, bytes);
  // A case with an empty tree has written nothing, yet its directory must exist to be read.
  fs::create_directories(s.Path("tree1"));
  fs::create_directories(s.Path("tree2"));
  fs::create_directories(s.Path(out));
  Project p;
  p.shipWhole = c.shipWhole;
  for (const auto& [name, path] : c.counterparts) p.counterparts.push_back(ProjectCounterpart{name, path, {}});
  std::vector<PlanInput> inputs;
  // The runtime library's files go in first, as archive 0 with the last value true; the release's
  // own files follow as archive 1 with false. That value is what sets kor1.dll apart, which
  // travels whole although both trees hold it unchanged.
  for (const auto& [name, bytes] : c.runtime) inputs.push_back(PlanInput{name, s.Path("release/runtime/" + name), 0, 9, true});
  for (const auto& [name, bytes] : c.release) inputs.push_back(PlanInput{name, s.Path("release/setup/" + name), 1, 9, false});
  Planned r;
  for (const char* t : {"tree1", "tree2"}) {
    r.trees.push_back(InstalledTree());
    std::string error;
    // ASSERT_TRUE needs a function that returns void, so a tree that cannot be read is only
    // recorded here and planning goes on.
    EXPECT_TRUE(ReadInstalledTree(s.Path(t), &r.trees.back(), &error)) << error;
  }
  DeltaPlanOptions o;
  o.threads = threads;
  r.ok = PlanAgainstInstalled(p, inputs, r.trees, s.Path(out), o, &r.plan);
  return r;
}

// A missing entry gives a text that names it, so the comparison that follows fails with the name
// in its message and is not mistaken for an empty file.
std::string EntryBytes(const DeltaPlan& plan, const std::string& name) {
  for (const Input& in : plan.entries)
    if (in.name == name) return ReadFile(in.path);
  return "<no entry " + name + ">";
}

TEST(DeltaPlan, EveryFileGetsTheFateItsTreesCallFor) {
  for (const PlanCase& c : kCases) {
    SCOPED_TRACE(c.behaviour);
    // A new folder for each case, since files left from the case before would count as installed
    // or released.
    Scratch s;
    Planned r = Plan(s, c, 2);
    ASSERT_TRUE(r.ok);
    std::map<std::string, std::string> fates;
    for (const PlannedFile& f : r.plan.files) fates[f.input.name] = FateText(f.fate);
    // Comparing whole maps also catches a file the plan left out or one the case does not name.
    EXPECT_EQ(fates, c.fates);
    std::map<std::string, size_t> sources;
    for (const DeltaTargetRecord& t : r.plan.records.targets) {
      // Records hold names with '\', the case tables with '/'.
      std::string name = t.target;
      for (char& ch : name)
        if (ch == '\\') ch = '/';
      sources[name] = t.sources.size();
      // Tested for the case as a whole: once shipWhole is not empty, each delta target must have a
      // whole copy. A case that ships only some of its targets whole would fail here.
      EXPECT_EQ(!t.whole.empty(), !c.shipWhole.empty());
    }
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(r.plan.lines, c.lines);
    size_t reused = 0;
    // The comparison adds 1 for each reused file and 0 for the others.
    for (const auto& [name, fate] : c.fates) reused += fate == "reused";
    EXPECT_EQ(r.plan.records.reuse.size(), reused);
    for (const ReuseRecord& rr : r.plan.records.reuse) {
      // The reuse record bears the release's name and not the installed place: for bin/a.dll it is
      // "a.dll". A name the release does not have makes at() throw.
      const std::string& bytes = c.release.at(rr.name);
      EXPECT_EQ(rr.size, bytes.size());
      EXPECT_EQ(rr.crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                     static_cast<uInt>(bytes.size()))));
    }
    // The index travels as the first of the plan's entries, and reads back as written.
    if (!r.plan.records.targets.empty() || !r.plan.records.reuse.empty()) {
      ASSERT_FALSE(r.plan.entries.empty());
      EXPECT_EQ(r.plan.entries[0].name, kDeltaIndexName);
      std::string index = EntryBytes(r.plan, kDeltaIndexName);
      DeltaIndexRecords back;
      std::string error;
      EXPECT_TRUE(ReadDeltaIndexRecords(reinterpret_cast<const uint8_t*>(index.data()), index.size(), &back, &error))
          << error;
      EXPECT_EQ(back.targets.size(), r.plan.records.targets.size());
    } else {
      // With nothing to reuse or patch, not even an empty index travels.
      EXPECT_TRUE(r.plan.entries.empty());
    }
  }
}

// Every delta of every target, applied by the bootstrap's applier to the
// counterpart of each tree that it names, gives the release's bytes.
TEST(DeltaPlan, DeltasApplyToExactlyTheReleaseBytes) {
  for (const PlanCase& c : kCases) {
    // Cases that expect no deltas have nothing to apply.
    if (c.sources.empty()) continue;
    SCOPED_TRACE(c.behaviour);
    Scratch s;
    Planned r = Plan(s, c, 3);
    ASSERT_TRUE(r.ok);
    for (const DeltaTargetRecord& t : r.plan.records.targets) {
      std::string name = t.target;
      for (char& ch : name)
        if (ch == '\\') ch = '/';
      const std::string& expected = c.release.at(name);
      if (!t.whole.empty()) {
        EXPECT_EQ(EntryBytes(r.plan, t.whole), expected);
      }
      size_t applied = 0;
      for (const DeltaSourceRecord& src : t.sources) {
        std::string counterpart = src.counterpart;
        for (char& ch : counterpart)
          if (ch == '\\') ch = '/';
        for (const Files* tree : {&c.tree1, &c.tree2}) {
          auto old = tree->find(counterpart);
          // A tree may lack this counterpart or hold one of another size, for which the delta was
          // not made.
          if (old == tree->end() || old->second.size() != src.oldSize) {
            continue;
          }
          std::string delta = EntryBytes(r.plan, src.delta);
          EXPECT_EQ(delta.size(), src.deltaSize);
          // Made anew for each attempt, because the reading place in the delta and the output
          // carry over within one object.
          MemoryApplication m;
          m.Take(reinterpret_cast<const uint8_t*>(old->second.data()), old->second.size(),
                 reinterpret_cast<const uint8_t*>(delta.data()), delta.size());
          DeltaResult result = m.Apply();
          // Contents of equal size pass the check above, so the applier has to tell them apart.
          // With kBase and kOther installed, two deltas meet two trees: of four attempts two end
          // here and two are applied.
          if (result == kDeltaOldMismatch) continue;  // the other tree's content
          EXPECT_EQ(result, kDeltaApplied) << DeltaResultText(result);
          EXPECT_EQ(std::string(m.out.begin(), m.out.end()), expected);
          EXPECT_EQ(m.out.size(), t.newSize);
          ++applied;
        }
      }
      // Each tree with a counterpart is served by one of the deltas.
      size_t trees = c.tree1.empty() ? 0 : 1;
      trees += c.tree2.empty() ? 0 : 1;
      EXPECT_EQ(applied, trees);
    }
  }
}

// Large enough to be encoded on all threads at once rather than beside the others.
const size_t kBig = (2 << 20) + 4096;

// Covers both ways of sharing out the work: big.dll is above the size for encoding on all threads,
// the others are below it. big.dll and a.dll meet two installed contents each, b.dll one, and
// c.res is unchanged and takes no entry. The expected fates stay empty because this test does not
// read them.
TEST(DeltaPlan, TheSameBytesAtEveryThreadCount) {
  PlanCase c{"", {{"big.dll", Changed(Code(11, kBig), 12)}, {"a.dll", kNew}, {"b.dll", Changed(kResB, 13)},
                  {"c.res", kResC}},
             {}, {{"big.dll", Code(11, kBig)}, {"a.dll", kBase}, {"b.dll", kResB}, {"res/c.res", kResC}},
             {{"big.dll", Changed(Code(11, kBig), 14)}, {"a.dll", kOther}, {"b.dll", kResB}, {"res/c.res", kResC}},
             {"big.dll"}, {}, {}, {}, {}};
  Scratch s;
  // Both runs plan the same inputs and write to separate folders, so the second does not overwrite
  // the files compared below.
  Planned one = Plan(s, c, 1, "one"), eight = Plan(s, c, 8, "eight");
  ASSERT_TRUE(one.ok && eight.ok);
  ASSERT_EQ(one.plan.entries.size(), eight.plan.entries.size());
  // The index, big's two deltas, a's two, b's one, big's whole copy.
  EXPECT_EQ(one.plan.entries.size(), 1u + 2 + 2 + 1 + 1);
  for (size_t i = 0; i < one.plan.entries.size(); ++i) {
    // Going by position also demands the same order of entries, which must not depend on which
    // thread finishes first.
    EXPECT_EQ(one.plan.entries[i].name, eight.plan.entries[i].name);
    EXPECT_EQ(ReadFile(one.plan.entries[i].path), ReadFile(eight.plan.entries[i].path)) << one.plan.entries[i].name;
  }
  EXPECT_EQ(one.plan.lines, eight.plan.lines);
}

// One hand-written line checked against one tree. Where kind is null, severity has no meaning and
// is not looked at.
struct LineCase {
  const char* behaviour;
  std::string line;
  Files tree;
  std::vector<ReleaseFact> release;
  const char* kind;  // the one finding expected, or null for none
  Severity severity;
};

// The CRC as zlib computes it, starting from 0, which is the form the release facts are given in.
uint32_t CrcOf(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The second and third cases use the same line and tree and differ only in the release's bytes: a
// copy with other content is an error, one with the same content merely a warning. The last case
// shows that neither the folder nor the name is matched by case.
TEST(DeltaPlan, HandWrittenLinesAreCheckedAgainstEveryTree) {
  const std::vector<LineCase> cases = {
      {"a line that takes nothing in a tree", "x.dll", {{"y.dll", kResA}}, {}, "reuse-takes-nothing", Severity::kError},
      {"a flat copy that differs from the release's file in a folder", "res/*.res", {{"res/k.res", kResA}},
       {{"res/k.res", kResB.size(), CrcOf(kResB), true}}, "reuse-differs", Severity::kError},
      {"a flat copy of the release's own file in a folder", "res/*.res", {{"res/k.res", kResA}},
       {{"res/k.res", kResA.size(), CrcOf(kResA), true}}, "flat-copy", Severity::kWarning},
      {"a payload file at the top takes the copy's place", "res/k.res", {{"res/k.res", kResA}},
       {{"k.res", kResB.size(), CrcOf(kResB), true}}, "shadows-copy", Severity::kWarning},
      {"a file the release does not carry is copied as asked", "kesbase.rdb", {{"kesbase.rdb", kResA}},
       {{"setup.exe", 1, 0, true}}, nullptr, Severity::kError},
      {"a case-blind match of name and folder", "RES/K.RES", {{"res/k.res", kResA}}, {}, nullptr, Severity::kError},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.behaviour);
    Scratch s;
    for (const auto& [name, bytes] : c.tree) s.Write("tree/" + name, bytes);
    std::vector<InstalledTree> trees(1);
    std::string error;
    ASSERT_TRUE(ReadInstalledTree(s.Path("tree"), &trees[0], &error)) << error;
    Findings findings;
    // The third argument gives the place of each line in the project file, and a finding must
    // carry it back as its file.
    CheckReuseLines("patch.toml", {c.line}, {"patch.toml:7:10"}, trees, c.release, &findings);
    if (!c.kind) {
      // The message is built only when the check fails, so an empty list is never indexed.
      EXPECT_TRUE(findings.list.empty()) << findings.list[0].text;
      continue;
    }
    // Exactly one: a second finding for the same line is as wrong as none, and stopping here keeps
    // the accesses below within the list.
    ASSERT_EQ(findings.list.size(), 1u);
    EXPECT_EQ(findings.list[0].kind, c.kind);
    EXPECT_EQ(findings.list[0].severity, c.severity);
    EXPECT_EQ(findings.list[0].file, "patch.toml:7:10");
  }
}

}  // namespace
