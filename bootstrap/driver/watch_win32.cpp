// The completion watch: setup has ended once its file can be deleted, or
// once it or the work directory is gone. Then shutdown.me tells whether
// setup asks for a logoff or a restart.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/osclass.h"
#include "environment/workdir.h"
#include "run/state.h"

enum Request { kNothing, kLogoff, kRestart };

static Request ReadShutdownRequest() {
  FILE* file = fopen("shutdown.me", "r");  // the work directory is current
  if (!file) return kNothing;
  char buffer[100];
  memset(buffer, 0, sizeof buffer);
  fread(buffer, 1, sizeof buffer, file);
  fclose(file);
  return memcmp(buffer, "logout", 7) == 0 ? kLogoff : kRestart;
}

static void EndSession(Request request) {
  uint16_t osClass = GetOsClass();
  if (osClass != kOsNt351 && osClass != kOsNt4 && osClass != kOsNt5) {
    ExitWindowsEx(EWX_REBOOT, 0);  // outside NT a logoff request restarts as well
    return;
  }
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return;
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  ExitWindowsEx(request == kLogoff ? EWX_LOGOFF : EWX_REBOOT, 0);
  CloseHandle(token);
}

LRESULT OnCompletionTimer(HWND window, WPARAM timerId) {
  if (timerId != 1) return 0;
  // Without the mark the directory is gone, or is another run's of the same
  // name: setup has ended, and nothing in there is touched.
  bool ours = GetFileAttributesA(gState.workDirMarkPath) != INVALID_FILE_ATTRIBUTES;
  // A running program's file cannot be deleted; one that is not there any
  // more has ended as well.
  if (ours && !DeleteFileA(gState.setupProgramPath)) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return 0;
  }
  KillTimer(window, 1);
  gState.workDirLost = !ours;
  Request request = ours ? ReadShutdownRequest() : kNothing;
  FinalCleanup();
  if (request != kNothing) EndSession(request);
  PostMessageA(window, WM_CLOSE, 0, 0);
  return 0;
}

uint16_t GetOsClass() {
  uint16_t versionNumber = OsVersionNumber();
  if (versionNumber == 351) return kOsNt351;
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  bool known = GetVersionExA(&info) != 0;
  return OsClassFor(versionNumber, known, info.dwPlatformId == VER_PLATFORM_WIN32_NT,
                    info.dwBuildNumber);
}
