// The subcommands of patchpack. Each gets the arguments after its own name
// and returns the process exit code (see kExit* below).
#pragma once
#include <string>
#include <vector>

#include "support/codepage.h"

enum {
  kExitOk = 0,       // done
  kExitFailure = 1,  // refused input, a file that cannot be read or written, a damaged or incomplete file
  kExitUsage = 2,    // the command line itself is wrong
};

extern const char kPatchpackVersion[];

int RunZipCommand(int argc, char** argv);      // patchpack zip list|extract ...
int RunPackCommand(int argc, char** argv);     // patchpack pack ...
int RunInspectCommand(int argc, char** argv);  // patchpack inspect FILE
int RunCheckCommand(int argc, char** argv);    // patchpack check ARCHIVE... | FILE
int RunExtractCommand(int argc, char** argv);  // patchpack extract FILE [DIR]
int RunVerifyCommand(int argc, char** argv);   // patchpack verify FILE
int RunBuildCommand(int argc, char** argv);    // patchpack build PROJECT.toml
int RunInitCommand(int argc, char** argv);     // patchpack init [DIR]

// --- commands that another command calls --------------------------------
// With the record that their command line is read into: the same checks,
// messages (named after the command), output and exit codes as when the
// command runs from its own command line.

struct PackOptions;  // writer/pack.h

// The text of the usage error with which pack's command line refuses a value
// of o (the code page, the volume size, the signing command), "" when it
// takes them all.
std::string PackOptionsProblem(const PackOptions& o);

// patchpack pack: checks the payload, writes the file, says what it made.
// Quiet as o.quiet says while it runs, then as the caller was. Returns
// kExitOk, kExitFailure, or kExitUsage after the usage error of
// PackOptionsProblem. written receives the files made, the checksum file
// last; it stays empty when nothing was made.
int PackWithOptions(PackOptions& o, std::vector<std::string>* written);

struct VerifyOptions {
  std::string path;   // the built file
  bool json = false;  // the report as one JSON document
  TargetCodePages codePages;  // unless named, those the file records
  // Each installed release's program directory: the work directory rebuilt
  // for it is compared with the release, given as folders or as the
  // project file whose archives' folders make it (variant: the one built).
  std::vector<std::string> installed;
  std::vector<std::string> releases;
  std::string project, variant;
};

// patchpack verify: the report on stdout, and the first problem on stderr.
// Returns kExitOk when the file is sound, else kExitFailure.
int VerifyWithOptions(const VerifyOptions& o);

// The problems verify finds in the built file at path (none: sound), its
// entries read out into scratch; nothing is printed.
std::vector<std::string> VerifyProblems(const char* path, const std::string& scratch);
