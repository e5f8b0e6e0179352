// Stand-in for the C++ library that the product's runtime library depends
// on. When it is loaded it appends the path it was loaded from, one line, to
// the file named by KES_STLPORT_REPORT, so that a test can tell which of two
// copies of the same name the system chose.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) int stlportLoaded() { return 1; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char report[MAX_PATH], path[MAX_PATH];
  if (!GetEnvironmentVariableA("KES_STLPORT_REPORT", report, sizeof report)) return TRUE;
  DWORD n = GetModuleFileNameA(self, path, sizeof path);
  if (n == 0 || n >= sizeof path) return TRUE;
  FILE* out = fopen(report, "a");
  if (out) {
    fprintf(out, "%s\n", path);
    fclose(out);
  }
  return TRUE;
}
