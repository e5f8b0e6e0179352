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
//   KES_SETUP_TAKE      names of container entries, separated by ';', that
//                       setup takes from the container setup.ini names
//                       (big=1), as the product's setup does: it reads the
//                       directory at offset= in path= and copies each entry,
//                       looked up by name, across the volume files
//   KES_SETUP_TAKE_INTO the directory the taken entries are copied into
//
// With KES_SETUP_TAKE the report holds "container=COUNT HEADERWORD", the
// directory's names as "entries=A|B|...", and "take:NAME=SIZE" for each
// entry taken, or "take:NAME=failed".
//
// "setup.exe --fonts FAMILY REPORT" only reports whether FAMILY is registered.
// "setup.exe --lock FILE|UNTIL" holds FILE open for no one else to open, until
// the file UNTIL exists (at most a minute).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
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

// The container as a setup that knows only the directory reads it: the
// header word is read and left alone, every record is an entry.
struct Container {
  char path[MAX_PATH];     // volume 0, the bootstrap's file
  long volumeSize;
  long dataStart;
  unsigned long headerWord, count;
  int lastVolume;
  enum { kMaxEntries = 10000 };
  struct Entry {
    unsigned long offset, size;
    char name[255];
  } *entries;
};

static unsigned long Word(FILE* in) {
  unsigned char b[4] = {0, 0, 0, 0};
  fread(b, 1, 4, in);
  return b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned long)b[3] << 24);
}

// Reads the directory at offset of the file path; false when it cannot.
static bool OpenContainer(Container* c, const char* path, long offset) {
  lstrcpynA(c->path, path, MAX_PATH);
  FILE* in = fopen(path, "rb");
  if (!in) return false;
  fseek(in, 0, SEEK_END);
  c->volumeSize = ftell(in);
  bool ok = fseek(in, offset, SEEK_SET) == 0;
  c->headerWord = Word(in);
  c->count = Word(in);
  ok = ok && c->count > 0 && c->count <= Container::kMaxEntries;
  c->entries = ok ? (Container::Entry*)calloc(c->count, sizeof *c->entries) : nullptr;
  for (unsigned long i = 0; c->entries && i < c->count && ok; i++) {
    Container::Entry& e = c->entries[i];
    e.offset = Word(in);
    e.size = Word(in);
    int n = 0, ch;
    while ((ch = fgetc(in)) != EOF && ch != 0 && n < 254) e.name[n++] = (char)ch;
    ok = ch == 0;
  }
  c->dataStart = ftell(in);
  fclose(in);
  if (!ok || !c->entries || c->volumeSize <= 0) return false;
  const Container::Entry& last = c->entries[c->count - 1];
  double end = (double)c->dataStart + last.offset + last.size;
  c->lastVolume = (int)((end + c->volumeSize - 1) / c->volumeSize) - 1;
  return true;
}

// Volume n: the file itself when there is one, else NAME-%03d.exe/.bin
// beside it, NAME being the file's name cut at its last '-'.
static void VolumeName(const Container* c, int n, char* out) {
  lstrcpynA(out, c->path, MAX_PATH);
  if (c->lastVolume == 0) return;
  char* name = strrchr(out, '\\');
  char* dash = strrchr(name ? name : out, '-');
  if (dash) *dash = 0;
  char tail[16];
  wsprintfA(tail, "-%03d.%s", n, n == 0 ? "exe" : "bin");
  if (strlen(out) + strlen(tail) < MAX_PATH) strcat(out, tail);
}

// Copies the entry named name (in any case) into target; its size, or -1.
static long TakeEntry(const Container* c, const char* name, const char* target) {
  const Container::Entry* e = nullptr;
  for (unsigned long i = 0; i < c->count && !e; i++)
    if (lstrcmpiA(c->entries[i].name, name) == 0) e = &c->entries[i];
  if (!e) return -1;
  double at = (double)c->dataStart + e->offset;
  int volume = (int)(at / c->volumeSize);
  long within = (long)(at - (double)volume * c->volumeSize);
  char path[MAX_PATH];
  VolumeName(c, volume, path);
  FILE* in = fopen(path, "rb");
  FILE* out = fopen(target, "wb");
  bool ok = in && out && fseek(in, within, SEEK_SET) == 0;
  static unsigned char buffer[32000];
  unsigned long copied = 0;
  while (ok && copied < e->size) {
    unsigned long want = e->size - copied < sizeof buffer ? e->size - copied : sizeof buffer;
    size_t got = fread(buffer, 1, want, in);
    if (got == 0) {  // the data run on into the next volume
      fclose(in);
      VolumeName(c, ++volume, path);
      in = fopen(path, "rb");
      ok = in != nullptr && volume <= c->lastVolume;
      continue;
    }
    ok = fwrite(buffer, 1, got, out) == got;
    copied += (unsigned long)got;
  }
  if (in) fclose(in);
  if (out) fclose(out);
  return ok ? (long)copied : -1;
}

// Takes the entries that KES_SETUP_TAKE names from the container that
// setup.ini beside setup names, into KES_SETUP_TAKE_INTO, and reports.
static void TakeFromContainer(FILE* report, const char* names) {
  char ini[MAX_PATH], path[MAX_PATH], offset[32], into[MAX_PATH];
  GetModuleFileNameA(nullptr, ini, sizeof ini);
  char* slash = strrchr(ini, '\\');
  if (!slash) return;
  lstrcpyA(slash + 1, "setup.ini");
  GetPrivateProfileStringA("source", "path", "", path, sizeof path, ini);
  GetPrivateProfileStringA("source", "offset", "0", offset, sizeof offset, ini);
  if (GetPrivateProfileIntA("source", "big", 0, ini) != 1 ||
      !GetEnvironmentVariableA("KES_SETUP_TAKE_INTO", into, sizeof into)) {
    fprintf(report, "container=none\n");
    return;
  }
  Container c;
  memset(&c, 0, sizeof c);
  if (!OpenContainer(&c, path, atol(offset))) {
    fprintf(report, "container=unreadable\n");
    free(c.entries);
    return;
  }
  fprintf(report, "container=%lu %08lx\n", c.count, c.headerWord);
  fprintf(report, "entries=");
  for (unsigned long i = 0; i < c.count; i++) fprintf(report, "%s%s", i ? "|" : "", c.entries[i].name);
  fprintf(report, "\n");
  char list[1024];
  lstrcpynA(list, names, sizeof list);
  for (char* name = strtok(list, ";"); name; name = strtok(nullptr, ";")) {
    char target[1100];  // wsprintfA writes at most 1024 characters
    wsprintfA(target, "%s\\%s", into, name);
    long size = TakeEntry(&c, name, target);
    if (size < 0) fprintf(report, "take:%s=failed\n", name);
    else fprintf(report, "take:%s=%ld\n", name, size);
  }
  free(c.entries);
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
      char names[1024];
      if (GetEnvironmentVariableA("KES_SETUP_TAKE", names, sizeof names)) TakeFromContainer(out, names);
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
