// setupgate: runs a program as its debugger and stops the first program it
// starts whose file is named NAME (a patch's setup.exe) before any of that
// program's own code runs. While it is stopped, the work directory holds
// exactly what setup was handed, and the host reads it; once the file RELEASE
// exists, the stopped program is ended without having run, and the program
// under test goes on as it does when setup ends.
//
//   setupgate.exe NAME STOPPED RELEASE PROGRAM [ARGUMENTS]
//
// STOPPED is written (the stopped program's file name, UTF-8) once it is
// stopped. ARGUMENTS is the text behind the program's name, as is. The exit code is the program's; 2 when it could not be started.
// A patch engineer's real installer must not run while a patch is tried: a
// stand-in that replaced it on the disk would change what is being tried,
// and a swap in the moment between unpacking and starting would be a race.
// This is a test tool: it may use any Win32 call.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// How often the release file is looked for, and for how long at most: the
// host reads a work directory of a few hundred files in seconds.
enum { kReleasePollMs = 20, kReleaseWaitMs = 10 * 60 * 1000 };

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

std::wstring ImageName(HANDLE process) {
  wchar_t name[MAX_PATH * 2];
  DWORD size = sizeof name / sizeof name[0];
  if (!QueryFullProcessImageNameW(process, 0, name, &size)) return std::wstring();
  return std::wstring(name, size);
}

bool NamedLike(const std::wstring& path, const wchar_t* name) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return _wcsicmp(base.c_str(), name) == 0;
}

void WriteStopped(const wchar_t* path, const std::wstring& image) {
  int n = WideCharToMultiByte(CP_UTF8, 0, image.c_str(), (int)image.size(), NULL, 0, NULL, NULL);
  std::string text(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, image.c_str(), (int)image.size(), &text[0], n, NULL, NULL);
  // Written under another name first: the host never reads half a file.
  std::wstring partial = std::wstring(path) + L".part";
  HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(out, text.data(), (DWORD)text.size(), &written, NULL);
  CloseHandle(out);
  MoveFileExW(partial.c_str(), path, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5 && argc != 6) {
    fwprintf(stderr, L"usage: setupgate.exe NAME STOPPED RELEASE PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  const wchar_t* name = argv[1];
  const wchar_t* stopped = argv[2];
  const wchar_t* release = argv[3];
  std::wstring command = std::wstring(L"\"") + argv[4] + L"\"";
  if (argc == 6 && argv[5][0]) command += std::wstring(L" ") + argv[5];

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, DEBUG_PROCESS, NULL, NULL, &startup, &info)) {
    fwprintf(stderr, L"setupgate: cannot start %ls (error %lu)\n", command.c_str(), GetLastError());
    return 2;
  }
  CloseHandle(info.hThread);

  bool gated = false;
  DWORD exitCode = 0;
  for (;;) {
    DEBUG_EVENT event;
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT: {
        HANDLE process = event.u.CreateProcessInfo.hProcess;
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        std::wstring image = ImageName(process);
        if (!gated && event.dwProcessId != info.dwProcessId && NamedLike(image, name)) {
          gated = true;
          WriteStopped(stopped, image);
          for (DWORD waited = 0; waited < kReleaseWaitMs && !Exists(release); waited += kReleasePollMs)
            Sleep(kReleasePollMs);
          TerminateProcess(process, 0);
        }
        break;
      }
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint of each new process is the debugger's;
        // every other exception is the program's own to handle.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        if (event.dwProcessId == info.dwProcessId) exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    bool programEnded = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == info.dwProcessId;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (programEnded) break;
  }
  // What the program left running goes on without its debugger.
  DebugSetProcessKillOnExit(FALSE);
  CloseHandle(info.hProcess);
  return (int)exitCode;
}
