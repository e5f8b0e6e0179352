// The splash window: its class, its creation and its window procedure, and
// the two payload markers that a build step fills in after linking.
#include <cstring>

#include "driver/driver.h"
#include "driver/startup.h"
#include "environment/workdir.h"
#include "payload/layout.h"
#include "payload/markers.h"
#include "resources/strings.h"
#include "run/state.h"

// The markers: a tag and a 15-character value field each. Their text must
// stand exactly once in the image, so they are objects of their own that
// nothing else refers to, and they are read through an opaque pointer so that
// the compiler cannot fold the linked filler into the code.
extern const char kUnloadMarker[];
extern const char kBigfileMarker[];
__attribute__((used)) const char kUnloadMarker[] = KES_UNLOAD_TAG KES_UNLOAD_FILLER;
__attribute__((used)) const char kBigfileMarker[] = KES_BIGFILE_TAG_HEAD KES_BIGFILE_TAG_TAIL KES_BIGFILE_FILLER;

static const char* Opaque(const char* p) {
  __asm__("" : "+r"(p));
  return p;
}

static const char kClassName[] = "SetupWClass";

ATOM RegisterSplashClass(HINSTANCE instance) {
  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = SplashWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  return RegisterClassA(&windowClass);
}

int CreateSplashWindow(HINSTANCE instance, int showCommand) {
  gState.instanceHandle = instance;
  HDC screen = GetDC(nullptr);
  HICON icon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(3), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR);
  unsigned width = 0, height = 0;
  ICONINFO info;
  if (icon && GetIconInfo(icon, &info)) {
    if (info.hbmColor) {
      BITMAPINFOHEADER header;
      memset(&header, 0, sizeof header);
      header.biSize = sizeof header;
      if (GetDIBits(screen, info.hbmColor, 0, 0, nullptr, (BITMAPINFO*)&header, DIB_RGB_COLORS)) {
        width = (unsigned)header.biWidth;
        height = (unsigned)header.biHeight;
      }
      DeleteObject(info.hbmColor);
    }
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  if (width == 0) width = 32;
  if (height == 0) height = 32;
  height += 15;
  if (height < 32) height = 32;
  width += 230;
  int x = (GetSystemMetrics(SM_CXSCREEN) - (int)width) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (int)height) / 2;
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, nullptr, WS_POPUP | WS_DLGFRAME, x, y,
                                (int)width, (int)height, nullptr, nullptr, instance, nullptr);
  gState.mainWindow = window;
  if (icon) DestroyIcon(icon);
  ReleaseDC(nullptr, screen);
  if (!window) return 0;
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  return 1;
}

// Refuses NT 3.51, reads the markers and posts the mode command.
static void OnCreate(HWND window) {
  if (OsVersionNumber() == 351) {
    ShowErrorAndClose(window, kStrOsRefused, nullptr, kExitCompleted);  // as ever: 0
    return;
  }
  gState.unloaderOffset = ParseUnloadField(Opaque(kUnloadMarker) + kUnloadTagLength);
  gState.containerOffset = ParseBigfileField(Opaque(kBigfileMarker) + kBigfileTagLength);
  PostMessageA(window, WM_COMMAND, gState.containerOffset ? 101 : 100, 0);
}

LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      PaintSplashWindow(window);
      return 0;
    case WM_COMMAND:
      if (wParam == 100) {
        RunInstallation(window, nullptr);
        return 0;
      }
      if (wParam == 101) {
        RunContainerMode(window);
        return 0;
      }
      break;
    case WM_TIMER:
      return OnCompletionTimer(window, wParam);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
