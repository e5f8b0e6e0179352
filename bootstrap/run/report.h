// How any floor of the bootstrap tells the user: the message boxes, owned by
// the splash window and captioned with string 100, and the progress pump
// that moves the bar. Declared here, below every subsystem, so that the
// payload and the product code call them without the driver's header; the
// driver defines them (driver/messages_win32.cpp, driver/paint_win32.cpp).
// Win32 only.
#pragma once
#include <windows.h>

#include <cstdint>

#include "run/exitcodes.h"

// The error box ends the run with code as the process's exit code (unless
// the process ends itself first).
void ShowErrorAndClose(HWND window, int id, const char* text, ExitCode code);
void ShowInfo(HWND window, const char* text);
// Composes string headId, path and string tailId (0: none) into out (size
// bytes), cut to fit: e.g. the work directory messages (108, path, 109).
void ComposeMessage(char* out, int size, int headId, const char* path, int tailId);
// The error box of such a text, cut to 251 characters.
void ShowPathFailure(HWND window, int headId, const char* path, int tailId, ExitCode code);

// The progress callback: the bar, and one waiting message at most, looked
// for no more often than every kQueueLookInterval ms of the driver's clock.
void ProgressPump(int32_t position);
