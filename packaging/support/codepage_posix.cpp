// The host's code page conversions, through iconv. glibc's tables leave a
// few bytes without a character that Windows maps (the unassigned bytes of
// the single-byte ANSI pages to U+0080-U+009F, and five single bytes of 932
// to U+0080 and private-use characters); those are added here so that both
// tools give the same verdict.
#include <errno.h>
#include <iconv.h>

#include <cstdint>

#include "support/codepage.h"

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

struct Extra {
  unsigned char byte;
  char16_t wide;
};

// 932's single bytes that glibc leaves out.
const Extra k932Extras[] = {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

// The character Windows gives a single byte that glibc refuses, or 0.
char16_t ExtraCharacter(unsigned cp, unsigned char byte) {
  if (cp == 932) {
    for (const Extra& e : k932Extras) {
      if (e.byte == byte) return e.wide;
    }
    return 0;
  }
  if (DoubleByteCodePage(cp) || cp < 874) return 0;
  return byte >= 0x80 && byte < 0xA0 ? byte : 0;
}

// One iconv conversion; on a unit it cannot convert, onRefused(in, left,
// out) may take it (returning the input bytes it used) or refuse (0).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  template <typename Refused>
  bool Run(const char* in, size_t size, std::string* out, Refused onRefused) {
    out->clear();
    char buffer[256];
    while (size > 0) {
      char* inPtr = const_cast<char*>(in);
      size_t inLeft = size;
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      int error = errno;
      out->append(buffer, outPtr - buffer);
      in = inPtr;
      size = inLeft;
      if (r != static_cast<size_t>(-1)) continue;
      if (error == E2BIG) continue;
      if (error != EILSEQ && error != EINVAL) return false;
      size_t used = onRefused(in, size, out);
      if (used == 0) return false;
      in += used;
      size -= used;
    }
    // A stateful page would want its closing sequence; none of the table's has one.
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool KnownCodePage(unsigned cp) {
  const char* name = IconvName(cp);
  if (name == nullptr) return false;
  Converter c("UTF-16LE", name);
  return c.ok();
}

bool WideFromCodePage(unsigned cp, const std::string& bytes, std::u16string* wide) {
  wide->clear();
  const char* name = IconvName(cp);
  if (name == nullptr) return false;
  Converter c("UTF-16LE", name);
  if (!c.ok()) return false;
  std::string le;
  bool ok = c.Run(bytes.data(), bytes.size(), &le, [cp](const char* in, size_t left, std::string* out) -> size_t {
    char16_t w = ExtraCharacter(cp, static_cast<unsigned char>(in[0]));
    if (w == 0) return 0;
    *out += static_cast<char>(w & 0xFF);
    *out += static_cast<char>(w >> 8);
    return 1;
  });
  if (!ok) return false;
  for (size_t i = 0; i + 1 < le.size(); i += 2) {
    *wide += static_cast<char16_t>(static_cast<unsigned char>(le[i]) | static_cast<unsigned char>(le[i + 1]) << 8);
  }
  return true;
}

bool WideToCodePage(unsigned cp, const std::u16string& wide, std::string* bytes) {
  bytes->clear();
  const char* name = IconvName(cp);
  if (name == nullptr) return false;
  Converter c(name, "UTF-16LE");
  if (!c.ok()) return false;
  std::string le;
  for (char16_t w : wide) {
    le += static_cast<char>(w & 0xFF);
    le += static_cast<char>(w >> 8);
  }
  return c.Run(le.data(), le.size(), bytes, [cp](const char* in, size_t left, std::string* out) -> size_t {
    if (left < 2) return 0;
    char16_t w = static_cast<char16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
    for (unsigned b = 0x80; b < 0x100; ++b) {
      if (ExtraCharacter(cp, static_cast<unsigned char>(b)) == w) {
        *out += static_cast<char>(b);
        return 2;
      }
    }
    return 0;
  });
}
