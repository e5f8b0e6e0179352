// What patchpack tells the patch engineer about a command's own work:
// errors and warnings on standard error, each line led by the command's name
// ("patchpack pack: ...").
#pragma once

// The name that leads every line from now on ("pack", "inspect", "zip").
void SetCommandName(const char* name);

// Quiet: warnings (and progress) are left out; errors are always printed.
void SetQuiet(bool quiet);
bool Quiet();

// Prints "patchpack NAME: " and the text; returns false, so that a failing
// step can end with "return Fail(...)".
bool Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "patchpack NAME: warning: " and the text, unless quiet.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
