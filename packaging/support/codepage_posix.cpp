// The host's code page conversions: the ZIP reader's own, through iconv.
#include <cstdint>
#include <vector>

#include "payload/zip/codepage_host.h"
#include "support/codepage.h"

bool KnownCodePage(unsigned cp) { return HostKnownCodePage(cp); }

unsigned HostNamesCodePage() { return 0; }

bool WideFromCodePage(unsigned cp, const std::string& bytes, std::u16string* wide) {
  wide->clear();
  // One byte never makes more than one unit in these pages.
  std::vector<uint16_t> units(bytes.size() + 1);
  int n = HostBytesToWide(cp, bytes.data(), static_cast<int>(bytes.size()), units.data(),
                          static_cast<int>(units.size()));
  if (n < 0) return false;
  wide->assign(units.begin(), units.begin() + n);
  return true;
}

bool WideToCodePage(unsigned cp, const std::u16string& wide, std::string* bytes) {
  bytes->clear();
  std::vector<uint16_t> units(wide.begin(), wide.end());
  // Two bytes at most for one unit.
  std::vector<char> out(wide.size() * 2 + 1);
  int n = HostWideToBytes(cp, units.data(), static_cast<int>(units.size()), out.data(),
                          static_cast<int>(out.size()));
  if (n < 0) return false;
  bytes->assign(out.data(), static_cast<size_t>(n));
  return true;
}
