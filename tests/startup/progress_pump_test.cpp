// The progress pump and bar on a window painted like the splash window: one
// message per report at most, the queue looked at no more often than every
// 10 ms of the pump's clock (driven here by the tests), the bar drawn only
// when the percentage grows, the band's pixels.
#include <windows.h>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/startup.h"
#include "run/state.h"

namespace {

int gUserMessages = 0;

// The pump's clock, in milliseconds, as the test sets it.
DWORD gNow = 0;
DWORD TestClock() { return gNow; }

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 7) {
    ++gUserMessages;
    return 0;
  }
  if (message == WM_PAINT) {
    PaintSplashWindow(window);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class PumpWindow : public testing::Test {
 protected:
  void SetUp() override {
    ResetBootstrapState();
    gNow = 5000;
    gPumpClock = TestClock;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = CountingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "PumpTestClass";
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "PumpTestClass", nullptr,
                              WS_POPUP | WS_DLGFRAME, 100, 100, 262, 47, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    gState.mainWindow = window_;
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    gUserMessages = 0;
  }
  void TearDown() override {
    DestroyWindow(window_);
    ResetBootstrapState();
    gPumpClock = nullptr;
  }
  // A report once the queue is due a look again.
  void PumpLater(int32_t position) {
    gNow += kQueueLookInterval;
    ProgressPump(position);
  }
  COLORREF Pixel(int x, int y) {
    HDC dc = GetDC(window_);
    COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window_, dc);
    return colour;
  }
  HWND window_ = nullptr;
};

TEST_F(PumpWindow, DispatchesAtMostOneWaitingMessagePerReport) {
  gTotals.bytesExpected = 1000;
  for (int i = 0; i < 3; ++i) PostMessageA(window_, WM_USER + 7, 0, 0);
  PumpLater(100);
  EXPECT_EQ(gUserMessages, 1);
  PumpLater(200);
  EXPECT_EQ(gUserMessages, 2);
  PumpLater(300);
  PumpLater(400);
  EXPECT_EQ(gUserMessages, 3);
  EXPECT_EQ(gState.lastPercent, 40);
}

// Every report moves the bar; the queue is looked at on the first report and
// then only once 10 ms have passed since the last look, the clock wrapping
// at 2^32 included.
TEST_F(PumpWindow, LooksAtTheQueueAtMostEveryTenMilliseconds) {
  gTotals.bytesExpected = 100000;
  for (int i = 0; i < 8; ++i) PostMessageA(window_, WM_USER + 7, 0, 0);
  struct Step {
    DWORD now;
    int dispatched;  // messages handled so far
  } steps[] = {
      {1000, 1}, {1000, 1}, {1009, 1}, {1010, 2}, {1011, 2}, {1019, 2}, {1021, 3},
      {1500, 4}, {1505, 4}, {0xFFFFFFFAu, 5}, {0xFFFFFFFFu, 5}, {3, 5}, {4, 6}, {13, 6}, {14, 7},
  };
  int32_t position = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    gNow = step.now;
    position += 1000;
    ProgressPump(position);
    EXPECT_EQ(gUserMessages, step.dispatched);
    EXPECT_EQ(gState.lastPercent, position / 1000);
  }
}

TEST_F(PumpWindow, QuitIsLeftForTheMessageLoop) {
  gTotals.bytesExpected = 1000;
  PostQuitMessage(7);
  PumpLater(100);
  PumpLater(200);
  EXPECT_EQ(gState.lastPercent, 20);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, (UINT)WM_QUIT);
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(PumpWindow, NothingExpectedStillDispatchesButNeverDraws) {
  PostMessageA(window_, WM_USER + 7, 0, 0);
  PostMessageA(window_, WM_USER + 7, 0, 0);
  PumpLater(5000);
  PumpLater(9000);
  EXPECT_EQ(gUserMessages, 2);
  EXPECT_EQ(gState.lastPercent, 0);  // the empty frame of the first paint
  EXPECT_EQ(gTotals.bytesDone, 0u);
}

TEST_F(PumpWindow, PercentOnlyGrowsAndStopsAtHundred) {
  gTotals.bytesExpected = 10000;
  ProgressPump(5000);
  EXPECT_EQ(gState.lastPercent, 50);
  ProgressPump(20000);
  EXPECT_EQ(gState.lastPercent, 100);
  ProgressPump(30000);
  EXPECT_EQ(gState.lastPercent, 100);
  DrawProgressBar(20);
  EXPECT_EQ(gState.lastPercent, 100);
  DrawProgressBar(-5);
  EXPECT_EQ(gState.lastPercent, 100);
}

TEST_F(PumpWindow, BandGrowsTwoPixelsPerPercentInsideTheFrame) {
  RECT client;
  GetClientRect(window_, &client);
  const int right = client.right, top = (client.bottom - 14) / 2;
  const COLORREF black = RGB(0, 0, 0), blue = RGB(0, 0, 128);
  const COLORREF face = Pixel(right - 100, top + 5);
  ASSERT_NE(face, blue);
  // The first paint drew the empty frame.
  EXPECT_EQ(gState.lastPercent, 0);
  EXPECT_EQ(Pixel(right - 212, top), black);       // frame corners
  EXPECT_EQ(Pixel(right - 11, top + 13), black);
  EXPECT_EQ(Pixel(right - 211, top + 6), face);    // empty interior
  DrawProgressBar(25);
  EXPECT_EQ(Pixel(right - 211, top + 1), blue);    // band from the left edge
  EXPECT_EQ(Pixel(right - 211 + 49, top + 12), blue);
  EXPECT_EQ(Pixel(right - 211 + 50, top + 6), face);  // 2 x 25 pixels, no more
  EXPECT_EQ(Pixel(right - 212, top + 6), black);   // frame kept
  DrawProgressBar(150);
  EXPECT_EQ(gState.lastPercent, 100);
  EXPECT_EQ(Pixel(right - 12, top + 6), blue);     // interior filled
  EXPECT_EQ(Pixel(right - 11, top + 6), black);
  EXPECT_EQ(Pixel(right - 100, top), black);
}

TEST_F(PumpWindow, RepaintLeavesTheBarUntilThePercentageGrows) {
  RECT client;
  GetClientRect(window_, &client);
  const int right = client.right, top = (client.bottom - 14) / 2;
  const COLORREF black = RGB(0, 0, 0), blue = RGB(0, 0, 128);
  const COLORREF face = Pixel(right - 100, top + 5);
  DrawProgressBar(30);
  EXPECT_EQ(Pixel(right - 211 + 59, top + 6), blue);
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
  EXPECT_EQ(gState.lastPercent, 30);
  EXPECT_EQ(Pixel(right - 211 + 59, top + 6), face);  // erased, not drawn again
  EXPECT_EQ(Pixel(right - 212, top), face);
  DrawProgressBar(31);
  EXPECT_EQ(Pixel(right - 212, top), black);           // the whole bar again
  EXPECT_EQ(Pixel(right - 211, top + 6), blue);
  EXPECT_EQ(Pixel(right - 211 + 61, top + 6), blue);
  EXPECT_EQ(Pixel(right - 211 + 62, top + 6), face);
}

}  // namespace
