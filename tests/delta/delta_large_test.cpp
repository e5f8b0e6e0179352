// LARGE: a new file of 2^31 - 1 bytes, the largest a delta makes, against an
// empty old file and one of 1 MiB: encoded on every core and applied, the
// output compared with the new file piece by piece. The new file is mapped
// anonymously, zero pages except for the few places written, so that it
// needs little memory; this suite runs on the host build only (about a
// minute on two cores).
#include <sys/mman.h>

#include <cstring>

#include <gtest/gtest.h>

#include "delta/delta_encoder.h"
#include "delta_files.h"

namespace {

struct Mapped {
  uint8_t* data;
  size_t size;
  explicit Mapped(size_t n) : size(n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Mapped() {
    if (data) munmap(data, size);
  }
};

// The old file: 512 KiB of random bytes, then 512 KiB of zeros.
Bytes OldOf1MiB() {
  Bytes old = RandomBytes(512 << 10, 50);
  old.resize(1 << 20, 0);
  return old;
}

// The new file: the old file with a byte in 4,096 changed, zeros, 64 KiB of
// the old file at 1 GiB and random bytes at the end.
void FillNew(Mapped* m, const Bytes& old) {
  std::memcpy(m->data, old.data(), old.size());
  for (size_t i = 0; i < old.size(); i += 4096) m->data[i] ^= 0x5A;
  std::memcpy(m->data + (1ull << 30), old.data() + 1000, 64 << 10);
  Bytes tail = RandomBytes(4096, 51);
  std::memcpy(m->data + m->size - tail.size(), tail.data(), tail.size());
}

void RoundTrip(const Bytes& old) {
  Mapped neu(kDeltaFileLimit);
  ASSERT_NE(nullptr, neu.data);
  FillNew(&neu, OldOf1MiB());
  Bytes delta;
  std::string error;
  ASSERT_TRUE(EncodeDelta(old.data(), old.size(), neu.data, neu.size, {}, &delta, &error)) << error;
  EXPECT_LT(delta.size(), 8u << 20);

  MemoryApplication m;
  m.Take(old.data(), old.size(), delta.data(), delta.size());
  m.keep = false;
  m.expected = neu.data;
  DeltaHeader h;
  ASSERT_EQ(kDeltaApplied, m.Apply(&h));
  EXPECT_EQ(kDeltaFileLimit, h.newSize);
  EXPECT_EQ(static_cast<size_t>(kDeltaFileLimit), m.written);
  EXPECT_FALSE(m.outside);
  EXPECT_FALSE(m.differs);
}

TEST(DeltaLarge, ANewFileOf2GiBLessOneAgainstAnEmptyOldFileRoundTrips) { RoundTrip({}); }

TEST(DeltaLarge, ANewFileOf2GiBLessOneAgainstAnOldFileOf1MiBRoundTrips) { RoundTrip(OldOf1MiB()); }

TEST(DeltaLarge, ANewFileOfMoreThan2GiBLessOneIsRefused) {
  Mapped neu(static_cast<size_t>(kDeltaFileLimit) + 1);
  ASSERT_NE(nullptr, neu.data);
  Bytes delta;
  std::string error;
  EXPECT_FALSE(EncodeDelta(nullptr, 0, neu.data, neu.size, {}, &delta, &error));
  EXPECT_EQ("the new file has 2147483648 bytes; a delta makes at most 2147483647 bytes", error);
}

}  // namespace
