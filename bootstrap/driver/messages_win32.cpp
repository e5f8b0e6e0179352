// The two message boxes, both owned by the splash window and captioned "Setup".
#include "driver/driver.h"
#include "environment/text.h"
#include "resources/strings.h"
#include "run/state.h"

// The exit code is stored before the box opens, and WM_CLOSE is posted once the user has dismissed
// it. Posting does not wait for the close, so control comes back to the caller, which must stop
// its own work. With a text given, id is not used.
void ShowErrorAndClose(HWND window, int id, const char* text, ExitCode code) {
  gState.exitCode = code;
  HINSTANCE instance = (HINSTANCE)gState.instanceHandle;
  char caption[50];
  char loaded[250];
  caption[0] = 0;
  LoadStringA(instance, kStrCaption, caption, sizeof caption);
  if (!text) {
    // Emptied first, so that an id without a string shows an empty box.
    loaded[0] = 0;
    LoadStringA(instance, id, loaded, sizeof loaded);
    text = loaded;
  }
  MessageBoxA(window, text, caption, MB_ICONERROR);
  PostMessageA(window, WM_CLOSE, 0, 0);
}

void ShowInfo(HWND window, const char* text) {
  char caption[50];
  caption[0] = 0;
  LoadStringA((HINSTANCE)gState.instanceHandle, kStrCaption, caption, sizeof caption);
  MessageBoxA(window, text, caption, MB_ICONINFORMATION);
}

// An id of 0 leaves its part empty.
void ComposeMessage(char* out, int size, int headId, const char* path, int tailId) {
  HINSTANCE instance = (HINSTANCE)gState.instanceHandle;
  char head[250];
  char tail[250];
  head[0] = tail[0] = 0;
  if (headId) LoadStringA(instance, headId, head, sizeof head);
  if (tailId) LoadStringA(instance, tailId, tail, sizeof tail);
  JoinTexts(out, size, head, path, tail);
}

// The text may live in this frame because the box is modal.
void ShowPathFailure(HWND window, int headId, const char* path, int tailId, ExitCode code) {
  char text[252];
  ComposeMessage(text, sizeof text, headId, path, tailId);
  ShowErrorAndClose(window, 0, text, code);
}
