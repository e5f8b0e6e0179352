// The subcommands of patchpack. Each gets the arguments after its own name
// and returns the process exit code (see kExit* below).
#pragma once
#include <string>
#include <vector>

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

// The problems verify finds in the built file at path (none: sound), its
// entries read out into scratch; nothing is printed.
std::vector<std::string> VerifyProblems(const char* path, const std::string& scratch);
