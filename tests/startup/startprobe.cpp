// A stand-in for the two mode commands, linked with the bootstrap's own
// WinMain and start-up: it writes what start-up left in the state into
// probe.txt in the current directory, then shows a box (which keeps the
// splash window on the screen while the test looks at it) and closes.
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "driver/state.h"

static void Report(HWND window, int mode) {
  FILE* f = fopen("probe.txt", "wb");
  if (f) {
    fprintf(f, "mode=%d\n", mode);
    fprintf(f, "unloader=%ld\n", (long)gState.unloaderOffset);
    fprintf(f, "container=%ld\n", (long)gState.containerOffset);
    fprintf(f, "extract=%d\n", gState.extractOnly ? 1 : 0);
    fprintf(f, "target=%s\n", gState.extractTarget);
    fprintf(f, "command=%s\n", gState.commandLine);
    fprintf(f, "module=%s\n", gState.modulePath);
    fprintf(f, "lock=%s\n", gState.lockFilePath);
    fprintf(f, "lockheld=%d\n", gState.lockFile != 0 ? 1 : 0);
    fprintf(f, "mainwindow=%d\n", (HWND)gState.mainWindow == window ? 1 : 0);
    fclose(f);
  }
  // On request, keep the painted window alone on the screen for a while.
  char linger[16];
  if (GetEnvironmentVariableA("KES_PROBE_LINGER_MS", linger, sizeof linger)) {
    DWORD end = GetTickCount() + (DWORD)atoi(linger);
    while ((int)(end - GetTickCount()) > 0) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(10);
    }
  }
  ShowInfo(window, "probe");
  PostMessageA(window, WM_CLOSE, 0, 0);
}

void RunInstallation(HWND window, VolumeContainer*) { Report(window, 100); }
void RunContainerMode(HWND window) { Report(window, 101); }
