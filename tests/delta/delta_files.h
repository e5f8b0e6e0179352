// What the delta suites share: the applier run on files in memory, which
// records any read outside the old file or the delta, and the generated
// pairs of files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "payload/delta/apply.h"

using Bytes = std::vector<uint8_t>;

struct MemoryApplication {
  const uint8_t* old = nullptr;
  uint32_t oldSize = 0;
  const uint8_t* delta = nullptr;
  size_t deltaSize = 0;
  size_t deltaAt = 0;
  Bytes out;
  bool outside = false;         // a read left the old file or the delta
  bool failDeltaRead = false;   // the delta's reads fail
  bool failOldRead = false;     // the old file's reads fail
  size_t writeLimit = SIZE_MAX; // writes beyond this many bytes fail
  size_t written = 0;
  bool keep = true;             // keep what is written in out
  const uint8_t* expected = nullptr;  // when set, what is written is compared with it
  bool differs = false;

  static int32_t ReadDelta(void* c, unsigned char* buffer, uint32_t size) {
    MemoryApplication* m = static_cast<MemoryApplication*>(c);
    if (m->failDeltaRead) return -1;
    size_t n = std::min<size_t>(size, m->deltaSize - m->deltaAt);
    std::memcpy(buffer, m->delta + m->deltaAt, n);
    m->deltaAt += n;
    return static_cast<int32_t>(n);
  }
  static bool ReadOld(void* c, uint32_t offset, unsigned char* buffer, uint32_t size) {
    MemoryApplication* m = static_cast<MemoryApplication*>(c);
    if (m->failOldRead) return false;
    if (offset > m->oldSize || size > m->oldSize - offset) {
      m->outside = true;
      return false;
    }
    std::memcpy(buffer, m->old + offset, size);
    return true;
  }
  static bool WriteNew(void* c, const unsigned char* buffer, uint32_t size) {
    MemoryApplication* m = static_cast<MemoryApplication*>(c);
    if (size > m->writeLimit - m->written) return false;
    if (m->expected && std::memcmp(m->expected + m->written, buffer, size) != 0) m->differs = true;
    m->written += size;
    if (m->keep) m->out.insert(m->out.end(), buffer, buffer + size);
    return true;
  }

  // The old file and the delta of the application.
  void Take(const uint8_t* oldFile, size_t oldFileSize, const uint8_t* deltaFile, size_t deltaFileSize) {
    old = oldFile;
    oldSize = static_cast<uint32_t>(oldFileSize);
    delta = deltaFile;
    deltaSize = deltaFileSize;
  }

  static DeltaWork* Work() {
    static std::unique_ptr<DeltaWork> work(new DeltaWork);
    return work.get();
  }

  DeltaResult Apply(DeltaHeader* header = nullptr) {
    DeltaIo io{ReadDelta, ReadOld, WriteNew, this, oldSize};
    return ApplyDelta(io, Work(), header);
  }

  // The delta's integrity check, from the delta's start.
  DeltaResult Check() {
    deltaAt = 0;
    DeltaIo io{ReadDelta, ReadOld, WriteNew, this, oldSize};
    DeltaResult r = CheckDeltaIntegrity(io, Work());
    deltaAt = 0;
    return r;
  }
};

inline DeltaResult ApplyInMemory(const Bytes& old, const Bytes& delta, Bytes* out, bool* outside = nullptr) {
  MemoryApplication m;
  m.Take(old.data(), old.size(), delta.data(), delta.size());
  DeltaResult r = m.Apply();
  if (out) *out = std::move(m.out);
  if (outside) *outside = m.outside;
  return r;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(g());
  return b;
}

// The old file of the fuzz target and of its seeds: 7 KiB, random bytes,
// calls and jumps (E8, E9) between short instructions, a run of one byte,
// then text.
inline Bytes FuzzOldFile() {
  Bytes old = RandomBytes(4096, 60);
  std::mt19937 g(63);
  while (old.size() < 5120) {
    old.push_back(g() % 2 ? 0xE8 : 0xE9);
    uint32_t rel = static_cast<uint32_t>(static_cast<int32_t>(g() % 4000) - 2000);
    for (int k = 0; k < 4; ++k) old.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    for (int k = g() % 4; k > 0; --k) old.push_back(static_cast<uint8_t>(0x50 + g() % 8));
  }
  old.insert(old.end(), 1024, 0x90);
  for (int i = 0; old.size() < 7168; ++i) old.push_back(static_cast<uint8_t>("the old file, line "[i % 19]));
  return old;
}
