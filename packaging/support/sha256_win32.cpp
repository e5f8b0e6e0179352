// SHA-256 of patchpack.exe: the portable implementation (FIPS 180-4). It
// gives the host tool's digests byte for byte; the host hashes through
// libcrypto (sha256_posix.cpp).
#include "support/sha256.h"

#include <cstring>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Turns x right; n must stay between 1 and 31, because a shift by 32 bits is undefined. The
// callers pass 2 to 25.
uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Between calls of Add, words holds the hash of the full blocks so far and buffer the used bytes
// (0 to 63) that still wait for a full block.
struct Sha256::State {
  uint32_t words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t buffer[64];
  size_t used = 0;
  uint64_t length = 0;  // bytes added

  void Block(const uint8_t* p);
  void Add(const uint8_t* p, size_t n);
};

Sha256::Sha256() : state_(new State) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::State::Block(const uint8_t* p) {
  uint32_t w[64];
  // Put together byte by byte, high byte first, so neither the machine's byte order nor the
  // alignment of p matters.
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
           static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4], f = words[5], g = words[6], h = words[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the old words, not stored over them: each block's result depends on the blocks before
  // it.
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
  words[4] += e;
  words[5] += f;
  words[6] += g;
  words[7] += h;
}

void Sha256::Add(const void* data, size_t n) { state_->Add(static_cast<const uint8_t*>(data), n); }

void Sha256::State::Add(const uint8_t* p, size_t n) {
  length += n;
  if (used > 0) {
    // With 60 bytes waiting and 10 given, 4 complete the block and the other 6 go on below.
    size_t take = n < 64 - used ? n : 64 - used;
    std::memcpy(buffer + used, p, take);
    used += take;
    p += take;
    n -= take;
    // Still no full block: going on would reset used and lose the waiting bytes.
    if (used < 64) return;
    Block(buffer);
    used = 0;
  }
  for (; n >= 64; p += 64, n -= 64) Block(p);
  std::memcpy(buffer, p, n);
  used = n;
}

std::string Sha256::HexDigest() {
  State& s = *state_;
  // Taken before the padding, which State::Add counts into length too.
  uint64_t bits = s.length * 8;
  uint8_t pad[72] = {0x80};
  // Leaves 8 bytes of a block for the bit count: 3 waiting bytes take 53 of padding, 60 take 60
  // and run into a second block. The most is 64, at 56 waiting, which with the count fills pad's
  // 72 bytes.
  size_t padLength = (s.used < 56 ? 56 : 120) - s.used;
  for (int i = 0; i < 8; ++i) pad[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  s.Add(pad, padLength + 8);
  uint8_t digest[32];
  // High byte first again: digest[5] is words[1] shifted right by 16.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(s.words[i / 4] >> (24 - 8 * (i % 4)));
  return HexOf(digest);
}

