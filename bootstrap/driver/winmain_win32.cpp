// The entry of the bootstrap.
#include "driver/driver.h"
#include "driver/startup.h"
#include "environment/text.h"
#include "environment/workdir.h"
#include "resources/strings.h"
#include "run/state.h"

#include <cstdlib>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR arguments, int showCommand) {
  if (!RegisterSplashClass(instance) || !CreateSplashWindow(instance, showCommand)) return kExitNoWindow;

  GetModuleFileNameA((HINSTANCE)gState.instanceHandle, gState.modulePath, kPathSize);
  gState.modulePath[kPathSize - 1] = 0;

  char base[kPathSize];
  if (!TakeLockFile(FindTempBase(base))) {
    // The mode command is already waiting; the box's own message loop
    // must not run it. Without one the system was refused and its box has
    // been shown: the run is ending, and nothing more is said.
    HWND window = (HWND)gState.mainWindow;
    MSG pending;
    if (PeekMessageA(&pending, window, WM_COMMAND, WM_COMMAND, PM_REMOVE))
      ShowPathFailure(window, kStrNoLockFile, base, kStrAbortedTail, kExitNoLockFile);
    return gState.exitCode;
  }

  if (!arguments) arguments = (LPSTR) "";
  gState.extractOnly = ParseExtractArguments(arguments, gState.extractTarget, kExtractTargetSize);
  CopyCut(gState.commandLine, arguments, kCommandLineSize);

  MSG message;
  message.wParam = 0;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  FinalCleanup();
  return gState.exitCode;
}

// The image's own start-up. The system runtime initialises itself when it is
// loaded, so all that is left is to hand WinMain the text behind the program
// name (and the blanks after it) and the show command, and to leave through
// the runtime's exit, which flushes and closes the streams.
extern "C" void BootstrapEntry() {
  gState.lastPercent = -1;
  // Bytes are compared unsigned: letters beyond ASCII are no blanks.
  const unsigned char* text = (const unsigned char*)GetCommandLineA();
  if (*text == '"') {
    ++text;
    while (*text && *text != '"') ++text;
    if (*text == '"') ++text;
  } else {
    while (*text > ' ') ++text;
  }
  while (*text && *text <= ' ') ++text;
  STARTUPINFOA startup;
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  exit(WinMain(GetModuleHandleA(nullptr), nullptr, (LPSTR)text, show));
}
