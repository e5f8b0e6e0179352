// Temporary registration of the payload's TrueType fonts: each one takes the
// place of a system font of the same file name while setup runs.
#include <windows.h>

#include "environment/fonts.h"
#include "environment/text.h"
#include "environment/workdir.h"
#include "run/state.h"

// Calls each (dir\name) for every *.ttf of dir; false when there is none.
template <typename Each>
static bool ForEachFont(const char* dir, Each each) {
  char pattern[kPathSize];
  if (!JoinPath(pattern, sizeof pattern, dir, "*.ttf")) return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    char path[kPathSize];
    if (JoinPath(path, sizeof path, dir, found.cFileName)) each(found.cFileName, path);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  PostMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
  return true;
}

void AddFonts(const char* dir) {
  char fontDir[kPathSize];
  UINT length = OsVersionNumber() < 400 ? GetSystemDirectoryA(fontDir, sizeof fontDir)
                                        : GetWindowsDirectoryA(fontDir, sizeof fontDir);
  if (length == 0 || length >= sizeof fontDir) fontDir[0] = 0;
  if (fontDir[0] && OsVersionNumber() >= 400 && !AppendText(fontDir, sizeof fontDir, "\\Fonts")) fontDir[0] = 0;
  ForEachFont(dir, [&](const char* name, const char* path) {
    char systemFont[kPathSize];
    if (fontDir[0] && JoinPath(systemFont, sizeof systemFont, fontDir, name))
      RemoveFontResourceA(systemFont);
    AddFontResourceA(path);
  });
}

void RemoveFonts(const char* dir) {
  ForEachFont(dir, [](const char*, const char* path) { RemoveFontResourceA(path); });
}
