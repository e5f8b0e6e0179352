// The bootstrap driver: entry, splash window, installation sequence,
// completion watch, messages and big mode (Win32 only).
#pragma once
#include <windows.h>

#include <cstdint>

#include "run/exitcodes.h"
#include "run/report.h"

class VolumeContainer;

// Start-up and the splash window.
ATOM RegisterSplashClass(HINSTANCE instance);
int CreateSplashWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Painting and progress (the pump, ProgressPump, is declared in run/report.h).
void PaintSplashWindow(HWND window);  // WM_PAINT: the icon, then the bar
// The pump's clock in milliseconds; null (the start value) is GetTickCount.
// Tests drive the pump through a clock of their own.
extern DWORD (*gPumpClock)();
void DrawProgressBar(int32_t percent);

// The message boxes are declared in run/report.h.
// Message 103 naming the drive of the work directory.
void ShowDiskFull(HWND window);

// The installation sequence; container is null in loose mode.
void RunInstallation(HWND window, VolumeContainer* container);

// The lock file: base + "\__loader.tmp" (lockFilePath), created or emptied
// and held in lockFile. False when it cannot be had.
bool TakeLockFile(const char* base);

// The run's own mark in the work directory, held from its making to the
// final cleanup (false when it cannot be made); OnCompletionTimer (WM_TIMER)
// waits for setup's end. Then the final cleanup.
bool MarkWorkDir();
// Removes, with everything below them, the work directories in the temporary
// base of runs that have died: those whose mark no live run holds and from
// which no setup runs any more. Nothing else is touched.
void RemoveDeadRunsWorkDirs();
LRESULT OnCompletionTimer(HWND window, WPARAM timerId);
void FinalCleanup();
uint16_t GetOsClass();

// Big mode and extract-only mode (WM_COMMAND 101).
void RunContainerMode(HWND window);
