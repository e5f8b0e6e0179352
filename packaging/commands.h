// The subcommands of patchpack. Each gets the arguments after its own name
// and returns the process exit code.
#pragma once

int RunZipCommand(int argc, char** argv);      // patchpack zip list|extract ...
int RunPackCommand(int argc, char** argv);     // patchpack pack ...
int RunInspectCommand(int argc, char** argv);  // patchpack inspect FILE
