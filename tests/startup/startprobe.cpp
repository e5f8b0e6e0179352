// A stand-in for the two mode commands, linked with the bootstrap's own
// WinMain and start-up: it writes what start-up left in the state into
// probe.txt in the current directory, then shows a box (which keeps the
// splash window on the screen while the test looks at it) and closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "run/state.h"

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
    fprintf(f, "lockfile=%d\n", GetFileAttributesA(gState.lockFilePath) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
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
  // KES_PROBE_BOX chooses the box: "error-id:N" (string N), "error-text:T",
  // "compose:HEAD:TAIL:PATH" (an error box of string HEAD, PATH and string
  // TAIL in a 252-byte text); the information box otherwise.
  char box[1024];
  DWORD n = GetEnvironmentVariableA("KES_PROBE_BOX", box, sizeof box);
  if (n == 0 || n >= sizeof box) {
    ShowInfo(window, "probe");
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (!strncmp(box, "error-id:", 9)) {
    ShowErrorAndClose(window, atoi(box + 9), nullptr, kExitCompleted);
  } else if (!strncmp(box, "error-text:", 11)) {
    ShowErrorAndClose(window, 0, box + 11, kExitCompleted);
  } else if (!strncmp(box, "compose:", 8)) {
    char* tail = strchr(box + 8, ':');
    char* path = tail ? strchr(tail + 1, ':') : nullptr;
    char text[252];
    memset(text, 0, sizeof text);
    ComposeMessage(text, sizeof text, atoi(box + 8), path ? path + 1 : "", tail ? atoi(tail + 1) : 0);
    ShowErrorAndClose(window, 0, text, kExitCompleted);
  }
}

void RunInstallation(HWND window, VolumeContainer*) { Report(window, 100); }
void RunContainerMode(HWND window) { Report(window, 101); }
