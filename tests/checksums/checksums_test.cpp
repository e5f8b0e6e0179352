// The checksum functions that the images carry in place of zlib's own give
// zlib's results.
#include <gtest/gtest.h>
#include <zlib.h>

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
