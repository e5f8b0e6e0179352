// Stand-in for the product's setup program. It writes a report of what the
// bootstrap handed it to the file named by KES_SETUP_REPORT (outside the
// work directory), leaves a shutdown.me when KES_SETUP_SHUTDOWN asks for one,
// and keeps running until the file named by KES_SETUP_RELEASE exists.
// Like a real program it reads its message queue at once (so that whoever
// started it and waits for it to be idle goes on) and holds its own file
// while it runs (so that the file cannot be deleted until it has ended).
//
//   KES_SETUP_REPORT    report file: key=value lines, binary values in hex
//   KES_SETUP_RELEASE   end once this file exists (no variable: end at once)
//   KES_SETUP_SHUTDOWN  hex bytes of shutdown.me, written into the current
//                       directory; "" writes an empty file; unset writes none
//   KES_SETUP_FONT      a font family whose registration is reported
//
// "setup.exe --fonts FAMILY REPORT" only reports whether FAMILY is registered.
// "setup.exe --lock FILE|UNTIL" holds FILE open for no one else to open, until
// the file UNTIL exists (at most a minute).
#include <windows.h>

#include <cstdio>
#include <cstring>

static void PutHex(FILE* out, const unsigned char* bytes, long n) {
  for (long i = 0; i < n; i++) fprintf(out, "%02x", bytes[i]);
}

static void ReportFile(FILE* out, const char* key, const char* path) {
  FILE* in = fopen(path, "rb");
  if (!in) {
    fprintf(out, "%s=<missing>\n", key);
    return;
  }
  static unsigned char buffer[65536];
  long n = (long)fread(buffer, 1, sizeof buffer, in);
  fclose(in);
  fprintf(out, "%s=", key);
  PutHex(out, buffer, n);
  fputc('\n', out);
}

static int CALLBACK FoundFamily(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *(bool*)found = true;
  return 0;
}

static bool FontRegistered(const char* family) {
  LOGFONTA font;
  memset(&font, 0, sizeof font);
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpynA(font.lfFaceName, family, LF_FACESIZE);
  HDC dc = GetDC(nullptr);
  bool found = false;
  EnumFontFamiliesExA(dc, &font, (FONTENUMPROCA)FoundFamily, (LPARAM)&found, 0);
  ReleaseDC(nullptr, dc);
  return found;
}

static int FromHex(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

static void WriteShutdownFile(const char* hex) {
  FILE* out = fopen("shutdown.me", "wb");
  if (!out) return;
  for (; FromHex(hex[0]) >= 0 && FromHex(hex[1]) >= 0; hex += 2)
    fputc(FromHex(hex[0]) * 16 + FromHex(hex[1]), out);
  fclose(out);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
  char value[1024], path[MAX_PATH];
  if (strncmp(arguments, "--fonts ", 8) == 0) {
    char family[LF_FACESIZE + 1];
    const char* rest = arguments + 8;
    const char* blank = strrchr(rest, ' ');  // the family may hold blanks
    if (!blank || blank - rest > LF_FACESIZE) return 2;
    memcpy(family, rest, blank - rest);
    family[blank - rest] = 0;
    FILE* out = fopen(blank + 1, "w");
    if (!out) return 3;
    fprintf(out, "font=%d\n", FontRegistered(family) ? 1 : 0);
    fclose(out);
    return 0;
  }

  value[0] = 0;
  if (strncmp(arguments, "--lock ", 7) == 0) {
    char* w = arguments + 7;  // quotes that Wine put around a path with blanks go
    for (char* r = w; *r; r++)
      if (*r != '"') *w++ = *r;
    *w = 0;
    char* until = strchr(arguments + 7, '|');
    if (!until) return 2;
    *until++ = 0;
    HANDLE held = CreateFileA(arguments + 7, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    for (int i = 0; i < 1200 && GetFileAttributesA(until) == INVALID_FILE_ATTRIBUTES; i++)
      Sleep(50);
    CloseHandle(held);
    return 0;
  }

  // Idle at once; then the own file is held as the system holds a running
  // program's file, until the process ends.
  // (A peek does not count as idle under Wine: it takes a wait for a message.)
  MSG message;
  UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);
  GetMessageA(&message, nullptr, 0, 0);
  KillTimer(nullptr, tick);
  GetModuleFileNameA(nullptr, path, sizeof path);
  CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL, nullptr);

  SetLastError(0);  // an empty value leaves the error as it was
  if (GetEnvironmentVariableA("KES_SETUP_SHUTDOWN", value, sizeof value) ||
      GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    WriteShutdownFile(value);

  if (GetEnvironmentVariableA("KES_SETUP_REPORT", path, sizeof path)) {
    FILE* out = fopen(path, "w");
    if (out) {
      fprintf(out, "cmdline=%s\n", GetCommandLineA());
      fprintf(out, "arguments=%s\n", arguments);
      GetCurrentDirectoryA(sizeof value, value);
      fprintf(out, "cwd=%s\n", value);
      GetModuleFileNameA(nullptr, value, sizeof value);
      fprintf(out, "exe=%s\n", value);
      ReportFile(out, "setup.ini", "setup.ini");
      ReportFile(out, "zel.ini", "zel.ini");
      if (GetEnvironmentVariableA("KES_SETUP_FONT", value, LF_FACESIZE))
        fprintf(out, "font=%d\n", FontRegistered(value) ? 1 : 0);
      WIN32_FIND_DATAA found;
      HANDLE search = FindFirstFileA("*", &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            fprintf(out, "file=%s %lu\n", found.cFileName, (unsigned long)found.nFileSizeLow);
        } while (FindNextFileA(search, &found));
        FindClose(search);
      }
      fprintf(out, "end=1\n");
      fclose(out);
    }
  }

  if (GetEnvironmentVariableA("KES_SETUP_RELEASE", path, sizeof path)) {
    for (int i = 0; i < 1200 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; i++)
      Sleep(50);
  }
  return 0;
}
