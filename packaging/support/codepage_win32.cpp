// patchpack.exe's code page conversions: the system's own, with best-fit
// substitutes turned off where the system knows the flag.
#include <windows.h>

#include "support/codepage.h"

#ifndef WC_NO_BEST_FIT_CHARS
#define WC_NO_BEST_FIT_CHARS 0x400
#endif

bool KnownCodePage(unsigned cp) {
  return IsValidCodePage(cp) != 0;
}

unsigned HostNamesCodePage() { return GetACP(); }

bool WideFromCodePage(unsigned cp, const std::string& bytes, std::u16string* wide) {
  wide->clear();
  if (bytes.empty()) return true;
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring out(n, L'\0');
  if (MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), size, &out[0], n) != n) return false;
  wide->assign(out.begin(), out.end());
  return true;
}

bool WideToCodePage(unsigned cp, const std::u16string& wide, std::string* bytes) {
  bytes->clear();
  if (wide.empty()) return true;
  std::wstring in(wide.begin(), wide.end());
  int size = static_cast<int>(in.size());
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(cp, flags, in.data(), size, nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    // An older system without the flag: the caller's proof catches a best fit.
    flags = 0;
    n = WideCharToMultiByte(cp, flags, in.data(), size, nullptr, 0, nullptr, &usedDefault);
  }
  if (n <= 0 || usedDefault) return false;
  std::string out(n, '\0');
  if (WideCharToMultiByte(cp, flags, in.data(), size, &out[0], n, nullptr, &usedDefault) != n || usedDefault) return false;
  *bytes = out;
  return true;
}
