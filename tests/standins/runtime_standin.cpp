// Stand-in for the product's runtime library: two exports (C calling
// convention, undecorated names) that turn a file URL into a system path.
// A runtime string is a record whose UTF-16 text starts 8 bytes in.
//
// Built twice: kor1.dll on its own, and kor2.dll, which like the product's
// runtime needs the C++ library stlport_vc6.dll (the stlport stand-in).
#include <windows.h>

#include <cstdint>

struct RuntimeString {
  int32_t references;
  int32_t length;  // in UTF-16 units, without the terminating zero
  WCHAR text[1];
};

static RuntimeString* NewString(int32_t length) {
  RuntimeString* s = (RuntimeString*)HeapAlloc(GetProcessHeap(), 0,
                                               sizeof(RuntimeString) + length * sizeof(WCHAR));
  if (!s) return nullptr;
  s->references = 1;
  s->length = length;
  s->text[length] = 0;
  return s;
}

#ifdef KES_RUNTIME_NEEDS_STLPORT
extern "C" __declspec(dllimport) int stlportLoaded();
#endif

extern "C" __declspec(dllexport) void korNewStringFromAscii(void** handle, const char* ascii) {
#ifdef KES_RUNTIME_NEEDS_STLPORT
  if (!stlportLoaded()) {
    *handle = nullptr;
    return;
  }
#endif
  int32_t n = 0;
  while (ascii[n]) n++;
  RuntimeString* s = NewString(n);
  if (s)
    for (int32_t i = 0; i < n; i++) s->text[i] = (unsigned char)ascii[i];
  *handle = s;
}

static int HexValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static WCHAR Lower(WCHAR c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// file:///C:/dir/x -> C:\dir\x; file://host/share/x -> \\host\share\x.
// %-escapes give bytes, read as UTF-8. Leaves *path untouched on failure.
extern "C" __declspec(dllexport) int32_t korSystemPathFromFileUrl(void* url, void** path) {
  RuntimeString* in = (RuntimeString*)url;
  if (!in || in->length < 7) return 1;
  const WCHAR* u = in->text;
  const char scheme[] = "file://";
  for (int i = 0; i < 7; i++)
    if (Lower(u[i]) != scheme[i]) return 1;
  int32_t pos = 7;
  // Bytes first (%-escapes resolved), then UTF-8 to UTF-16.
  unsigned char* bytes = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, in->length + 3);
  if (!bytes) return 2;
  int32_t n = 0;
  if (u[pos] == '/') {
    pos++;  // file:///C:/... : a local path with a drive
  } else {
    bytes[n++] = '\\';  // file://host/... : a share
    bytes[n++] = '\\';
  }
  for (; pos < in->length; pos++) {
    WCHAR c = u[pos];
    if (c == '%') {
      int hi = pos + 2 < in->length ? HexValue(u[pos + 1]) : -1;
      int lo = hi >= 0 ? HexValue(u[pos + 2]) : -1;
      if (lo < 0) {
        HeapFree(GetProcessHeap(), 0, bytes);
        return 3;
      }
      bytes[n++] = (unsigned char)(hi * 16 + lo);
      pos += 2;
    } else if (c > 127) {
      HeapFree(GetProcessHeap(), 0, bytes);
      return 3;
    } else {
      bytes[n++] = c == '/' ? '\\' : (unsigned char)c;
    }
  }
  if (n > 3 && bytes[n - 1] == '\\') n--;  // no trailing separator, but keep C:\ whole
  if (n == 2 && bytes[1] == ':') bytes[n++] = '\\';
  int wide = n ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (char*)bytes, n, nullptr, 0) : 0;
  RuntimeString* out = wide > 0 ? NewString(wide) : nullptr;
  if (out) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (char*)bytes, n, out->text, wide);
  HeapFree(GetProcessHeap(), 0, bytes);
  if (!out) return 4;
  *path = out;
  return 0;
}
