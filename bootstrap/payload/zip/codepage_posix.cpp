#include "payload/zip/codepage_host.h"

#include <errno.h>
#include <iconv.h>

#include <vector>

namespace {

struct Table {
  unsigned cp;
  const char* iconvName;
};

// Windows' own tables by their glibc names (WINDOWS-N where glibc has both
// an IBM and a Windows form of the page).
const Table kTables[] = {
    {437, "CP437"},          {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},          {852, "CP852"},          {855, "CP855"},
    {857, "CP857"},          {858, "CP858"},          {860, "CP860"},
    {861, "CP861"},          {862, "CP862"},          {863, "CP863"},
    {864, "CP864"},          {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},          {874, "WINDOWS-874"},    {932, "CP932"},
    {936, "WINDOWS-936"},    {949, "CP949"},          {950, "CP950"},
    {1250, "WINDOWS-1250"},  {1251, "WINDOWS-1251"},  {1252, "WINDOWS-1252"},
    {1253, "WINDOWS-1253"},  {1254, "WINDOWS-1254"},  {1255, "WINDOWS-1255"},
    {1256, "WINDOWS-1256"},  {1257, "WINDOWS-1257"},  {1258, "WINDOWS-1258"},
};

const char* IconvName(unsigned cp) {
  for (const Table& t : kTables) {
    if (t.cp == cp) return t.iconvName;
  }
  return nullptr;
}

bool DoubleByte(unsigned cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

struct Extra {
  unsigned char byte;
  uint16_t wide;
};

// 932's single bytes that glibc leaves out (Windows' table has them).
const Extra k932Extras[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

// The character Windows gives a single byte that glibc refuses, or 0: in
// 932 the table above, in the single-byte ANSI pages an unassigned byte of
// 0x80-0x9F is the C1 control of that number.
uint16_t ExtraCharacter(unsigned cp, unsigned char byte) {
  if (cp == 932) {
    for (const Extra& e : k932Extras) {
      if (e.byte == byte) return e.wide;
    }
    return 0;
  }
  if (DoubleByte(cp) || cp < 874) return 0;
  return byte >= 0x80 && byte < 0xA0 ? byte : 0;
}

// One conversion from `from` into `to`; a unit iconv refuses goes to
// refused(in, left, out, room), which returns the input bytes it took and
// sets *written (or returns 0 to refuse it). Returns the output length or -1.
template <typename Refused>
int Convert(const char* to, const char* from, const char* in, size_t size, char* out, size_t room,
            Refused refused) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char* outPtr = out;
  size_t outLeft = room;
  int result = 0;
  while (size > 0) {
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = size;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    int error = errno;
    in = inPtr;
    size = inLeft;
    if (r != static_cast<size_t>(-1)) continue;
    size_t written = 0, used = 0;
    if (error == EILSEQ || error == EINVAL) used = refused(in, size, outPtr, outLeft, &written);
    if (used == 0) {
      result = -1;  // no room, or a unit with no counterpart
      break;
    }
    in += used;
    size -= used;
    outPtr += written;
    outLeft -= written;
  }
  iconv_close(cd);
  return result < 0 ? -1 : static_cast<int>(outPtr - out);
}

}  // namespace

bool HostKnownCodePage(unsigned cp) {
  const char* name = IconvName(cp);
  if (name == nullptr) return false;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

int HostBytesToWide(unsigned cp, const char* bytes, int n, uint16_t* wide, int cap) {
  const char* name = IconvName(cp);
  if (name == nullptr || n < 0 || cap < 0) return -1;
  // Little-endian UTF-16 bytes, read back into units below.
  std::vector<char> le(static_cast<size_t>(cap) * 2 + 2);
  int got = Convert("UTF-16LE", name, bytes, static_cast<size_t>(n), le.data(), static_cast<size_t>(cap) * 2,
                    [cp](const char* in, size_t, char* out, size_t outLeft, size_t* written) -> size_t {
                      uint16_t w = ExtraCharacter(cp, static_cast<unsigned char>(in[0]));
                      if (w == 0 || outLeft < 2) return 0;
                      out[0] = static_cast<char>(w & 0xFF);
                      out[1] = static_cast<char>(w >> 8);
                      *written = 2;
                      return 1;
                    });
  if (got < 0) return -1;
  for (int i = 0; i < got / 2; ++i) {
    wide[i] = static_cast<uint16_t>(static_cast<unsigned char>(le[2 * i]) | static_cast<unsigned char>(le[2 * i + 1]) << 8);
  }
  return got / 2;
}

int HostWideToBytes(unsigned cp, const uint16_t* wide, int n, char* bytes, int cap) {
  const char* name = IconvName(cp);
  if (name == nullptr || n < 0 || cap < 0) return -1;
  std::vector<char> le(static_cast<size_t>(n) * 2 + 2);
  for (int i = 0; i < n; ++i) {
    le[2 * i] = static_cast<char>(wide[i] & 0xFF);
    le[2 * i + 1] = static_cast<char>(wide[i] >> 8);
  }
  return Convert(name, "UTF-16LE", le.data(), static_cast<size_t>(n) * 2, bytes, static_cast<size_t>(cap),
                 [cp](const char* in, size_t left, char* out, size_t outLeft, size_t* written) -> size_t {
                   if (left < 2 || outLeft < 1) return 0;
                   uint16_t w = static_cast<uint16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
                   for (unsigned b = 0x80; b < 0x100; ++b) {
                     if (ExtraCharacter(cp, static_cast<unsigned char>(b)) == w) {
                       out[0] = static_cast<char>(b);
                       *written = 1;
                       return 2;
                     }
                   }
                   return 0;
                 });
}

bool HostLeadByte(unsigned cp, unsigned char c) {
  if (cp == 932) return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return DoubleByte(cp) && c >= 0x81 && c <= 0xFE;
}
