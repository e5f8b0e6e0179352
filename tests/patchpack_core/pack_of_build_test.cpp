// The pack that build asks for in process: the record it fills from the
// project, the payload it made and its own flags, and the values of a
// record that pack refuses as its command line refuses them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/build_command.h"
#include "commands/cli.h"
#include "commands/commands.h"

namespace {

// A big-mode project whose fields differ from what a project with only an output yields in the
// test below, so a field lost on the way to the pack record shows up. The values also agree with
// each other: a signing command and integrity switched off are accepted only because big is on.
Project BigProject() {
  Project p;
  p.output = "dist/kpatch-000.exe";
  p.big = true;
  p.volumeSize = 100 * 1024;
  p.signCommand = "sign {in} {out}";
  p.codepage = 932;
  p.oemCodepage = 437;
  p.integrity = false;
  p.bootstrap = "tools/bootstrap.exe";
  p.unloader = "tools/unloader.exe";
  return p;
}

TEST(PackOfBuild, TakesTheProjectAndThePayloadInTheirOrder) {
  BuildFacts facts;
  // As the payload builder leaves them: sizes known, names already stored.
  facts.entries = {Input{"patch.inf", "/scratch/patch.inf", 20, "patch.inf"},
                   Input{"f0_runtime.zip", "/scratch/archive-1.zip", 3000, ""},
                   Input{"-notes.txt", "release/-notes.txt", 6, ""}};
  // These two flags come from build's own options, not from the project; the second half of the
  // test leaves them alone and expects both off.
  BuildOptions o;
  o.force = true;
  o.progress = true;
  PackOptions pack = PackOptionsFor(BigProject(), o, facts);
  EXPECT_EQ(pack.bootstrap, "tools/bootstrap.exe");
  EXPECT_EQ(pack.unloader, "tools/unloader.exe");
  EXPECT_EQ(pack.output, "dist/kpatch-000.exe");
  EXPECT_TRUE(pack.big);
  EXPECT_EQ(pack.volumeSize, 100u * 1024);
  EXPECT_EQ(pack.signCommand, "sign {in} {out}");
  EXPECT_EQ(pack.codePages.ansi, 932u);
  EXPECT_EQ(pack.codePages.oem, 437u);
  EXPECT_FALSE(pack.integrity);
  EXPECT_TRUE(pack.force);
  EXPECT_TRUE(pack.progress);
  // An assertion that ends the test, because the loop below uses the same index into facts.entries
  // and a longer list would read past its end.
  ASSERT_EQ(pack.inputs.size(), 3u);
  // Comparing by index pins the order as well as the contents. The name with a leading dash must
  // come through as a plain name.
  for (size_t i = 0; i < pack.inputs.size(); ++i) {
    EXPECT_EQ(pack.inputs[i].name, facts.entries[i].name);
    EXPECT_EQ(pack.inputs[i].path, facts.entries[i].path);
    // pack's own checks fill them in, in the target's code page.
    EXPECT_EQ(pack.inputs[i].size, 0u);
    EXPECT_EQ(pack.inputs[i].stored, "");
  }
  // An empty string means that pack accepts the record.
  EXPECT_EQ(PackOptionsProblem(pack), "");

  // With only an output set, the record must hold the defaults: ANSI code page 1252, OEM code page
  // 0, integrity on, no volume size and no signing command.
  Project loose;
  loose.output = "dist/patch.exe";
  pack = PackOptionsFor(loose, BuildOptions(), facts);
  EXPECT_FALSE(pack.big);
  EXPECT_EQ(pack.volumeSize, 0u);
  EXPECT_EQ(pack.signCommand, "");
  EXPECT_EQ(pack.codePages.ansi, 1252u);
  EXPECT_EQ(pack.codePages.oem, 0u);
  EXPECT_TRUE(pack.integrity);
  EXPECT_FALSE(pack.force);
  EXPECT_FALSE(pack.progress);
}

// JSON output forces quiet on and verbose off. Without it the two flags pass through
// independently, so both may be on at once.
TEST(PackOfBuild, WithJsonPackIsQuietAndListsNothing) {
  struct Case {
    bool quiet, verbose, json;
    bool packQuiet, packVerbose;
  };
  const Case cases[] = {
      {false, false, false, false, false},
      {true, false, false, true, false},
      {false, true, false, false, true},
      {true, true, false, true, true},
      {false, false, true, true, false},
      {false, true, true, true, false},
  };
  // The failure text is the three input flags as digits: 011 is verbose with JSON.
  for (const Case& c : cases) {
    BuildOptions o;
    o.quiet = c.quiet;
    o.verbose = c.verbose;
    o.json = c.json;
    PackOptions pack = PackOptionsFor(BigProject(), o, BuildFacts());
    EXPECT_EQ(pack.quiet, c.packQuiet) << c.quiet << c.verbose << c.json;
    EXPECT_EQ(pack.verbose, c.packVerbose) << c.quiet << c.verbose << c.json;
  }
}

TEST(PackOptionsProblem, RefusesWhatPacksCommandLineRefusesWithItsText) {
  struct Case {
    unsigned codepage, oem;
    uint64_t volumeSize;
    bool big;
    const char* signCommand;
    bool integrity;
    std::string problem;
  };
  // The limit is inclusive: kLargestVolumeSize itself is accepted in the second row below, and one
  // more is refused.
  const std::string sizeRefused = "'" + std::to_string(kLargestVolumeSize + 1) + "' is not a volume size";
  // Code page 437 gets this text as the ANSI code page, though the second row accepts it as the
  // OEM one.
  const std::string noAnsi = "is no ANSI code page of Windows (874, 932, 936, 949, 950, 1250 to 1258)";
  const Case cases[] = {
      {1252, 0, 0, false, "", true, ""},
      {1250, 437, kLargestVolumeSize, true, "sign {in} {out}", false, ""},
      {12345, 0, 0, false, "", true, "'12345' " + noAnsi},
      {437, 437, 0, false, "", true, "'437' " + noAnsi},
      {1252, 12345, 0, false, "", true, "'12345' is not a code page patchpack knows"},
      {1252, 0, kLargestVolumeSize + 1, true, "", true, sizeRefused},
      {1252, 0, 0, true, "sign {in}", true, "the signing command 'sign {in}' must name the file to sign as {in} and "
                                            "the signed file as {out}"},
      {1252, 0, 0, false, "sign {in} {out}", true, "--sign-command signs big-mode files only (--big or --volume-size)"},
      {1252, 0, 0, false, "", false, "--no-integrity applies to big-mode files only (--big or --volume-size)"},
      // The first in the order of pack's options: --codepage, --volume-size, --sign-command.
      {12345, 0, kLargestVolumeSize + 1, true, "sign", true, "'12345' " + noAnsi},
      {1252, 0, kLargestVolumeSize + 1, true, "sign", true, sizeRefused},
  };
  for (const Case& c : cases) {
    // Output and inputs are never set here, yet the first two rows must report no problem: the
    // check looks at option values, not at whether the record is complete.
    PackOptions o;
    o.codePages = TargetCodePages{c.codepage, c.oem};
    o.volumeSize = c.volumeSize;
    o.big = c.big;
    o.signCommand = c.signCommand;
    o.integrity = c.integrity;
    EXPECT_EQ(PackOptionsProblem(o), c.problem) << c.codepage << " " << c.oem << " " << c.volumeSize << " "
                                                << c.signCommand;
  }
}

}  // namespace
