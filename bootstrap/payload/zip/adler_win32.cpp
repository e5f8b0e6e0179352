// Adler-32 for the Windows image: zlib's inflate code refers to it for
// zlib-wrapped streams, which the ZIP reader never inflates (its streams are
// raw). This plain form of the same function keeps zlib's unrolled one, about
// 2 KiB, out of the image.
#include <zlib.h>

extern "C" uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  if (!buf) return 1;
  uLong a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  while (len--) {
    a = (a + *buf++) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}
