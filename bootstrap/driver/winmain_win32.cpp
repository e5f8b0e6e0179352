// The entry of the bootstrap.
#include "driver/driver.h"
#include "driver/startup.h"
#include "driver/state.h"
#include "environment/workdir.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR arguments, int showCommand) {
  if (previousInstance) return 0;
  if (!RegisterSplashClass(instance)) return 0;
  if (!CreateSplashWindow(instance, showCommand)) return 0;

  GetModuleFileNameA((HINSTANCE)gState.instanceHandle, gState.modulePath, kPathSize);
  gState.modulePath[kPathSize - 1] = 0;

  char base[kPathSize];
  if (!ComposeLockFilePath(FindTempBase(base), gState.lockFilePath, kPathSize)) return 0;
  OFSTRUCT openInfo;
  HFILE lock = OpenFile(gState.lockFilePath, &openInfo, OF_CREATE);
  if (lock == HFILE_ERROR) return 0;
  _lclose(lock);
  lock = OpenFile(gState.lockFilePath, &openInfo, OF_READWRITE | OF_SHARE_DENY_NONE);
  if (lock == HFILE_ERROR) return 0;
  gState.lockFile = lock;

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
  return (int)message.wParam;
}
