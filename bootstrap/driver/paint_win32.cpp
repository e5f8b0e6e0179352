// Painting of the splash window and the progress bar.
#include "driver/driver.h"
#include "driver/startup.h"
#include "run/state.h"

void PaintSplashWindow(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HICON icon = (HICON)LoadImageA((HINSTANCE)gState.instanceHandle, MAKEINTRESOURCEA(3), IMAGE_ICON,
                                 0, 0, LR_DEFAULTCOLOR);
  if (icon) DrawIconEx(dc, 5, 5, icon, 0, 0, 0, nullptr, DI_NORMAL);
  DrawProgressBar(gState.lastPercent);
  // Loaded without LR_SHARED, the icon belongs to this call and would leak on every paint.
  if (icon) DestroyIcon(icon);
  EndPaint(window, &paint);
}

// The bar only grows: a percentage not above lastPercent returns before anything is drawn.
void DrawProgressBar(int32_t percent) {
  percent = ClampPercent(percent);
  if (percent <= gState.lastPercent) return;
  gState.lastPercent = percent;
  HWND window = (HWND)gState.mainWindow;
  HDC dc = GetDC(window);
  RECT client;
  GetClientRect(window, &client);
  RECT frame;
  frame.left = client.right - 212;
  frame.right = client.right - 10;
  frame.top = (client.bottom - 14) / 2;
  frame.bottom = frame.top + 14;
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 128));
  FrameRect(dc, &frame, black);
  // Two pixels per percent fill the 200 inside the one-pixel frame: with client.right at 300 the
  // frame spans 88 to 290, and 50 percent fills 89 to 189.
  RECT band = {client.right - 211, frame.top + 1, client.right - 211 + 2 * percent, frame.bottom - 1};
  FillRect(dc, &band, blue);
  DeleteObject(black);
  DeleteObject(blue);
  ReleaseDC(window, dc);
}

DWORD (*gPumpClock)();

// Takes at most one message per call, and only when QueueLookDue allows it, so that the window
// answers while a pass keeps the message loop waiting.
void ProgressPump(int32_t position) {
  MSG message;
  if (QueueLookDue(gPumpClock ? gPumpClock() : GetTickCount()) &&
      PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The window was closed during a pass: the quit belongs to the
      // message loop, which ends the run once the pass has returned.
      PostQuitMessage((int)message.wParam);
    } else {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // Runs on every report, even without a look at the queue: AccountProgress finds the start of a
  // new archive by the position not rising. A result of -1 leaves the bar alone.
  int32_t percent = AccountProgress(position);
  if (percent >= 0) DrawProgressBar(percent);
}
