// The list behind NoteLiveTemp and its kin (host_files.cpp), and what each
// host's interrupt handler needs of it (host_files_posix.cpp,
// host_files_win32.cpp).
#pragma once

// Removes every noted name, the one noted last first, and returns how many
// are still there. It calls nothing but RemoveLiveName, so that a POSIX
// signal handler may call it.
int RemoveLiveTemps();

// Per host: removes one file or empty directory; true when it is gone (or
// was never made).
bool RemoveLiveName(const char* path, bool directory);

// Per host: keeps the interrupt handler away from the list while it changes.
void HoldInterrupts();
void ReleaseInterrupts();
