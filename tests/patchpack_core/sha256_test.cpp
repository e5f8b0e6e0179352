// SHA-256 gives the published digests, in any split of its input, and the
// same digest as sha256sum over a 1 GiB stream: the host's libcrypto and
// the portable implementation of patchpack.exe alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/sha256.h"

namespace {

std::string Digest(const std::string& data, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < data.size(); at += piece) sha.Add(data.data() + at, std::min(piece, data.size() - at));
  return sha.HexDigest();
}

TEST(Sha256, PublishedDigestsInEverySplit) {
  struct Case {
    std::string data, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(55), size_t(63), size_t(64), size_t(65), size_t(4096), size_t(1) << 20}) {
      if (piece == 1 && c.data.size() > 100000) continue;  // a million single calls say nothing more
      EXPECT_EQ(Digest(c.data, piece), c.digest) << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

// The 1 GiB stream: 1,024 blocks of 1 MiB, each the same pseudo-random
// bytes with the block's number in its first four.
const uint64_t kStreamBlocks = 1024, kBlockSize = 1 << 20;

std::vector<uint8_t> StreamBlock() {
  std::vector<uint8_t> block(kBlockSize);
  uint32_t x = 2463534242u;
  for (uint8_t& b : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return block;
}

void Number(std::vector<uint8_t>* block, uint32_t k) {
  for (int i = 0; i < 4; ++i) (*block)[i] = static_cast<uint8_t>(k >> (8 * i));
}

// What sha256sum printed for this stream (the host test below pipes the
// stream into it again on every run).
const char kStreamDigest[] = "b6042138e001fc5d28ae3e9de62c4de891ce27ed0a5cee56eec3da84d07f581d";

TEST(Sha256, OneGibibyteStreamAsSha256sumHashesIt) {
  std::vector<uint8_t> block = StreamBlock();
  Sha256 sha;
#ifndef _WIN32
  // A file of this run's own: other runs of the suite may share the machine.
  std::string answer = testing::TempDir() + "patchpack-stream-XXXXXX";
  int fd = mkstemp(&answer[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  FILE* sum = popen(("sha256sum > '" + answer + "'").c_str(), "w");
  ASSERT_NE(sum, nullptr);
#endif
  for (uint32_t k = 0; k < kStreamBlocks; ++k) {
    Number(&block, k);
    sha.Add(block.data(), block.size());
#ifndef _WIN32
    ASSERT_EQ(fwrite(block.data(), 1, block.size(), sum), block.size());
#endif
  }
  std::string digest = sha.HexDigest();
  EXPECT_EQ(digest, kStreamDigest);
#ifndef _WIN32
  ASSERT_EQ(pclose(sum), 0);
  char line[65] = {};
  FILE* f = fopen(answer.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fread(line, 1, 64, f), 64u);
  fclose(f);
  remove(answer.c_str());
  EXPECT_EQ(digest, line);
#endif
}

}  // namespace
