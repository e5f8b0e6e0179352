// The unloader (uinst001.exe): deletes the files named in a list file once no
// program holds them any more, and the directory of each deleted file when
// that leaves it empty. It tries every 3 seconds, gives up after 50 passes,
// and at the end deletes the list file and, when empty, its directory.
//
// It never shows anything: its one window is never made visible and there
// are no messages. The exit code is always 0.
//
// The image carries no C runtime. UnloaderEntry is the entry point of the
// image; it ends the process with ExitProcess. Only KERNEL32 and USER32 calls
// that Windows 95 has are used.

#include <windows.h>

#include "environment/text.h"  // AsciiUpper, inline: nothing of the bootstrap is linked
#include "list_reader.h"

namespace {

using unloader::kPathSize;
const UINT_PTR kRetryTimer = 1;
const UINT kRetryPeriod = 3000;
const int kMaxPasses = 50;
const WPARAM kPassCommand = 100;
// The few constant texts sit in the code section: a section of their own
// would take another 512 bytes of the file.
__attribute__((section(".text$texts"))) const char kClassName[] = "UnloadLWClass";
__attribute__((section(".text$texts"))) const char kParent[] = "..";

char listPath[kPathSize];
HFILE listFile;
HWND window;
int attemptCounter;

// The current directory when the unloader started: relative names, on the
// command line and in the list, are the starter's and are taken from there.
// Drive-relative names (c:x.txt) are the starter's too: the unloader never
// moves the current directory of a drive but to leave a directory that it
// removes, so each drive keeps the directory it had at the start.
char startDirectory[kPathSize];

bool IsFullPath(const char* path) {
  return (path[0] == '\\' && path[1] == '\\') || (path[0] != 0 && path[1] == ':' && path[2] == '\\');
}

// The full path of a name from the command line or the list, resolved from the
// start directory. False when it cannot be resolved or does not fit.
bool ResolvePath(const char* name, char* full) {
  // The start directory may be gone (it was a listed file's directory and is
  // now empty and removed); then only full paths still say which file is meant.
  if (!SetCurrentDirectoryA(startDirectory) && !IsFullPath(name)) return false;
  char* filePart;
  DWORD length = GetFullPathNameA(name, kPathSize, full, &filePart);
  return length != 0 && length < kPathSize;
}

// True when the current directory is directory or lies below it.
bool CurrentDirectoryIsIn(const char* directory) {
  char current[kPathSize];
  DWORD length = GetCurrentDirectoryA(kPathSize, current);
  if (length == 0 || length >= kPathSize) return false;
  int i = 0;
  for (; directory[i] != 0; ++i)
    if (AsciiUpper(current[i]) != AsciiUpper(directory[i])) return false;
  return current[i] == 0 || current[i] == '\\';
}

// Deletes one file and then its directory if that is left empty. True when
// the entry is finished (deleted, or not there), false when the file is still
// in use and must be tried again.
bool RemoveFileAndDirectory(const char* name) {
  char path[kPathSize];
  if (!ResolvePath(name, path)) return true;

  // The existence test opens the file and closes it again: a file that
  // cannot be opened for reading counts as gone, and its directory stays.
  HFILE probe = _lopen(path, OF_READ);
  if (probe == HFILE_ERROR) return true;
  _lclose(probe);

  // The directory is the full path up to its last backslash; for a file in
  // the root of a drive it is the root itself, which is never removed.
  char directory[kPathSize];
  int cut = 0;
  int i = 0;
  for (; path[i] != 0; ++i) {
    directory[i] = path[i];
    if (path[i] == '\\' && i > 0) cut = i;
  }
  if (cut == 2 && directory[1] == ':') ++cut;
  directory[cut > 0 ? cut : i] = 0;

  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);

  if (!DeleteFileA(path)) return false;

  // A directory that is current cannot be removed: step out of it first
  // (it is on the current drive then). A directory with other entries stays.
  if (CurrentDirectoryIsIn(directory)) {
    SetCurrentDirectoryA(directory);
    SetCurrentDirectoryA(kParent);
  }
  RemoveDirectoryA(directory);
  return true;
}

// One pass over the list, read from its start one byte at a time. Ends the
// run when every entry is finished, otherwise waits for the next tick.
void RemovalPass() {
  bool finished = _llseek(listFile, 0, FILE_BEGIN) == 0;
  unloader::ListLines lines;
  lines.Start();
  bool reading = finished;
  while (reading) {
    char byte = 0;
    UINT got = _lread(listFile, &byte, 1);
    if (got == (UINT)HFILE_ERROR) {
      // Not the end of the list: the whole list is tried again later.
      finished = false;
      break;
    }
    reading = got != 0;
    if (lines.Take(byte, !reading) && !RemoveFileAndDirectory(lines.line)) finished = false;
  }

  if (finished || !SetTimer(window, kRetryTimer, kRetryPeriod, NULL)) PostMessageA(window, WM_CLOSE, 0, 0);
}

void TimerTick() {
  if (attemptCounter++ < kMaxPasses) {
    KillTimer(window, kRetryTimer);
    PostMessageA(window, WM_COMMAND, kPassCommand, 0);
  } else {
    // Give up on whatever is still in use; the list file goes all the same.
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
}

LRESULT CALLBACK UnloaderWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kRetryTimer) TimerTick();
      return 0;
    case WM_COMMAND:
      if (wParam != kPassCommand) break;
      RemovalPass();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

bool CreateHiddenWindow(HINSTANCE instance) {
  WNDCLASSA windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = UnloaderWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = NULL;
  windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
  windowClass.hbrBackground = NULL;
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassA(&windowClass)) return false;

  // Never shown: no WS_VISIBLE, no ShowWindow, the start's show command unused.
  window = CreateWindowExA(0, kClassName, NULL, WS_POPUP | WS_DLGFRAME, (GetSystemMetrics(SM_CXSCREEN) - 400) / 2,
                           (GetSystemMetrics(SM_CYSCREEN) - 80) / 2, 400, 80, NULL, NULL, instance, NULL);
  return window != NULL;
}

// The list path of the command line, made a full path from the start directory.
bool TakeListPath() {
  char argument[kPathSize];
  const char* name = unloader::ListArgument(GetCommandLineA(), argument);
  if (name[0] == 0) return false;

  DWORD size = GetCurrentDirectoryA(kPathSize, startDirectory);
  if (size == 0 || size >= kPathSize) return false;
  return ResolvePath(name, listPath);
}

void RunUnloader() {
  if (!CreateHiddenWindow(GetModuleHandleA(NULL))) return;
  if (!TakeListPath()) return;
  listFile = _lopen(listPath, OF_READ);
  if (listFile == HFILE_ERROR) return;
  // Without the timer there would be no pass and no end: leave at once then.
  bool started = SetTimer(window, kRetryTimer, kRetryPeriod, NULL) != 0;
  if (started) {
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  _lclose(listFile);
  if (started) RemoveFileAndDirectory(listPath);
}

}  // namespace

extern "C" void UnloaderEntry() {
  RunUnloader();
  ExitProcess(0);
}
