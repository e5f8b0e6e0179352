// benchprog: a small Win32 program whose windows, boxes, pixels, files and
// exit code are known in advance, so that the test bench can be checked
// against it.
//
//   benchprog window        a window of class "KesBenchWindow" with a client
//                           area of 200 x 80 at (100, 120): background 204080,
//                           a block (10,10)-(50,30) in C01010 that turns 00C000
//                           after a while; exit code -1
//   benchprog boxes         an error box owned by the invisible window that is
//                           being created (during WM_CREATE), then information,
//                           warning, question (Yes/No) and plain boxes; exit code
//                           -1 when every box returned its first button
//   benchprog delete FILE FLAG OUT
//                           creates FILE, waits, tries to delete it, creates FLAG,
//                           then retries the deletion; writes what happened to OUT
//   benchprog echo OUT [ARGS...]
//                           writes its command line, arguments, system version,
//                           current directory and three variables to OUT
//   benchprog logoff OUT    asks for the end of the session (ExitWindowsEx) and
//                           writes the result to OUT
//   benchprog sleep         never ends on its own

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

const COLORREF kBackground = RGB(0x20, 0x40, 0x80);
const COLORREF kBlockFirst = RGB(0xC0, 0x10, 0x10);
const COLORREF kBlockLater = RGB(0x00, 0xC0, 0x00);

COLORREF gBlock = kBlockFirst;
int gStep = 0;
int gBoxFailures = 0;

LRESULT CALLBACK BenchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT block = {10, 10, 50, 30};
      HBRUSH brush = CreateSolidBrush(gBlock);
      FillRect(dc, &block, brush);
      DeleteObject(brush);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_TIMER:
      if (++gStep == 1) {
        gBlock = kBlockLater;
        InvalidateRect(window, NULL, TRUE);
      } else {
        KillTimer(window, 1);
        DestroyWindow(window);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Expect(int got, int wanted) {
  if (got != wanted) ++gBoxFailures;
}

LRESULT CALLBACK OwnerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    Expect(MessageBoxA(window, "Bench error text.\nSecond line.", "Bench error", MB_ICONERROR), IDOK);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int RunWindow(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = BenchWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(kBackground);
  wc.lpszClassName = "KesBenchWindow";
  if (!RegisterClassA(&wc)) return 1;
  DWORD style = WS_POPUP | WS_DLGFRAME;
  DWORD exstyle = WS_EX_TOOLWINDOW;
  RECT r = {0, 0, 200, 80};
  AdjustWindowRectEx(&r, style, FALSE, exstyle);
  HWND window = CreateWindowExA(exstyle, "KesBenchWindow", "Bench window", style, 100, 120, r.right - r.left,
                                r.bottom - r.top, NULL, NULL, instance, NULL);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  SetTimer(window, 1, 1500, NULL);
  MSG msg;
  while (GetMessageA(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return -1;
}

int RunBoxes(HINSTANCE instance) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = OwnerWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = "KesBenchOwner";
  if (!RegisterClassA(&wc)) return 1;
  HWND window = CreateWindowExA(0, "KesBenchOwner", "Bench owner", WS_OVERLAPPEDWINDOW, 50, 50, 300, 200, NULL, NULL,
                                instance, NULL);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  Pump();
  Expect(MessageBoxA(window, "Bench information text.", "Bench info", MB_ICONINFORMATION), IDOK);
  Expect(MessageBoxA(window, "Bench warning text.", "Bench warning", MB_ICONWARNING), IDOK);
  Expect(MessageBoxA(window, "Bench question text?", "Bench question", MB_ICONQUESTION | MB_YESNO), IDYES);
  Expect(MessageBoxA(window, "", "Bench plain", MB_OK), IDOK);
  DestroyWindow(window);
  return gBoxFailures ? gBoxFailures : -1;
}

void WriteFlag(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

int RunDelete(const char* file, const char* flag, const char* out) {
  WriteFlag(file);
  Sleep(700);
  char report[256];
  BOOL first = DeleteFileA(file);
  DWORD firstError = first ? 0 : GetLastError();
  WriteFlag(flag);
  int attempts = 0;
  BOOL later = first;
  while (!later && attempts < 100) {
    Sleep(50);
    ++attempts;
    later = DeleteFileA(file);
  }
  wsprintfA(report, "first=%d error=%lu later=%d exists=%d\n", first ? 1 : 0, firstError, later ? 1 : 0,
            GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
  FILE* f = fopen(out, "wb");
  if (!f) return 1;
  fputs(report, f);
  fclose(f);
  return 0;
}

int RunEcho(const char* out, const char* arguments) {
  FILE* f = fopen(out, "wb");
  if (!f) return 1;
  char buf[1024];
  fprintf(f, "cmdline=%s\n", GetCommandLineA());
  fprintf(f, "winmain=%s\n", arguments);
  for (int i = 3; i < __argc; ++i) fprintf(f, "arg=%s\n", __argv[i]);
  DWORD version = GetVersion();
  fprintf(f, "version=%lu.%lu%s\n", version & 0xFF, (version >> 8) & 0xFF, version & 0x80000000 ? " 9x" : " nt");
  GetCurrentDirectoryA(sizeof buf, buf);
  fprintf(f, "cwd=%s\n", buf);
  const char* names[] = {"KES_BENCH_SET", "KES_BENCH_GONE", "KES_BENCH_KEPT"};
  for (const char* name : names) {
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    fprintf(f, "%s=%s\n", name, n && n < sizeof buf ? buf : "<unset>");
  }
  // The hidden variable that holds the current directory of drive K:.
  DWORD n = GetEnvironmentVariableA("=K:", buf, sizeof buf);
  fprintf(f, "drive_k=%s\n", n && n < sizeof buf ? buf : "<unset>");
  fclose(f);
  return 0;
}

int RunLogoff(const char* out) {
  BOOL ok = ExitWindowsEx(EWX_LOGOFF, 0);
  DWORD error = ok ? 0 : GetLastError();
  FILE* f = fopen(out, "wb");
  if (!f) return 1;
  fprintf(f, "result=%d error=%lu\n", ok ? 1 : 0, error);
  fclose(f);
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  int argc = __argc;
  char** argv = __argv;
  if (argc < 2) return 2;
  if (!strcmp(argv[1], "window")) return RunWindow(instance);
  if (!strcmp(argv[1], "boxes")) return RunBoxes(instance);
  if (!strcmp(argv[1], "delete") && argc == 5) return RunDelete(argv[2], argv[3], argv[4]);
  if (!strcmp(argv[1], "echo") && argc >= 3) return RunEcho(argv[2], arguments);
  if (!strcmp(argv[1], "logoff") && argc == 3) return RunLogoff(argv[2]);
  if (!strcmp(argv[1], "sleep")) {
    Sleep(INFINITE);
    return 0;
  }
  return 2;
}
