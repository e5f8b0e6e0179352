// testhelper: starts a program under test and reports, as JSON lines, what a
// user would see of it: its top-level windows, its message boxes (whose first
// button it presses), sampled pixels of a window, and its exit code. It can
// also hold files open the way a running program holds its image, so that
// they cannot be deleted until a release file appears.
//
//   testhelper.exe [options] PROGRAM [ARGS...]
//   testhelper.exe --keep-desktop
//
// The second form only holds on to Wine's desktop until it is killed: the
// desktop process of a prefix ends when no program uses it, and starting it
// again takes seconds, so the bench keeps one of these running.
//
// Options (before PROGRAM; "--" ends them):
//   --env NAME=VALUE    set a variable for the program (repeatable); NAME may
//                       be a drive's current directory, as in =C:=C:\dir
//   --unset NAME        remove a variable, whatever its case (repeatable)
//   --cwd DIR           the program's current directory
//   --timeout MS        kill the program (and what it started) after MS; default 60000
//   --hold PATH         as soon as PATH exists, open it for reading with read and
//                       write sharing only, so that it cannot be deleted (repeatable;
//                       * and ? allowed in every component, each match is held)
//   --release-on PATH   close every held file once PATH exists (wildcards allowed)
//   --release-after MS  close every held file MS after the first was held
//   --no-press          leave message boxes open
//   --press-delay MS    leave each message box open MS before pressing its first button
//   --pixels CLASS:X,Y;X,Y;...  sample client points of the program's visible
//                       window of that class (repeatable)
//   --capture CLASS:FILE  whenever the program's visible window of that class
//                       looks different on screen, save it to FILE (a BMP;
//                       repeatable; each save overwrites the one before)
//   --close-on CLASS:PATH  once PATH exists (wildcards allowed), post WM_CLOSE to
//                       the program's visible window of that class, as a user
//                       closing it would (once)
//   --out FILE          write the events to FILE instead of stdout
//   --raw-args TEXT     the text behind the program name, as is (instead of ARGS)
//   --show N            the show command handed to the program (default 1)
//   --poll MS           polling interval, default 15
//   --wait-descendants  after the program ends, go on until what it started has ended
//
// Events, one JSON object per line, each with "t" (ms since the helper started):
//   screen    cx, cy: screen size (always first)
//   started   pid, command: the command line used
//   error     message, code, command: the program could not be started (exit code 2)
//   process   pid, parent, exe, command: a process the program (or one of its
//             processes) started
//   window    hwnd, pid, process, class, caption, rect [l,t,r,b], client [w,h],
//             style, exstyle, visible, owner_class, owner_visible: a top-level
//             window of the program's processes appeared or changed
//   destroyed hwnd, class: such a window is gone
//   msgbox    hwnd, pid, caption, text, icon (error, information, warning,
//             question, none; unknown if it cannot be told), icon_by (handle,
//             pixels, none), owner_class, owner_visible, buttons (left to
//             right), pressed (the text of the button pressed, or null)
//   pixels    hwnd, class, points, colors ("RRGGBB", null off screen): the
//             sampled colours changed
//   captured  hwnd, class, path, rect: the window's picture was saved
//   held      path; released  trigger (or null), paths
//   closing   hwnd, class, trigger: WM_CLOSE was posted to the window (--close-on)
//   timeout   ms: the program was killed (the helper's exit code is 3)
//   exit      code: the program's exit code as a signed number (always last)
//
// This is a test tool: it may use any Win32 call, and it works in UTF-16
// internally so that texts reach the report unchanged.

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- output

HANDLE gOut = INVALID_HANDLE_VALUE;
DWORD gStart = 0;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &out[0], n, NULL, NULL);
  return out;
}

std::string JsonString(const std::wstring& text) {
  std::string in = Utf8(text);
  std::string out = "\"";
  for (unsigned char c : in) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += (char)c;
        }
    }
  }
  return out + "\"";
}

// One JSON object on one line, written as a whole. The write reaches the file
// at once (readers see it while the run goes on); no flush to the disk: on a
// busy disk that takes hundreds of milliseconds, and the watch, which polls
// in this same thread, would miss a short-lived process meanwhile.
class Event {
 public:
  explicit Event(const char* name) {
    line_ = "{\"event\":\"";
    line_ += name;
    line_ += "\"";
    Num("t", (long long)(GetTickCount() - gStart));
  }
  Event& Str(const char* key, const std::wstring& value) { return Raw(key, JsonString(value)); }
  Event& Num(const char* key, long long value) { return Raw(key, std::to_string(value)); }
  Event& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  Event& Null(const char* key) { return Raw(key, "null"); }
  Event& Raw(const char* key, const std::string& json) {
    line_ += ",\"";
    line_ += key;
    line_ += "\":";
    line_ += json;
    return *this;
  }
  void Emit() {
    line_ += "}\n";
    DWORD written = 0;
    WriteFile(gOut, line_.data(), (DWORD)line_.size(), &written, NULL);
  }

 private:
  std::string line_;
};

std::string JsonStrings(const std::vector<std::wstring>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += JsonString(items[i]);
  }
  return out + "]";
}

// ---------------------------------------------------------------- options

struct PixelProbe {
  std::wstring windowClass;
  std::vector<POINT> points;
  std::vector<long> last;  // last reported colours; empty before the first report
  HWND lastWindow = NULL;
};

struct Capture {
  std::wstring windowClass;
  std::wstring path;
  std::vector<DWORD> last;
};

struct HeldFile {
  std::wstring path;
  HANDLE handle;
};

struct Options {
  std::vector<std::wstring> setVars;   // NAME=VALUE
  std::vector<std::wstring> unsetVars; // NAME
  std::wstring cwd;
  DWORD timeoutMs = 60000;
  DWORD pollMs = 15;
  std::vector<std::wstring> holds;
  std::wstring releaseOn;
  DWORD releaseAfterMs = 0;  // 0: no time limit on holding
  bool press = true;
  DWORD pressDelayMs = 0;
  bool waitDescendants = false;
  int showCommand = SW_SHOWNORMAL;
  std::vector<PixelProbe> probes;
  std::vector<Capture> captures;
  std::wstring closeClass, closeOn;  // --close-on
  std::wstring outPath;
  bool rawArgsGiven = false;
  std::wstring rawArgs;
  std::wstring program;
  std::vector<std::wstring> args;
};

void Usage(const wchar_t* why) {
  fwprintf(stderr, L"testhelper: %ls\n", why);
  fwprintf(stderr,
           L"usage: testhelper.exe [--env NAME=VALUE] [--unset NAME] [--cwd DIR] [--timeout MS]\n"
           L"         [--hold PATH] [--release-on PATH] [--release-after MS] [--no-press]\n"
           L"         [--pixels CLASS:X,Y;X,Y...] [--capture CLASS:FILE] [--close-on CLASS:PATH]\n"
           L"         [--press-delay MS] [--out FILE] [--show N] [--poll MS] [--wait-descendants]\n"
           L"         [--raw-args TEXT] [--] PROGRAM [ARGS...]\n"
           L"   or: testhelper.exe --keep-desktop\n");
}

bool ParseNumber(const std::wstring& text, long* out) {
  if (text.empty()) return false;
  wchar_t* end = NULL;
  long value = wcstol(text.c_str(), &end, 10);
  if (*end) return false;
  *out = value;
  return true;
}

// CLASS:X,Y;X,Y;... (the class name is everything before the last colon).
// CLASS:VALUE, both parts non-empty, split at the first colon.
bool SplitClassValue(const std::wstring& text, std::wstring* cls, std::wstring* value) {
  size_t colon = text.find(L':');
  if (colon == std::wstring::npos || colon == 0 || colon + 1 == text.size()) return false;
  *cls = text.substr(0, colon);
  *value = text.substr(colon + 1);
  return true;
}

bool ParsePixels(const std::wstring& text, PixelProbe* probe) {
  size_t colon = text.rfind(L':');
  if (colon == std::wstring::npos || colon == 0) return false;
  probe->windowClass = text.substr(0, colon);
  std::wstring rest = text.substr(colon + 1);
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t semi = rest.find(L';', pos);
    std::wstring item = rest.substr(pos, semi == std::wstring::npos ? std::wstring::npos : semi - pos);
    if (!item.empty()) {
      size_t comma = item.find(L',');
      long x, y;
      if (comma == std::wstring::npos || !ParseNumber(item.substr(0, comma), &x) ||
          !ParseNumber(item.substr(comma + 1), &y))
        return false;
      probe->points.push_back(POINT{x, y});
    }
    if (semi == std::wstring::npos) break;
    pos = semi + 1;
  }
  return !probe->points.empty();
}

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a.size() < 2 || a.compare(0, 2, L"--") != 0) break;
    if (a == L"--") {
      ++i;
      break;
    }
    bool needsValue = a != L"--no-press" && a != L"--wait-descendants";
    if (needsValue && i + 1 >= argc) {
      Usage((L"missing value after " + a).c_str());
      return false;
    }
    std::wstring v = needsValue ? argv[++i] : L"";
    long n = 0;
    if (a == L"--env") {
      // A name may begin with '=': the current directory of a drive (=C:).
      if (v.find(L'=', 1) == std::wstring::npos) {
        Usage(L"--env takes NAME=VALUE");
        return false;
      }
      o->setVars.push_back(v);
    } else if (a == L"--unset") {
      o->unsetVars.push_back(v);
    } else if (a == L"--cwd") {
      o->cwd = v;
    } else if (a == L"--timeout") {
      if (!ParseNumber(v, &n) || n <= 0) {
        Usage(L"--timeout takes a positive number of milliseconds");
        return false;
      }
      o->timeoutMs = (DWORD)n;
    } else if (a == L"--poll") {
      if (!ParseNumber(v, &n) || n <= 0 || n > 1000) {
        Usage(L"--poll takes 1 to 1000 milliseconds");
        return false;
      }
      o->pollMs = (DWORD)n;
    } else if (a == L"--press-delay") {
      if (!ParseNumber(v, &n) || n < 0) {
        Usage(L"--press-delay takes a number of milliseconds");
        return false;
      }
      o->pressDelayMs = (DWORD)n;
    } else if (a == L"--show") {
      if (!ParseNumber(v, &n) || n < 0 || n > 11) {
        Usage(L"--show takes a show command 0 to 11");
        return false;
      }
      o->showCommand = (int)n;
    } else if (a == L"--hold") {
      o->holds.push_back(v);
    } else if (a == L"--release-after") {
      if (!ParseNumber(v, &n) || n <= 0) {
        Usage(L"--release-after takes a positive number of milliseconds");
        return false;
      }
      o->releaseAfterMs = (DWORD)n;
    } else if (a == L"--release-on") {
      o->releaseOn = v;
    } else if (a == L"--pixels") {
      PixelProbe probe;
      if (!ParsePixels(v, &probe)) {
        Usage(L"--pixels takes CLASS:X,Y;X,Y;...");
        return false;
      }
      o->probes.push_back(probe);
    } else if (a == L"--capture") {
      Capture c;
      if (!SplitClassValue(v, &c.windowClass, &c.path)) {
        Usage(L"--capture takes CLASS:FILE");
        return false;
      }
      o->captures.push_back(c);
    } else if (a == L"--close-on") {
      if (!SplitClassValue(v, &o->closeClass, &o->closeOn)) {
        Usage(L"--close-on takes CLASS:PATH");
        return false;
      }
    } else if (a == L"--out") {
      o->outPath = v;
    } else if (a == L"--raw-args") {
      o->rawArgsGiven = true;
      o->rawArgs = v;
    } else if (a == L"--no-press") {
      o->press = false;
    } else if (a == L"--wait-descendants") {
      o->waitDescendants = true;
    } else {
      Usage((L"unknown option " + a).c_str());
      return false;
    }
  }
  if (i >= argc) {
    Usage(L"no program given");
    return false;
  }
  o->program = argv[i++];
  for (; i < argc; ++i) o->args.push_back(argv[i]);
  if (o->rawArgsGiven && !o->args.empty()) {
    Usage(L"--raw-args and ARGS exclude each other");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- launch

// Quotes one argument so that the runtime's command-line parser gives it back
// unchanged.
std::wstring QuoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      backslashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

bool SameName(const std::wstring& entry, const std::wstring& name) {
  size_t eq = entry.find(L'=', 1);  // entries such as "=C:=C:\" start with '='
  std::wstring entryName = entry.substr(0, eq);
  return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, entryName.c_str(), -1, name.c_str(), -1) ==
         CSTR_EQUAL;
}

// The helper's own environment with the options applied, as a sorted block.
std::vector<wchar_t> BuildEnvironment(const Options& o) {
  std::vector<std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) vars.push_back(p);
    FreeEnvironmentStringsW(block);
  }
  auto drop = [&vars](const std::wstring& name) {
    vars.erase(std::remove_if(vars.begin(), vars.end(),
                              [&name](const std::wstring& e) { return SameName(e, name); }),
               vars.end());
  };
  for (const auto& name : o.unsetVars) drop(name);
  for (const auto& assignment : o.setVars) {
    drop(assignment.substr(0, assignment.find(L'=', 1)));
    vars.push_back(assignment);
  }
  std::stable_sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
  });
  std::vector<wchar_t> out;
  for (const auto& v : vars) {
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(0);
  }
  if (vars.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

// ---------------------------------------------------------------- processes

// The command line of another process, read from its process parameters
// (32-bit layout); empty when it cannot be read.
std::wstring CommandLineOf(HANDLE h) {
  typedef LONG(WINAPI * QueryFn)(HANDLE, int, PVOID, ULONG, PULONG);
  static QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
  std::wstring out;
  if (!h) return out;
  struct {
    PVOID reserved1;
    PVOID peb;
    PVOID reserved2[2];
    ULONG_PTR uniqueId;
    PVOID reserved3;
  } basic = {};
  ULONG got = 0;
  BYTE* peb = NULL;
  BYTE* params = NULL;
  struct {
    USHORT length, maximum;
    PWSTR buffer;
  } text = {};
  SIZE_T read = 0;
  if (query && query(h, 0, &basic, sizeof basic, &got) == 0 && (peb = (BYTE*)basic.peb) &&
      ReadProcessMemory(h, peb + 0x10, &params, sizeof params, &read) && params &&
      ReadProcessMemory(h, params + 0x40, &text, sizeof text, &read) && text.buffer && text.length) {
    std::vector<wchar_t> buf(text.length / 2 + 1);
    if (ReadProcessMemory(h, text.buffer, buf.data(), text.length, &read)) out.assign(buf.data(), text.length / 2);
  }
  // A process still being set up can show a text of zeros: not readable yet.
  out.resize(std::wcslen(out.c_str()));
  return out;
}

// The process that started the given one; 0 when unknown.
DWORD ParentOf(HANDLE h) {
  typedef LONG(WINAPI * QueryFn)(HANDLE, int, PVOID, ULONG, PULONG);
  static QueryFn query = (QueryFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess");
  struct {
    PVOID reserved1, peb, reserved2[2];
    ULONG_PTR uniqueId, parentId;
  } basic = {};
  ULONG got = 0;
  return h && query && query(h, 0, &basic, sizeof basic, &got) == 0 ? (DWORD)basic.parentId : 0;
}

// The file name of a process's program, known to the system from its start
// on and still after its end; empty when unknown.
std::wstring ImageNameOf(HANDLE h) {
  typedef BOOL(WINAPI * QueryFn)(HANDLE, DWORD, LPWSTR, PDWORD);
  static QueryFn query =
      (QueryFn)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  if (!h || !query || !query(h, 0, path, &size)) return L"";
  std::wstring full(path, size);
  size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

struct ProcessSet {
  std::set<DWORD> ids;                 // the program and every process it started, ever seen
  std::map<DWORD, std::wstring> names; // their executable names
  std::set<DWORD> alive;               // of those, the ones running at the last refresh
  std::map<DWORD, DWORD> parents;
  std::map<DWORD, DWORD> pending;      // found but not reported yet: when found
  // A handle to each process found, opened as soon as it is found: it keeps
  // the process (and its pid) from vanishing before it is reported, also
  // when it ends before the next refresh.
  std::map<DWORD, HANDLE> handles;

  // A process started by the program or one of its own, found in a snapshot.
  void Adopt(DWORD pid) {
    if (ids.count(pid)) return;
    ids.insert(pid);
    pending[pid] = GetTickCount();
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
    handles[pid] = h;
    parents[pid] = ParentOf(h);
  }

  // Finds the processes started since the last refresh and reports each
  // with its command line.
  void Refresh() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W pe;
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) all.push_back(pe);
    CloseHandle(snap);
    bool grew = true;
    while (grew) {
      grew = false;
      for (const auto& p : all) {
        if (!ids.count(p.th32ProcessID) && ids.count(p.th32ParentProcessID)) {
          Adopt(p.th32ProcessID);
          grew = true;
        }
      }
    }
    alive.clear();
    for (const auto& p : all) {
      if (ids.count(p.th32ProcessID)) {
        alive.insert(p.th32ProcessID);
        if (p.szExeFile[0]) names[p.th32ProcessID] = p.szExeFile;
        parents[p.th32ProcessID] = p.th32ParentProcessID;
      }
    }
    ReportPending(false);
  }

  // A process that is still starting has no command line yet: its report
  // waits until the command line can be read, the process has ended, or
  // five seconds have passed (a loaded machine starts processes slowly).
  void ReportPending(bool now) {
    for (auto it = pending.begin(); it != pending.end();) {
      DWORD pid = it->first;
      HANDLE h = handles[pid];
      std::wstring command = CommandLineOf(h);
      bool ended = !h || WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
      if (command.empty() && !now && !ended && GetTickCount() - it->second < 5000) {
        ++it;
        continue;
      }
      std::wstring exe = names.count(pid) ? names[pid] : L"";
      if (exe.empty()) exe = ImageNameOf(h);
      if (exe.empty() && !command.empty()) {
        std::wstring first = command.substr(0, command[0] == L'"' ? command.find(L'"', 1) : command.find(L' '));
        size_t slash = first.find_last_of(L"\\/\"");
        exe = slash == std::wstring::npos ? first : first.substr(slash + 1);
      }
      Event("process").Num("pid", pid).Num("parent", parents[pid]).Str("exe", exe).Str("command", command).Emit();
      if (h) CloseHandle(h);
      handles.erase(pid);
      it = pending.erase(it);
    }
  }
};

// ---------------------------------------------------------------- files

// Every existing file or directory matching PATTERN, where any component
// may hold the wildcards * and ?.
void ExpandPattern(const std::wstring& pattern, std::vector<std::wstring>* out, bool filesOnly) {
  size_t wild = pattern.find_first_of(L"*?");
  if (wild == std::wstring::npos) {
    DWORD attr = GetFileAttributesW(pattern.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (!filesOnly || !(attr & FILE_ATTRIBUTE_DIRECTORY)))
      out->push_back(pattern);
    return;
  }
  size_t start = pattern.find_last_of(L"\\/", wild);
  size_t end = pattern.find_first_of(L"\\/", wild);
  std::wstring dir = start == std::wstring::npos ? L"" : pattern.substr(0, start + 1);
  std::wstring component =
      pattern.substr(start == std::wstring::npos ? 0 : start + 1,
                     end == std::wstring::npos ? std::wstring::npos : end - (start == std::wstring::npos ? 0 : start + 1));
  std::wstring tail = end == std::wstring::npos ? L"" : pattern.substr(end);
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((dir + component).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..")) names.push_back(fd.cFileName);
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) ExpandPattern(dir + name + tail, out, filesOnly);
}

// ---------------------------------------------------------------- windows

struct WindowInfo {
  DWORD pid = 0;
  std::wstring cls, caption, ownerClass;
  RECT rect = {0, 0, 0, 0};
  int clientW = 0, clientH = 0;
  DWORD style = 0, exstyle = 0;
  bool visible = false;
  bool hasOwner = false, ownerVisible = false;

  bool operator==(const WindowInfo& b) const {
    return pid == b.pid && cls == b.cls && caption == b.caption && ownerClass == b.ownerClass &&
           EqualRect(&rect, &b.rect) && clientW == b.clientW && clientH == b.clientH && style == b.style &&
           exstyle == b.exstyle && visible == b.visible && hasOwner == b.hasOwner &&
           ownerVisible == b.ownerVisible;
  }
};

std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[256];
  int n = GetClassNameW(hwnd, buf, 256);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::vector<wchar_t> buf(n + 2);
  int got = GetWindowTextW(hwnd, buf.data(), n + 1);
  return std::wstring(buf.data(), got > 0 ? got : 0);
}

WindowInfo DescribeOnce(HWND hwnd, DWORD pid) {
  WindowInfo w;
  w.pid = pid;
  w.cls = ClassOf(hwnd);
  w.caption = TextOf(hwnd);
  GetWindowRect(hwnd, &w.rect);
  RECT client;
  if (GetClientRect(hwnd, &client)) {
    w.clientW = client.right - client.left;
    w.clientH = client.bottom - client.top;
  }
  w.style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
  w.exstyle = (DWORD)GetWindowLongW(hwnd, GWL_EXSTYLE);
  w.visible = IsWindowVisible(hwnd) != 0;
  if (HWND owner = GetWindow(hwnd, GW_OWNER)) {
    w.hasOwner = true;
    w.ownerClass = ClassOf(owner);
    w.ownerVisible = IsWindowVisible(owner) != 0;
  }
  return w;
}

// The window's state as one whole: its fields are read one call at a time,
// so a window that its program is showing or moving just then is read again
// until two readings agree.
WindowInfo Describe(HWND hwnd, DWORD pid) {
  WindowInfo w = DescribeOnce(hwnd, pid);
  for (int i = 0; i < 5; ++i) {
    WindowInfo again = DescribeOnce(hwnd, pid);
    if (again == w) break;
    w = again;
  }
  return w;
}

std::string JsonRect(const RECT& r) {
  return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "]";
}

// ---------------------------------------------------------------- message boxes

struct StandardIcon {
  const wchar_t* name;
  LPCWSTR id;
  HICON handle;
};

StandardIcon gIcons[] = {
    {L"error", (LPCWSTR)IDI_HAND, NULL},
    {L"information", (LPCWSTR)IDI_ASTERISK, NULL},
    {L"warning", (LPCWSTR)IDI_EXCLAMATION, NULL},
    {L"question", (LPCWSTR)IDI_QUESTION, NULL},
};

// A 32-bit top-down bitmap of w x h pixels whose bits this process can read.
HBITMAP CreateTopDownDib(HDC dc, int w, int h, void** bits) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, NULL, 0);
}

// Screen pixels of a rectangle as 0x00RRGGBB values, row by row.
bool CaptureScreen(int x, int y, int w, int h, std::vector<DWORD>* out) {
  HDC screen = GetDC(NULL);
  if (!screen) return false;
  HDC mem = CreateCompatibleDC(screen);
  void* bits = NULL;
  HBITMAP dib = CreateTopDownDib(screen, w, h, &bits);
  bool ok = false;
  if (mem && dib) {
    HGDIOBJ old = SelectObject(mem, dib);
    ok = BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY) != 0;
    GdiFlush();
    if (ok) {
      const DWORD* p = (const DWORD*)bits;
      out->assign(p, p + (size_t)w * h);
      for (auto& v : *out) v &= 0xFFFFFF;
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(NULL, screen);
  return ok;
}

// Saves 0x00RRGGBB pixels, row by row from the top, as a 32-bit BMP file.
bool SaveBmp(const std::wstring& path, int w, int h, const std::vector<DWORD>& pixels) {
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  DWORD bytes = (DWORD)pixels.size() * 4;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + bytes;
  ih.biSize = sizeof ih;
  ih.biWidth = w;
  ih.biHeight = -h;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  ih.biCompression = BI_RGB;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(f, &fh, sizeof fh, &written, NULL) && WriteFile(f, &ih, sizeof ih, &written, NULL) &&
            WriteFile(f, pixels.data(), bytes, &written, NULL);
  CloseHandle(f);
  return ok;
}

// An icon drawn by this process at the given size over a plain background.
bool RenderIcon(HICON icon, int w, int h, int size, COLORREF background, std::vector<DWORD>* out) {
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = NULL;
  HBITMAP dib = CreateTopDownDib(screen, w, h, &bits);
  bool ok = false;
  if (mem && dib) {
    HGDIOBJ old = SelectObject(mem, dib);
    RECT all = {0, 0, w, h};
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(mem, &all, brush);
    DeleteObject(brush);
    ok = DrawIconEx(mem, 0, 0, icon, size, size, 0, NULL, DI_NORMAL) != 0;
    GdiFlush();
    if (ok) {
      const DWORD* p = (const DWORD*)bits;
      out->assign(p, p + (size_t)w * h);
      for (auto& v : *out) v &= 0xFFFFFF;
    }
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  if (mem) DeleteDC(mem);
  ReleaseDC(NULL, screen);
  return ok;
}

// Share of the icon's opaque pixels (those that come out the same over black
// and over white) that the screen shows in the icon's colour; -1 if the icon
// cannot be drawn.
double IconMatch(HICON icon, int size, int w, int h, const std::vector<DWORD>& screen) {
  std::vector<DWORD> overBlack, overWhite;
  if (!RenderIcon(icon, w, h, size, RGB(0, 0, 0), &overBlack) ||
      !RenderIcon(icon, w, h, size, RGB(255, 255, 255), &overWhite))
    return -1;
  size_t opaque = 0, same = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    if (overBlack[i] != overWhite[i]) continue;
    ++opaque;
    if (overBlack[i] == screen[i]) ++same;
  }
  return opaque ? (double)same / opaque : -1;
}

struct BoxReading {
  bool complete = false;  // everything read, the icon included
  std::wstring caption, text, icon;
  const wchar_t* iconBy = L"none";  // how the icon was told: "handle", "pixels" or "none"
  std::vector<std::wstring> buttons;
  std::vector<HWND> buttonWindows;
};

struct ChildList {
  std::vector<HWND> items;
};

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
  ((ChildList*)param)->items.push_back(hwnd);
  return TRUE;
}

// Reads a message box dialog. The icon is named by comparing the handle that
// the icon control holds with the standard icons (this works where icon
// handles are shared between processes) and otherwise by comparing the
// pixels on screen with the standard icons as this process draws them.
BoxReading ReadBox(HWND box, bool giveUp) {
  BoxReading r;
  r.caption = TextOf(box);
  ChildList children;
  EnumChildWindows(box, CollectChild, (LPARAM)&children);
  HWND iconControl = NULL;
  std::vector<HWND> statics;
  std::vector<std::pair<RECT, HWND>> buttons;
  for (HWND c : children.items) {
    if (GetParent(c) != box) continue;
    std::wstring cls = ClassOf(c);
    DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    bool visible = IsWindowVisible(c) != 0;
    if (!lstrcmpiW(cls.c_str(), L"Static")) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        if (visible) iconControl = c;
      } else {
        statics.push_back(c);
      }
    } else if (!lstrcmpiW(cls.c_str(), L"Button") && visible) {
      RECT rc;
      GetWindowRect(c, &rc);
      buttons.push_back({rc, c});
    }
  }
  // The text control: the static with the id Windows gives it, or the one
  // Wine gives it, or else the first static that is not an icon.
  HWND textControl = NULL;
  for (HWND s : statics) {
    int id = GetDlgCtrlID(s);
    if (id == 0xFFFF || id == 100) {
      textControl = s;
      break;
    }
  }
  if (!textControl && !statics.empty()) textControl = statics[0];
  if (textControl) r.text = TextOf(textControl);
  std::stable_sort(buttons.begin(), buttons.end(), [](const std::pair<RECT, HWND>& a, const std::pair<RECT, HWND>& b) {
    if (a.first.top != b.first.top) return a.first.top < b.first.top;
    return a.first.left < b.first.left;
  });
  for (const auto& b : buttons) {
    r.buttons.push_back(TextOf(b.second));
    r.buttonWindows.push_back(b.second);
  }

  DWORD_PTR handle = 0;
  if (iconControl) {
    if (!SendMessageTimeoutW(iconControl, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 500, &handle) || !handle)
      SendMessageTimeoutW(iconControl, STM_GETIMAGE, IMAGE_ICON, 0, SMTO_ABORTIFHUNG, 500, &handle);
  }
  if (!iconControl || !handle) {
    r.icon = L"none";
    r.complete = true;
    return r;
  }
  for (const auto& icon : gIcons) {
    if (icon.handle && (HICON)handle == icon.handle) {
      r.icon = icon.name;
      r.iconBy = L"handle";
      r.complete = true;
      return r;
    }
  }
  // Other programs' boxes on the shared display may cover this one: bring it
  // to the top, so that a later reading sees it once it has repainted.
  SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT rc;
  GetClientRect(iconControl, &rc);
  POINT origin = {0, 0};
  ClientToScreen(iconControl, &origin);
  int w = std::min<int>(rc.right, 128), h = std::min<int>(rc.bottom, 128);
  std::vector<DWORD> screen;
  double best = 0, second = 0;
  const wchar_t* bestName = NULL;
  if (w > 0 && h > 0 && CaptureScreen(origin.x, origin.y, w, h, &screen)) {
    int sizes[] = {GetSystemMetrics(SM_CXICON), std::min(w, h)};
    for (const auto& icon : gIcons) {
      if (!icon.handle) continue;
      double score = 0;
      for (int size : sizes) score = std::max(score, IconMatch(icon.handle, size, w, h, screen));
      if (score > best) {
        second = best;
        best = score;
        bestName = icon.name;
      } else if (score > second) {
        second = score;
      }
    }
  }
  if (bestName && best >= 0.9 && best - second >= 0.2) {
    r.icon = bestName;
    r.iconBy = L"pixels";
    r.complete = true;
  } else if (giveUp) {
    r.icon = L"unknown";
    r.complete = true;
  }
  return r;
}

// ---------------------------------------------------------------- the watch

struct Tracked {
  WindowInfo info;
  DWORD firstVisible = 0;  // tick when first seen visible, 0 while never
  bool boxReported = false;
  HWND pressButton = NULL;  // the button still to be pressed, at pressAt
  DWORD pressAt = 0;
};

struct Watch {
  Options* o;
  ProcessSet procs;
  std::map<HWND, Tracked> windows;
  std::vector<HeldFile> held;
  bool closed = false;  // --close-on has posted its WM_CLOSE
  std::set<std::wstring> everHeld;
  bool released = false;
  DWORD firstHeldAt = 0;

  struct Found {
    std::vector<std::pair<HWND, DWORD>> items;
    const std::set<DWORD>* ids;
  };

  static BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
    Found* f = (Found*)param;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (f->ids->count(pid)) f->items.push_back({hwnd, pid});
    return TRUE;
  }

  void PollFiles() {
    if (!released) {
      std::vector<std::wstring> matches;
      for (const auto& pattern : o->holds) ExpandPattern(pattern, &matches, true);
      for (const auto& path : matches) {
        if (everHeld.count(path)) continue;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h == INVALID_HANDLE_VALUE) continue;  // tried again at the next poll
        if (held.empty() && everHeld.empty()) firstHeldAt = GetTickCount();
        held.push_back({path, h});
        everHeld.insert(path);
        Event("held").Str("path", path).Emit();
      }
    }
    if (!released && !o->releaseOn.empty()) {
      std::vector<std::wstring> matches;
      ExpandPattern(o->releaseOn, &matches, false);
      if (!matches.empty()) ReleaseAll(matches[0]);
    }
    if (!released && o->releaseAfterMs && !everHeld.empty() && GetTickCount() - firstHeldAt >= o->releaseAfterMs)
      ReleaseAll(L"");
  }

  void ReleaseAll(const std::wstring& trigger) {
    std::vector<std::wstring> paths;
    for (auto& f : held) {
      CloseHandle(f.handle);
      paths.push_back(f.path);
    }
    held.clear();
    released = true;
    Event e("released");
    if (!trigger.empty())
      e.Str("trigger", trigger);
    else
      e.Null("trigger");
    e.Raw("paths", JsonStrings(paths)).Emit();
  }

  void EmitWindow(HWND hwnd, const WindowInfo& w) {
    Event e("window");
    e.Num("hwnd", (long long)(ULONG_PTR)hwnd).Num("pid", w.pid);
    auto name = procs.names.find(w.pid);
    if (name != procs.names.end()) e.Str("process", name->second);
    e.Str("class", w.cls).Str("caption", w.caption).Raw("rect", JsonRect(w.rect));
    e.Raw("client", "[" + std::to_string(w.clientW) + "," + std::to_string(w.clientH) + "]");
    e.Num("style", w.style).Num("exstyle", w.exstyle).Bool("visible", w.visible);
    if (w.hasOwner)
      e.Str("owner_class", w.ownerClass).Bool("owner_visible", w.ownerVisible);
    else
      e.Null("owner_class").Null("owner_visible");
    e.Emit();
  }

  void PollBox(HWND hwnd, Tracked& t, DWORD now) {
    if (t.boxReported || !t.info.visible) return;
    bool giveUp = now - t.firstVisible > 5000;
    BoxReading r = ReadBox(hwnd, giveUp);
    if (!r.complete) return;
    t.boxReported = true;
    Event e("msgbox");
    e.Num("hwnd", (long long)(ULONG_PTR)hwnd).Num("pid", t.info.pid);
    e.Str("caption", r.caption).Str("text", r.text).Str("icon", r.icon).Str("icon_by", r.iconBy);
    if (t.info.hasOwner)
      e.Str("owner_class", t.info.ownerClass).Bool("owner_visible", t.info.ownerVisible);
    else
      e.Null("owner_class").Null("owner_visible");
    e.Raw("buttons", JsonStrings(r.buttons));
    bool press = o->press && !r.buttonWindows.empty();
    if (press)
      e.Str("pressed", r.buttons[0]);
    else
      e.Null("pressed");
    e.Emit();
    if (press) {
      t.pressButton = r.buttonWindows[0];
      t.pressAt = GetTickCount() + o->pressDelayMs;
    }
  }

  void PressWhenDue(HWND hwnd, Tracked& t) {
    if (!t.pressButton || (LONG)(GetTickCount() - t.pressAt) < 0) return;
    HWND button = t.pressButton;
    t.pressButton = NULL;
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), (LPARAM)button);
  }

  // The program's first visible window of that class, or NULL.
  HWND VisibleWindowOf(const std::wstring& cls) {
    for (auto& entry : windows)
      if (entry.second.info.visible && entry.second.info.cls == cls) return entry.first;
    return NULL;
  }

  void PollPixels() {
    for (auto& probe : o->probes) {
      HWND target = VisibleWindowOf(probe.windowClass);
      if (!target) {
        probe.lastWindow = NULL;
        continue;
      }
      // All points come from one copy of the screen, so that a sample never
      // mixes pixels from before and after a paint.
      std::vector<POINT> on;
      RECT box = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
      for (POINT p : probe.points) {
        POINT s = p;
        ClientToScreen(target, &s);
        on.push_back(s);
        box.left = std::min(box.left, s.x);
        box.top = std::min(box.top, s.y);
        box.right = std::max(box.right, s.x + 1);
        box.bottom = std::max(box.bottom, s.y + 1);
      }
      RECT screenRect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
      RECT area;
      std::vector<DWORD> shot;
      RECT before;
      GetWindowRect(target, &before);
      bool shotOk = IntersectRect(&area, &box, &screenRect) &&
                    CaptureScreen(area.left, area.top, area.right - area.left, area.bottom - area.top, &shot);
      if (shotOk && !StillShown(target, before)) continue;  // the copy may show what lay beneath
      std::vector<long> values;
      for (POINT s : on) {
        if (!shotOk || !PtInRect(&area, s)) {
          values.push_back(-1);
          continue;
        }
        DWORD rgb = shot[(size_t)(s.y - area.top) * (area.right - area.left) + (s.x - area.left)];
        values.push_back((long)RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
      }
      if (target == probe.lastWindow && values == probe.last) continue;
      probe.lastWindow = target;
      probe.last = values;
      std::string points = "[", colors = "[";
      for (size_t i = 0; i < values.size(); ++i) {
        if (i) {
          points += ",";
          colors += ",";
        }
        points += "[" + std::to_string(probe.points[i].x) + "," + std::to_string(probe.points[i].y) + "]";
        if (values[i] < 0) {
          colors += "null";
        } else {
          char buf[16];
          snprintf(buf, sizeof buf, "\"%02X%02X%02X\"", GetRValue(values[i]), GetGValue(values[i]),
                   GetBValue(values[i]));
          colors += buf;
        }
      }
      Event("pixels")
          .Num("hwnd", (long long)(ULONG_PTR)target)
          .Str("class", probe.windowClass)
          .Raw("points", points + "]")
          .Raw("colors", colors + "]")
          .Emit();
    }
  }

  // A copy of the screen shows the window only if the window was still
  // visible, at the same place, once the copy was taken: a window that is
  // hidden or destroyed meanwhile leaves the desktop's black behind.
  static bool StillShown(HWND hwnd, const RECT& rect) {
    RECT now;
    return IsWindowVisible(hwnd) && GetWindowRect(hwnd, &now) && EqualRect(&now, &rect);
  }

  void PollCaptures() {
    for (auto& c : o->captures) {
      HWND target = VisibleWindowOf(c.windowClass);
      if (!target) continue;
      const WindowInfo& w = windows[target].info;
      int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
      std::vector<DWORD> pixels;
      if (width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
          !CaptureScreen(w.rect.left, w.rect.top, width, height, &pixels) || !StillShown(target, w.rect))
        continue;
      if (pixels == c.last) continue;
      c.last = pixels;
      if (SaveBmp(c.path, width, height, pixels))
        Event("captured")
            .Num("hwnd", (long long)(ULONG_PTR)target)
            .Str("class", c.windowClass)
            .Str("path", c.path)
            .Raw("rect", JsonRect(w.rect))
            .Emit();
    }
  }

  void Poll() {
    DWORD now = GetTickCount();
    PollFiles();
    procs.Refresh();
    Found found;
    found.ids = &procs.ids;
    EnumWindows(Collect, (LPARAM)&found);
    std::set<HWND> present;
    // Boxes are read and pressed only once every window of this poll has been
    // looked at: a press lets the program go on, and it may close its other
    // windows before they are seen at all.
    std::vector<HWND> boxes;
    for (const auto& item : found.items) {
      HWND hwnd = item.first;
      WindowInfo info = Describe(hwnd, item.second);
      if (!IsWindow(hwnd)) continue;
      // Input method windows belong to every thread with windows; nobody sees them.
      if (info.cls == L"IME" || info.cls == L"MSCTFIME UI") continue;
      present.insert(hwnd);
      auto it = windows.find(hwnd);
      if (it == windows.end() || !(it->second.info == info)) {
        Tracked& t = windows[hwnd];
        t.info = info;
        EmitWindow(hwnd, info);
      }
      Tracked& t = windows[hwnd];
      if (info.visible && !t.firstVisible) t.firstVisible = now ? now : 1;
      if (info.cls == L"#32770") boxes.push_back(hwnd);
    }
    for (HWND hwnd : boxes) {
      Tracked& t = windows[hwnd];
      PollBox(hwnd, t, now);
      PressWhenDue(hwnd, t);
    }
    for (auto it = windows.begin(); it != windows.end();) {
      if (present.count(it->first)) {
        ++it;
        continue;
      }
      Event("destroyed").Num("hwnd", (long long)(ULONG_PTR)it->first).Str("class", it->second.info.cls).Emit();
      it = windows.erase(it);
    }
    PollPixels();
    PollCaptures();
    PollClose();
  }

  void PollClose() {
    if (closed || o->closeOn.empty()) return;
    HWND target = VisibleWindowOf(o->closeClass);
    if (!target) return;
    std::vector<std::wstring> matches;
    ExpandPattern(o->closeOn, &matches, false);
    if (matches.empty()) return;
    closed = true;
    PostMessageW(target, WM_CLOSE, 0, 0);
    Event("closing").Num("hwnd", (long long)(ULONG_PTR)target).Str("class", o->closeClass).Str("trigger", matches[0])
        .Emit();
  }

  bool DescendantsAlive(DWORD programId) {
    for (DWORD id : procs.alive)
      if (id != programId) return true;
    return false;
  }

  void KillAll(DWORD programId) {
    for (DWORD id : procs.alive) {
      if (id == programId) continue;
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
        TerminateProcess(h, 1);
        CloseHandle(h);
      }
    }
  }
};

}  // namespace

int main() {
  gStart = GetTickCount();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc == 2 && !wcscmp(argv[1], L"--keep-desktop")) {
    GetSystemMetrics(SM_CXSCREEN);
    GetDesktopWindow();
    for (;;) Sleep(INFINITE);
  }
  Options o;
  if (!argv || !ParseOptions(argc, argv, &o)) return 2;

  if (!o.outPath.empty()) {
    gOut = CreateFileW(o.outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (gOut == INVALID_HANDLE_VALUE) {
      fwprintf(stderr, L"testhelper: cannot create %ls\n", o.outPath.c_str());
      return 2;
    }
  } else {
    gOut = GetStdHandle(STD_OUTPUT_HANDLE);
  }

  for (auto& icon : gIcons) icon.handle = LoadIconW(NULL, icon.id);

  Event("screen").Num("cx", GetSystemMetrics(SM_CXSCREEN)).Num("cy", GetSystemMetrics(SM_CYSCREEN)).Emit();

  std::wstring commandLine = QuoteArg(o.program);
  if (o.rawArgsGiven) {
    commandLine += L" " + o.rawArgs;
  } else {
    for (const auto& a : o.args) commandLine += L" " + QuoteArg(a);
  }
  std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
  cmd.push_back(0);
  std::vector<wchar_t> env = BuildEnvironment(o);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = (WORD)o.showCommand;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(NULL, cmd.data(), NULL, NULL, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      o.cwd.empty() ? NULL : o.cwd.c_str(), &si, &pi)) {
    DWORD error = GetLastError();
    Event("error").Str("message", L"cannot start the program").Num("code", error).Str("command", commandLine).Emit();
    return 2;
  }
  CloseHandle(pi.hThread);
  Event("started").Num("pid", pi.dwProcessId).Str("command", commandLine).Emit();

  Watch watch;
  watch.o = &o;
  watch.procs.ids.insert(pi.dwProcessId);

  bool timedOut = false, exited = false;
  for (;;) {
    watch.Poll();
    if (!exited && WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
      exited = true;
      watch.Poll();  // what the program left behind as it ended
    }
    if (exited && (!o.waitDescendants || !watch.DescendantsAlive(pi.dwProcessId))) break;
    if (GetTickCount() - gStart >= o.timeoutMs) {
      timedOut = true;
      Event("timeout").Num("ms", o.timeoutMs).Emit();
      if (!exited) TerminateProcess(pi.hProcess, 1);
      watch.KillAll(pi.dwProcessId);
      WaitForSingleObject(pi.hProcess, 5000);
      watch.Poll();
      break;
    }
    if (!exited)
      WaitForSingleObject(pi.hProcess, o.pollMs);
    else
      Sleep(o.pollMs);
  }

  watch.procs.ReportPending(true);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  Event("exit").Num("code", (long long)(LONG)code).Emit();
  return timedOut ? 3 : 0;
}
