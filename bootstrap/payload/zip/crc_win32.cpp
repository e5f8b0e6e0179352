// CRC-32 for the Windows image: the same function as the one in zlib (which
// its inflate code also calls), with a table built on first use instead of
// zlib's 8 KiB of constant tables, so the image stays within its size.
#include <zlib.h>

static uLong sTable[256];

extern "C" uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!sTable[1]) {
    for (uLong n = 0; n < 256; ++n) {
      uLong c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
      sTable[n] = c;
    }
  }
  if (!buf) return 0;
  crc = ~crc & 0xFFFFFFFFUL;
  while (len--) crc = sTable[(crc ^ *buf++) & 0xFF] ^ (crc >> 8);
  return ~crc & 0xFFFFFFFFUL;
}
