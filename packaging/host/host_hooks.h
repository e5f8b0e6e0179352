// What the shared host calls (host_files.cpp) and each host's own
// (host_files_posix.cpp, host_files_win32.cpp) need of one another: the list
// behind NoteLiveTemp and its kin for the interrupt handlers, and the file
// behind ErrorStreamCapture.
#pragma once

// Removes every noted name, the one noted last first, and returns how many
// are still there. It calls nothing but RemoveLiveName, so that a POSIX
// signal handler may call it.
int RemoveLiveTemps();

// Per host: removes one file or empty directory; true when it is gone (or
// was never made).
bool RemoveLiveName(const char* path, bool directory);
// Per host: renames aside over name (a file set aside goes back in place).
bool RestoreLiveName(const char* aside, const char* name);

// Per host: keeps the interrupt handler away from the list while it changes.
void HoldInterrupts();
void ReleaseInterrupts();

// Per host: a new temporary file, open for reading and writing without any
// line-end translation, that is gone once it is closed; -1 when none can be
// made.
int OpenVanishingFile();
