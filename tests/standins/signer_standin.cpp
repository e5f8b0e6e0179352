// Stand-in for a patch engineer's Windows signing tool. It signs for real:
// the signing itself is left to a shell script on the machine that runs the
// Wine bench (osslsigncode there), so that patchpack.exe under Wine gets the
// same signatures as the host tool.
//
//   signer.exe SCRIPT IN OUT
//
// SCRIPT, IN and OUT are Windows paths. The script runs as
// "sh SCRIPT IN OUT DONE" with the host's paths; it signs IN into OUT and at
// its end writes its exit code into DONE. Wine starts a host program without
// a process that could be waited for, so the stand-in waits for DONE instead
// (at most kWaitLimitMs), removes it and ends with the code it holds: 0 when
// the script succeeded, 1 for a code other than 0, 2 when it never finished.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A signing of a few megabytes takes well under a second; a loaded machine
// may take many times that.
const DWORD kWaitLimitMs = 120000;
const DWORD kPollMs = 50;

typedef char*(CDECL* UnixNameFunction)(const WCHAR*);

// The host path of a Windows path, through Wine's own conversion; false
// outside Wine or when the path has none.
bool HostPath(const char* windowsPath, char* out, size_t size) {
  static UnixNameFunction toUnix = reinterpret_cast<UnixNameFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return false;
  WCHAR wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_ACP, 0, windowsPath, -1, wide, MAX_PATH)) return false;
  char* unix = toUnix(wide);
  if (!unix) return false;
  bool fits = std::strlen(unix) < size;
  if (fits) std::strcpy(out, unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return fits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: signer.exe SCRIPT IN OUT\n");
    return 2;
  }
  char script[MAX_PATH], in[MAX_PATH], out[MAX_PATH], done[MAX_PATH + 8];
  if (!HostPath(argv[1], script, sizeof script) || !HostPath(argv[2], in, sizeof in) ||
      !HostPath(argv[3], out, sizeof out)) {
    std::fprintf(stderr, "signer.exe: runs under Wine only, with paths the host can see\n");
    return 2;
  }
  std::snprintf(done, sizeof done, "%s.done", out);
  char doneWindows[MAX_PATH + 8];
  std::snprintf(doneWindows, sizeof doneWindows, "%s.done", argv[3]);
  DeleteFileA(doneWindows);

  char command[4 * MAX_PATH + 64];
  std::snprintf(command, sizeof command, "/bin/sh \"%s\" \"%s\" \"%s\" \"%s\"", script, in, out, done);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "signer.exe: cannot start the signing script (%lu)\n", GetLastError());
    return 2;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);

  for (DWORD waited = 0; waited < kWaitLimitMs; waited += kPollMs) {
    FILE* f = std::fopen(doneWindows, "r");
    if (f) {
      int code = -1;
      bool read = std::fscanf(f, "%d", &code) == 1;
      std::fclose(f);
      DeleteFileA(doneWindows);
      if (!read) break;
      return code == 0 ? 0 : 1;
    }
    Sleep(kPollMs);
  }
  std::fprintf(stderr, "signer.exe: the signing script did not finish\n");
  return 2;
}
