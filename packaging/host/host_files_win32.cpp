// The host calls of patchpack.exe: what host_files_posix.cpp does on the
// host, through the C runtime and the Windows calls.
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include "host/host_files.h"
#include "host/host_hooks.h"

namespace {

// How long the console handler tries to remove a file that the tool still
// has open: within the 5 seconds the system grants a closed console window.
enum { kRemoveAttempts = 40, kRemovePauseMs = 100 };

CRITICAL_SECTION gLiveLock;
bool gLiveLockReady = false;

// Ctrl+C, Ctrl+Break and a closed console window all end the tool; the
// temporary files go first. The handler runs on a thread of its own and
// keeps the list held: the tool's thread stops at its next note, before it
// makes another file, and a file it still has open is removed once closed.
// Returning FALSE lets the system end the process.
BOOL WINAPI RemoveLiveTempsOnConsoleEvent(DWORD) {
  EnterCriticalSection(&gLiveLock);
  for (int attempt = 0; RemoveLiveTemps() > 0 && attempt < kRemoveAttempts; ++attempt) Sleep(kRemovePauseMs);
  return FALSE;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool GetHostFileStatus(const char* path, HostFileStatus* status) {
  struct _stati64 st;
  if (_stati64(path, &st) != 0) return false;
  status->size = static_cast<uint64_t>(st.st_size);
  status->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  status->directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  return true;
}

bool IsSameFile(const char* a, const char* b) {
  // The volume serial number and the file index name a file whatever path
  // leads to it.
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool ErrorStreamIsTerminal() { return _isatty(2) != 0; }

void WatchInterrupts() {
  if (!gLiveLockReady) InitializeCriticalSection(&gLiveLock);
  gLiveLockReady = true;
  SetConsoleCtrlHandler(RemoveLiveTempsOnConsoleEvent, TRUE);
}

void HoldInterrupts() {
  if (gLiveLockReady) EnterCriticalSection(&gLiveLock);
}

void ReleaseInterrupts() {
  if (gLiveLockReady) LeaveCriticalSection(&gLiveLock);
}

bool RemoveLiveName(const char* path, bool directory) {
  if (directory ? RemoveDirectoryA(path) : DeleteFileA(path)) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool GetWorkingDirectory(std::string* out) {
  char here[MAX_PATH * 4];
  if (!_getcwd(here, sizeof here)) return false;
  *out = here;
  return true;
}

bool MakeHostDirectory(const char* path) { return _mkdir(path) == 0 || errno == EEXIST; }

bool RemoveHostDirectory(const char* path) { return _rmdir(path) == 0; }

bool EnterDirectory(const char* path) { return _chdir(path) == 0; }

bool RestoreLiveName(const char* aside, const char* name) {
  if (MoveFileExA(aside, name, MOVEFILE_REPLACE_EXISTING)) return true;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool RenameIfFree(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails the move.
  if (MoveFileA(from, to)) return true;
  DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
          : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                      : EIO;
  return false;
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

std::string CurrentHostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

std::string ProcessStamp(unsigned long pid) {
  const std::string id = std::to_string(pid);
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? id : "";
  DWORD code = 0;
  FILETIME created, ended, kernel, user;
  bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  bool timed = GetProcessTimes(h, &created, &ended, &kernel, &user) != 0;
  CloseHandle(h);
  if (!running) return "";
  if (!timed) return id;
  // The creation time tells this process from a later one given its id.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "@%08lx%08lx", static_cast<unsigned long>(created.dwHighDateTime),
                static_cast<unsigned long>(created.dwLowDateTime));
  return id + stamp;
}

bool RenameOver(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool IsAbsolutePath(const char* path) {
  return IsSeparator(path[0]) || (path[0] && path[1] == ':');
}

bool FullHostPath(const std::string& path, std::string* out) {
  out->clear();
  // "\x" and "/x" count from the current drive's root, "c:x" from that
  // drive's current directory: the system resolves them all alike.
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  out->assign(full, n);
  return true;
}

bool QuoteForCommand(const std::string& path, std::string* out) {
  // Between double quotes cmd takes blanks and & | < > ^ as they are, but
  // it still expands %NAME%; a file name cannot hold a double quote.
  for (char c : path) {
    if (c == '"' || c == '%') return false;
  }
  *out = "\"" + path + "\"";
  return true;
}

int RunCommand(const std::string& command, const std::string& directory) {
  // cmd from the system directory, never one found on the search path; /s
  // takes the command line as it is between the outer quotes.
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 9) return -1;
  std::string line = "\"" + std::string(system) + "\\cmd.exe\" /s /c \"" + command + "\"";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  std::fflush(nullptr);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  DWORD code = 0;
  bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return ended ? static_cast<int>(code) : -1;
}

int OpenVanishingFile() {
  char directory[MAX_PATH], name[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, directory);
  if (n == 0 || n >= MAX_PATH || GetTempFileNameA(directory, "ppk", 0, name) == 0) return -1;
  // Removed by the system once the last handle to it is closed.
  int file = _open(name, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_TRUNC);
  if (file < 0) DeleteFileA(name);
  return file;
}

bool GetToolPath(std::string* out) {
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return false;
  out->assign(path, n);
  return true;
}
