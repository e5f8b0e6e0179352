// CRC-32 for the Windows image: the same function as the one in zlib (which
// its inflate code also calls), with tables built on first use instead of
// zlib's 8 KiB of constant tables, so the image stays within its size. Eight
// tables take eight bytes a step ("slicing by eight"): the check runs over
// every byte of the payload.
#include <zlib.h>

#include <cstdint>
#include <cstring>

// sTable[0] is the classic byte table; sTable[k][n] is the CRC of byte n
// followed by k zero bytes.
static uint32_t sTable[8][256];

static uint32_t Step(uint32_t crc, unsigned char byte) { return sTable[0][(crc ^ byte) & 0xFF] ^ (crc >> 8); }

extern "C" uLong ZEXPORT crc32(uLong crcIn, const Bytef* buf, uInt len) {
  if (!sTable[0][1]) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      sTable[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t n = 0; n < 256; ++n) sTable[k][n] = Step(sTable[k - 1][n], 0);
  }
  if (!buf) return 0;
  uint32_t crc = ~(uint32_t)crcIn;
  for (; len >= 8; len -= 8, buf += 8) {
    uint32_t low, high;  // little-endian, as every machine of this image
    memcpy(&low, buf, 4);
    memcpy(&high, buf + 4, 4);
    low ^= crc;
    crc = sTable[7][low & 0xFF] ^ sTable[6][(low >> 8) & 0xFF] ^ sTable[5][(low >> 16) & 0xFF] ^
          sTable[4][low >> 24] ^ sTable[3][high & 0xFF] ^ sTable[2][(high >> 8) & 0xFF] ^
          sTable[1][(high >> 16) & 0xFF] ^ sTable[0][high >> 24];
  }
  while (len--) crc = Step(crc, *buf++);
  return ~crc;
}
