// The checksum functions that the images carry in place of zlib's own give
// zlib's results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

TEST(Checksums, Adler32KnownValues) {
  const char* text = "Wikipedia";
  EXPECT_EQ(adler32(1, (const Bytef*)text, (uInt)strlen(text)), 0x11E60398u);
  EXPECT_EQ(adler32(0, nullptr, 0), 1u);
  EXPECT_EQ(adler32(1, (const Bytef*)"", 0), 1u);
}

TEST(Checksums, Adler32LongRunsWrapModulo) {
  // 100000 bytes of 0xFF pass the modulus many times; the result continues
  // correctly when the data come in two pieces.
  std::vector<Bytef> data(100000, 0xFF);
  uLong whole = adler32(1, data.data(), (uInt)data.size());
  uLong split = adler32(adler32(1, data.data(), 31337), data.data() + 31337, (uInt)data.size() - 31337);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(whole, 0x149A302Cu);
}

TEST(Checksums, Crc32KnownValues) {
  const char* text = "123456789";
  EXPECT_EQ(crc32(0, (const Bytef*)text, 9), 0xCBF43926u);
  EXPECT_EQ(crc32(0, nullptr, 0), 0u);
}

// The CRC a bit at a time, straight from its definition.
uint32_t BitwiseCrc(uint32_t crc, const unsigned char* data, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

TEST(Checksums, Crc32OfEveryLengthAndAlignmentAndInPieces) {
  std::vector<unsigned char> data(1 << 20);
  uint32_t x = 12345;
  for (unsigned char& b : data) {
    x = x * 1103515245u + 12345u;
    b = (unsigned char)(x >> 23);
  }
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; n <= 40; ++n) {
      EXPECT_EQ(crc32(0, data.data() + offset, (uInt)n), BitwiseCrc(0, data.data() + offset, n))
          << "offset " << offset << " length " << n;
    }
  }
  const uint32_t whole = BitwiseCrc(0, data.data(), data.size());
  EXPECT_EQ(crc32(0, data.data(), (uInt)data.size()), whole);
  // Continued over pieces of odd sizes, as the reader hands them over.
  uLong crc = 0;
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 4099 + 1) {
    size_t n = std::min(piece, data.size() - at);
    crc = crc32(crc, data.data() + at, (uInt)n);
  }
  EXPECT_EQ(crc, whole);
}
