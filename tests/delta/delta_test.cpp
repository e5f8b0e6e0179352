// The delta encoder and applier: a table of pairs round-trips, at one
// thread and at several with the same bytes; the encoder refuses an old
// file beyond its limit; damaged deltas and other old files are refused
// with their results, and no crafted delta makes the applier read outside
// the old file or the delta or write beyond the new file's size.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "delta/delta_encoder.h"
#include "delta/suffix_sort.h"
#include "delta_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Something like compiled 32-bit code: short instructions and calls (E8)
// and jumps (E9) to a set of functions. insertAt: a run of insertLength new
// bytes goes in there, and every branch operand behind it is moved to keep
// its target, as a linker does.
Bytes X86Like(size_t size, uint32_t seed, size_t insertAt, size_t insertLength) {
  // g draws the function addresses and the opcode bytes, h (below) the run of instructions. Two
  // calls with the same size and seed therefore give the same program, apart from the inserted run
  // and the moved operands. With another size the addresses differ as well, being taken modulo
  // size.
  std::mt19937 g(seed);
  std::vector<uint32_t> functions;
  for (int i = 0; i < 400; ++i) functions.push_back(static_cast<uint32_t>(g() % size));
  std::sort(functions.begin(), functions.end());
  std::vector<uint8_t> opcodes;
  for (int i = 0; i < 24; ++i) opcodes.push_back(static_cast<uint8_t>(g()));
  Bytes code;
  std::mt19937 h(seed + 1);
  std::vector<size_t> operands;  // where each rel32 starts, in the new numbering
  // Only targets at or behind insertAt move: with insertAt 400000 and insertLength 3000, 450000
  // becomes 453000 and 399999 stays. With SIZE_MAX as insertAt nothing moves and no run goes in,
  // which gives the plain old file.
  auto shifted = [&](uint32_t target) { return target >= insertAt ? target + insertLength : target; };
  // An inserted run counts towards size, so the new code ends earlier in the program than the old
  // one. The last instruction is not cut, so a plain result can be up to 4 bytes longer than size.
  while (code.size() < size) {
    if (code.size() == insertAt) {
      Bytes more = RandomBytes(insertLength, seed + 2);
      code.insert(code.end(), more.begin(), more.end());
    }
    uint32_t kind = h() % 8;
    // Two of eight kinds are branches, so about one instruction in four carries an address.
    if (kind < 2) {
      code.push_back(kind == 0 ? 0xE8 : 0xE9);
      uint32_t target = shifted(functions[h() % functions.size()]);
      // The operand counts from the end of its own four bytes, hence the + 4. Backward branches
      // wrap in unsigned arithmetic: an opcode at 100 with target 50 gives 50 - 105, stored as C9
      // FF FF FF.
      uint32_t rel = target - static_cast<uint32_t>(code.size() + 4);
      for (int k = 0; k < 4; ++k) code.push_back(static_cast<uint8_t>(rel >> (8 * k)));
    } else {
      // Other instructions are 1 to 5 bytes drawn from only 24 opcode values, which makes the code
      // compressible, unlike RandomBytes.
      int n = 1 + h() % 5;
      for (int k = 0; k < n; ++k) code.push_back(opcodes[h() % opcodes.size()]);
    }
  }
  return code;
}

struct Pair {
  const char* name;
  // Both files come in empty, so a row that sets only one of them leaves the other empty.
  std::function<void(Bytes* old, Bytes* neu)> make;
  // With 0 the whole delta must fit in the 512 bytes. It is tested on the delta made with default
  // branch handling, not on the one with forced conversion.
  double bound;  // the delta is at most this part of the new file's size (plus 512 bytes)
};

Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// The caller keeps from + n within b; nothing here tests it.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

const Pair kPairs[] = {
    {"both empty", [](Bytes* o, Bytes* n) {}, 0},
    {"old empty", [](Bytes* o, Bytes* n) { *n = X86Like(300000, 1, SIZE_MAX, 0); }, 1.0},
    {"new empty", [](Bytes* o, Bytes* n) { *o = RandomBytes(70000, 2); }, 0},
    {"identical, several blocks", [](Bytes* o, Bytes* n) { *o = *n = X86Like(2500000, 3, SIZE_MAX, 0); }, 0.002},
    {"unrelated", [](Bytes* o, Bytes* n) { *o = RandomBytes(200000, 4); *n = RandomBytes(300000, 5); }, 1.01},
    {"a block moved",
     [](Bytes* o, Bytes* n) {
       // Random bytes do not compress, so the bound of 0.01 (3700 + 512 bytes for 370000) can only
       // be met if b and c are both found at their old places.
       Bytes a = RandomBytes(100000, 6), b = RandomBytes(150000, 7), c = RandomBytes(120000, 8);
       *o = Concat({&a, &b, &c});
       *n = Concat({&a, &c, &b});
     },
     0.01},
    {"x86 code with shifted addresses",
     [](Bytes* o, Bytes* n) {
       *o = X86Like(1500000, 9, SIZE_MAX, 0);
       *n = X86Like(1500000, 9, 400000, 3000);
     },
     0.1},
    {"sparse: zeros with scattered bytes across blocks",
     [](Bytes* o, Bytes* n) {
       o->assign(3 << 20, 0);
       *n = *o;
       // One generator serves both loops, so old and new get their scattered bytes at different
       // places, and the differences come from both sides.
       std::mt19937 g(10);
       for (int i = 0; i < 300; ++i) (*o)[g() % o->size()] = static_cast<uint8_t>(g());
       // The | 1 keeps the new file's bytes from being zero, so none of these writes is lost among
       // the zeros.
       for (int i = 0; i < 300; ++i) (*n)[g() % n->size()] = static_cast<uint8_t>(g() | 1);
     },
     0.01},
    {"many scattered copies: blocks ended by their control bytes",
     [](Bytes* o, Bytes* n) {
       *o = RandomBytes(1 << 20, 11);
       std::mt19937 g(12);
       // A turn adds 12 new bytes and 40 copied ones, about 60500 turns in all. The bound of 0.5
       // allows 26 bytes a turn: 12 for the incompressible new bytes and some 14 for the control
       // data of the copy.
       while (n->size() < (3u << 20)) {
         Bytes fresh = RandomBytes(12, g());
         n->insert(n->end(), fresh.begin(), fresh.end());
         // The largest from is the old size less 41, so the 40 bytes copied stay inside the old
         // file.
         size_t from = g() % (o->size() - 40);
         n->insert(n->end(), o->begin() + from, o->begin() + from + 40);
       }
     },
     0.5},
    {"old a prefix of new", [](Bytes* o, Bytes* n) { *n = X86Like(400000, 13, SIZE_MAX, 0); *o = Slice(*n, 0, 200000); }, 0.6},
    {"one byte each", [](Bytes* o, Bytes* n) { *o = {1}; *n = {2}; }, 0},
    {"branch opcodes and operand tops everywhere, across pieces and blocks",
     [](Bytes* o, Bytes* n) {
       // Two of the five values are branch opcodes, so an opcode often lies within the four bytes
       // behind another one. Encoder and applier must agree on which of them counts as a branch.
       const uint8_t alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x01};
       std::mt19937 g(14);
       o->resize(1200000);
       for (uint8_t& c : *o) c = alphabet[g() % 5];
       *n = *o;
       for (int i = 0; i < 2000; ++i) (*n)[g() % n->size()] = alphabet[g() % 5];
       // Everything behind 70000 moves by 5000 bytes, so equal bytes lie at different distances
       // from the edges of pieces and blocks in the two files.
       n->insert(n->begin() + 70000, o->begin(), o->begin() + 5000);
       // The new file ends in an opcode with two bytes behind it, too few for an operand.
       n->insert(n->end(), {0xE8, 0, 0});
     },
     1.0},
    {"branches at the very start and end",
     [](Bytes* o, Bytes* n) {
       *o = {0xE8, 1, 2, 3, 0, 0xE9, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 5, 6, 7, 0};
       *n = {0xE9, 9, 2, 3, 0xFF, 0xE8, 1, 2, 3, 0, 0xE8, 0xE8, 1, 2, 3, 0};
     },
     1.0},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Pair.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class DeltaPairs : public ::testing::TestWithParam<Pair> {};

// Each pair is encoded three times: with one thread, with five, and with forced branch conversion.
// The first two results must be equal, so applying one of them is enough; the third is applied
// separately.
TEST_P(DeltaPairs, RoundTripsWithTheSameBytesAtEveryThreadCount) {
  Bytes old, neu;
  GetParam().make(&old, &neu);
  Bytes delta, other;
  std::string error;
  DeltaEncoderOptions one, several;
  one.threads = 1;
  several.threads = 5;
  ASSERT_TRUE(EncodeDelta(old.data(), old.size(), neu.data(), neu.size(), one, &delta, &error)) << error;
  ASSERT_TRUE(EncodeDelta(old.data(), old.size(), neu.data(), neu.size(), several, &other, &error)) << error;
  EXPECT_TRUE(delta == other) << "the bytes depend on the number of threads";
  Bytes out;
  // Starts as true so that the check below also fails if ApplyInMemory leaves it unset.
  bool outside = true;
  ASSERT_EQ(kDeltaApplied, ApplyInMemory(old, delta, &out, &outside));
  EXPECT_FALSE(outside);
  EXPECT_TRUE(out == neu);
  // The 512 bytes cover the fixed cost of headers, which would break any proportional bound for
  // tiny or empty files.
  EXPECT_LE(delta.size(), GetParam().bound * neu.size() + 512) << "delta of " << delta.size() << " bytes";
  // With the branch operands converted whether it gains or not.
  DeltaEncoderOptions converted;
  converted.branches = DeltaBranches::kAlways;
  // other still holds the delta made with five threads, so this call also needs the encoder to
  // replace the content of its output, not add to it.
  ASSERT_TRUE(EncodeDelta(old.data(), old.size(), neu.data(), neu.size(), converted, &other, &error)) << error;
  DeltaHeader h;
  ASSERT_TRUE(ReadDeltaHeader(other.data(), &h));
  // The flag is expected for every pair, even the empty ones: kAlways sets it whether or not there
  // is a branch to convert.
  EXPECT_EQ(kDeltaBranchFlag, h.flags);
  ASSERT_EQ(kDeltaApplied, ApplyInMemory(old, other, &out, &outside));
  EXPECT_FALSE(outside);
  EXPECT_TRUE(out == neu);
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaPairs, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           // googletest takes only letters, digits and underscores in a test name,
                           // so "both empty" becomes both_empty. The results must be unique in the
                           // table: two names that differ only in punctuation would clash. The
                           // cast is needed because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The suffix array against a plain sort of the suffixes.
TEST(SuffixSort, OrdersEverySuffixAsAPlainSortDoes) {
  // The fixed texts hold the edge cases: no suffix at all, a single one, and repeats where
  // suffixes are prefixes of one another.
  std::vector<Bytes> texts = {{}, {7}, {1, 1, 1, 1, 1}, {2, 1, 2, 1, 2, 1}, {'m', 'i', 's', 's', 'i', 's', 's', 'i', 'p', 'p', 'i'}};
  std::mt19937 g(20);
  // Small alphabets give long common prefixes, where a suffix sort has the most ties to break; 256
  // covers the full range of byte values.
  for (int alphabet : {2, 3, 256})
    for (int i = 0; i < 20; ++i) {
      Bytes t(1 + g() % 3000);
      for (uint8_t& c : t) c = static_cast<uint8_t>(g() % alphabet);
      texts.push_back(t);
    }
  Bytes runs;
  // Runs of 1 to 7 equal bytes with the values 0, 1 and 2 in turn: 0, 1 1, 2 2 2, 0 0 0 0 and so
  // on. As 7 and 3 share no factor, 50 runs hold every pairing of length and value.
  for (int i = 0; i < 50; ++i) runs.insert(runs.end(), 1 + i % 7, static_cast<uint8_t>(i % 3));
  texts.push_back(runs);
  for (const Bytes& t : texts) {
    int32_t n = static_cast<int32_t>(t.size());
    // One entry for each byte of the text; the empty suffix at n is not part of the array.
    std::vector<int32_t> sa(n), plain(n);
    SortSuffixes(t.data(), n, sa.data());
    for (int32_t i = 0; i < n; ++i) plain[i] = i;
    std::sort(plain.begin(), plain.end(), [&](int32_t a, int32_t b) {
      // A suffix that is a prefix of another comes first, so five equal bytes give 4, 3, 2, 1, 0.
      // No two suffixes have the same length, so there are no ties and exactly one right order.
      return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
    });
    EXPECT_EQ(plain, sa) << "text of " << n << " bytes";
  }
}

// An old file one byte beyond the limit, mapped but never touched.
TEST(DeltaEncoder, RefusesAnOldFileBeyondItsLimitWithItsMessage) {
  size_t size = kDeltaOldSizeLimit + 1;
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(nullptr, p);
#else
  // An anonymous mapping without reserve takes no memory for its pages until they are touched, so
  // the test is cheap as long as the encoder refuses by the size alone.
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, p);
#endif
  // delta starts with a byte in it, so that the check for an empty one shows that a refusal clears
  // the output.
  Bytes neu = {1, 2, 3}, delta = {9};
  std::string error;
  EXPECT_FALSE(EncodeDelta(static_cast<const uint8_t*>(p), size, neu.data(), neu.size(), {}, &delta, &error));
  // 134217728 is 128 * 1024 * 1024. The text is compared whole, so a change of the limit or the
  // wording has to be made here too.
  EXPECT_EQ("the old file has 134217729 bytes; a delta is made against at most 134217728 bytes (128 MiB)", error);
  EXPECT_TRUE(delta.empty());
#ifdef _WIN32
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, size);
#endif
}

// A delta put together from given streams, its header and CRCs right.
struct RawBlock {
  // GoodBlock fills this struct by position, so the order of control, diff and extra matters.
  std::array<Bytes, 3> control;  // diff counts, extra counts, seeks
  Bytes diff, extra;
  // When set, the places and values streams as given, with changedCount.
  bool given = false;
  Bytes places, values;
  uint32_t changedCount = 0;
};

Bytes DeflateRaw(const Bytes& data) {
  // An empty stream is stored as no bytes at all with a packed size of 0, not as the short end
  // block deflate would write for it.
  if (data.empty()) return {};
  z_stream z{};
  // Negative window bits give a raw deflate stream, without zlib's header and checksum.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound is asked after deflateInit2 because it depends on the chosen settings. With that
  // much room, a single deflate call with Z_FINISH completes the stream; the buffer is then cut to
  // total_out.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t Crc(const Bytes& b) { return crc32(0, b.data(), static_cast<uInt>(b.size())); }

void PutNumber(Bytes* out, uint32_t v) {
  unsigned char bytes[kDeltaMaxNumberBytes];
  out->insert(out->end(), bytes, bytes + PutDeltaNumber(bytes, v));
}

// Turns rows into columns: the diff counts go to stream 0, the extra counts to stream 1 and the
// seeks to stream 2. Only the seek is signed and goes through ZigzagOf; int64_t lets counts and
// negative seeks share one array type.
std::array<Bytes, 3> Triples(std::initializer_list<std::array<int64_t, 3>> triples) {
  std::array<Bytes, 3> out;
  for (const auto& t : triples) {
    PutNumber(&out[0], static_cast<uint32_t>(t[0]));
    PutNumber(&out[1], static_cast<uint32_t>(t[1]));
    PutNumber(&out[2], ZigzagOf(static_cast<int32_t>(t[2])));
  }
  return out;
}

// Fixes the delta's size and its own CRC after a change of its bytes.
void Reseal(Bytes* d) {
  // The size goes in before the CRC is taken, so that the CRC is computed over the final bytes.
  // Tests that want a damaged field to be judged on its own call this afterwards; otherwise the
  // wrong CRC alone would refuse the delta.
  PutDeltaWord(d->data() + 8, static_cast<uint32_t>(d->size()));
  PutDeltaWord(d->data() + 4, crc32(0, d->data() + kDeltaCrcStart, static_cast<uInt>(d->size() - kDeltaCrcStart)));
}

// tweak (when given) changes each block's header before it is written.
Bytes Assemble(const Bytes& old, const Bytes& neu, const std::vector<RawBlock>& blocks,
               const std::function<void(DeltaBlockHeader*)>& tweak = nullptr) {
  // Room for the file header, which is filled in last, once the blocks are in place.
  Bytes d(kDeltaHeaderSize);
  for (const RawBlock& b : blocks) {
    Bytes places = b.places, values = b.values;
    uint32_t changed = b.changedCount;
    if (!b.given) {
      // Each place is the number of zero bytes since the previous value. The diff bytes 0 0 5 0 7
      // give the places 2, 1 and the values 5, 7; zeros behind the last value are not recorded.
      uint32_t zeros = 0;
      for (uint8_t x : b.diff) {
        if (x == 0) {
          ++zeros;
          continue;
        }
        PutNumber(&places, zeros);
        values.push_back(x);
        zeros = 0;
      }
      changed = static_cast<uint32_t>(values.size());
    }
    Bytes c[3];
    DeltaBlockHeader h;
    for (int k = 0; k < 3; ++k) {
      c[k] = DeflateRaw(b.control[k]);
      h.controlLength[k] = uint32_t(b.control[k].size());
      h.controlPacked[k] = uint32_t(c[k].size());
    }
    Bytes p = DeflateRaw(places), v = DeflateRaw(values), e = DeflateRaw(b.extra);
    h.diffLength = uint32_t(b.diff.size());
    h.changedCount = changed;
    h.valuesPacked = uint32_t(v.size());
    h.placesPacked = uint32_t(p.size());
    h.extraLength = uint32_t(b.extra.size());
    h.extraPacked = uint32_t(e.size());
    // Runs after all fields have their true values and changes only the header, so the streams
    // behind it no longer match what it says.
    if (tweak) tweak(&h);
    unsigned char header[kDeltaMaxBlockHeaderSize];
    d.insert(d.end(), header, header + WriteDeltaBlockHeader(h, header));
    // The streams carry no marks of their own. They are told apart by this order and the packed
    // sizes, and the values come before the places.
    for (const Bytes* s : {&c[0], &c[1], &c[2], &v, &p, &e}) d.insert(d.end(), s->begin(), s->end());
  }
  // The first two fields, the delta's own CRC and its size, are placeholders that Reseal
  // overwrites.
  DeltaHeader h = {0, 0, uint32_t(old.size()), Crc(old), uint32_t(neu.size()), Crc(neu), 0, uint32_t(blocks.size())};
  WriteDeltaHeader(h, d.data());
  Reseal(&d);
  return d;
}

const Bytes kOld = RandomBytes(5000, 30);

Bytes DiffOf(const Bytes& neu, size_t newFrom, size_t oldFrom, size_t n) {
  Bytes d(n);
  // The difference is taken modulo 256: new 3 and old 5 give 254, and adding 5 again gives 3.
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(neu[newFrom + i] - kOld[oldFrom + i]);
  return d;
}

struct Crafted {
  const char* name;
  std::function<Bytes(Bytes* neu)> make;  // the delta; *neu the new file its header names
  DeltaResult expected;
};

// The new file: old bytes 1000..2999, then 16 extra bytes, then old bytes 0..99.
Bytes GoodNew() {
  // 2000 + 16 + 100 bytes make 2116, the size from which the rows below count.
  Bytes n = Slice(kOld, 1000, 2000);
  Bytes x = RandomBytes(16, 31);
  n.insert(n.end(), x.begin(), x.end());
  n.insert(n.end(), kOld.begin(), kOld.begin() + 100);
  return n;
}

Bytes GoodDiff(const Bytes& n) {
  // The tail starts at 2016, behind the 16 extra bytes, which have no counterpart in the old file.
  // Both parts are exact copies, so all 2100 diff bytes are zero.
  Bytes d = DiffOf(n, 0, 1000, 2000), tail = DiffOf(n, 2016, 0, 100);
  d.insert(d.end(), tail.begin(), tail.end());
  return d;
}

RawBlock GoodBlock(const Bytes& n) {
  // The first triple only seeks to 1000. The second takes 2000 diff bytes, which leads to 3000,
  // then 16 extra bytes, and seeks back by 3000 to 0. The third takes the last 100 diff bytes.
  return {Triples({{0, 0, 1000}, {2000, 16, -3000}, {100, 0, 0}}), GoodDiff(n), Slice(n, 2000, 16)};
}

const Crafted kCrafted[] = {
    {"a well-made delta", [](Bytes* n) { *n = GoodNew(); return Assemble(kOld, *n, {GoodBlock(*n)}); }, kDeltaApplied},
    {"diff bytes beyond the old file's end",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // 2000 bytes from 4000 would end at 6000, while the old file has 5000.
       b.control = Triples({{0, 0, 4000}, {2000, 16, -3000}, {100, 0, 0}});
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"a seek before the old file's start",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // 1000 + 2000 - 3001 is -1, one byte before the start.
       b.control = Triples({{0, 0, 1000}, {2000, 16, -3001}, {100, 0, 0}});
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"a seek beyond the old file's end",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // 5001 is one more than the old file's size.
       b.control = Triples({{0, 0, 5001}, {2000, 16, -3000}, {100, 0, 0}});
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"triples asking for more diff bytes than the stream has",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // 2000 + 101 asks for one byte more than the 2100 in the stream.
       b.control = Triples({{0, 0, 1000}, {2000, 16, -3000}, {101, 0, 0}});
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"triples leaving extra bytes unused",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // 15 of the 16 extra bytes are used, so one is left over when the triples end.
       b.control = Triples({{0, 0, 1000}, {2000, 15, -3000}, {100, 0, 0}});
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"a number of six bytes",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       // Puts a fourth triple in front whose diff count is zero spelled in six bytes. The two
       // other streams get a zero each, so that the counts still pair up and only the length of
       // the number is at fault.
       b.control[0].insert(b.control[0].begin(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x00});
       b.control[1].push_back(0);
       b.control[2].push_back(0);
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"an extra count more than there are triples",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       b.control[1].push_back(0);
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"places for more values than the block has",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       Bytes places, values;
       for (uint8_t x : b.diff) values.push_back(x);  // every diff byte a value, zeros too
       // The <= writes 2101 places for 2100 values.
       for (size_t i = 0; i <= b.diff.size(); ++i) PutNumber(&places, 0);
       b.given = true;
       b.places = places;
       b.values = values;
       b.changedCount = static_cast<uint32_t>(values.size());
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"places beyond the diff bytes' end",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       b.given = true;
       // Skipping 2100 zeros leads to index 2100, while the last diff byte is at 2099.
       PutNumber(&b.places, 2100);
       b.values = {1};
       b.changedCount = 1;
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"places for fewer values than the block has",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       b.given = true;
       PutNumber(&b.places, 5);
       b.values = {1, 2};
       b.changedCount = 2;
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"places ending inside a number",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       b.given = true;
       // 3 is a complete number; 0x85 has its top bit set, which announces a further byte that
       // does not come.
       b.places = {3, 0x85};
       b.values = {1, 2};
       b.changedCount = 2;
       return Assemble(kOld, *n, {b});
     },
     kDeltaDamaged},
    {"every diff byte given as a value, zeros too",
     [](Bytes* n) {
       *n = GoodNew();
       RawBlock b = GoodBlock(*n);
       b.given = true;
       b.values = b.diff;
       // Assemble itself never writes a zero as a value, but the applier must accept one. Every
       // place is 0 because each value directly follows the one before.
       for (size_t i = 0; i < b.diff.size(); ++i) PutNumber(&b.places, 0);
       b.changedCount = static_cast<uint32_t>(b.diff.size());
       return Assemble(kOld, *n, {b});
     },
     kDeltaApplied},
    {"a block giving more than the new file's size",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       // The word at 20 is the new file's size. It now says 2115 while the block still gives 2116.
       PutDeltaWord(d.data() + 20, static_cast<uint32_t>(n->size() - 1));
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a stream that inflates to more than its length",
     [](Bytes* n) {
       *n = GoodNew();
       // extraLength 15 where the stream holds 16 (the new file's size follows)
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)}, [](DeltaBlockHeader* h) { h->extraLength = 15; });
       // 2100 + 15 keeps the header's total in step with the block, so that the refusal has to
       // come from the stream itself.
       PutDeltaWord(d.data() + 20, static_cast<uint32_t>(n->size() - 1));
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a stream that inflates to less than its length",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)}, [](DeltaBlockHeader* h) { h->extraLength = 17; });
       // As above, the size follows the block: 2100 + 17.
       PutDeltaWord(d.data() + 20, static_cast<uint32_t>(n->size() + 1));
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a packed size beyond the delta's end",
     [](Bytes* n) {
       *n = GoodNew();
       return Assemble(kOld, *n, {GoodBlock(*n)}, [](DeltaBlockHeader* h) { h->extraPacked = 1000000; });
     },
     kDeltaDamaged},
    {"a block beyond the block limit",
     [](Bytes* n) {
       *n = GoodNew();
       // With the 16 extra bytes the block would give 16 bytes more than the limit.
       return Assemble(kOld, *n, {GoodBlock(*n)}, [](DeltaBlockHeader* h) { h->diffLength = kDeltaBlockLimit; });
     },
     kDeltaDamaged},
    {"more blocks than the delta has room for",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       // The word at 32 is the number of blocks; only one follows.
       PutDeltaWord(d.data() + 32, 2);
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a block header number of six bytes",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       // Five bytes that each announce another one, put before the first number of the block
       // header, make it at least six bytes long.
       d.insert(d.begin() + kDeltaHeaderSize, {0x80, 0x80, 0x80, 0x80, 0x80});
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a flag this applier does not know",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       PutDeltaWord(d.data() + 28, 2);
       Reseal(&d);
       return d;
     },
     kDeltaDamaged},
    {"a new CRC-32 that the output does not have",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       // The word at 24 is the new file's CRC. All else in the delta holds together, so the
       // mismatch shows only in the output, and the result is a different one from damage.
       PutDeltaWord(d.data() + 24, Crc(*n) ^ 1);
       Reseal(&d);
       return d;
     },
     kDeltaNewMismatch},
    {"its own CRC-32 wrong",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       // No Reseal here or in the next row: the stale CRC and the stale size are what is tested.
       d[4] ^= 1;
       return d;
     },
     kDeltaDamaged},
    {"a byte more than its size",
     [](Bytes* n) {
       *n = GoodNew();
       Bytes d = Assemble(kOld, *n, {GoodBlock(*n)});
       d.push_back(0);
       return d;
     },
     kDeltaDamaged},
};

void PrintTo(const Crafted& c, std::ostream* os) { *os << c.name; }

class CraftedDeltas : public ::testing::TestWithParam<Crafted> {};

TEST_P(CraftedDeltas, AreAppliedOrRefusedWithTheirResultAndNothingReadOutside) {
  Bytes neu;
  Bytes delta = GetParam().make(&neu);
  MemoryApplication m;
  m.Take(kOld.data(), kOld.size(), delta.data(), delta.size());
  DeltaResult result = m.Apply();
  EXPECT_EQ(GetParam().expected, result) << DeltaResultText(result);
  EXPECT_FALSE(m.outside);
  DeltaHeader h;
  // Only a delta that is expected to be refused as damaged may have an unreadable header.
  ASSERT_TRUE(ReadDeltaHeader(delta.data(), &h) || GetParam().expected == kDeltaDamaged);
  // The + 1 is for the row whose header names a new file one byte longer than neu.
  EXPECT_LE(m.written, neu.size() + 1);
  if (GetParam().expected == kDeltaApplied) {
    EXPECT_TRUE(m.out == neu);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedDeltas, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<Crafted>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A real delta of several blocks, damaged in each of its parts or applied
// to another old file or through failing files.
struct Damage {
  const char* name;
  std::function<void(Bytes* old, Bytes* delta, MemoryApplication* m)> apply;
  // What Apply returns. It differs from check where the fault lies in the old file or in writing,
  // which the integrity check does not look at.
  DeltaResult expected;
  DeltaResult check;  // what the integrity check says of the delta
};

// No row reseals the delta, so its stored size and CRC still describe the undamaged bytes.
const Damage kDamages[] = {
    {"cut inside the header", [](Bytes*, Bytes* d, MemoryApplication*) { d->resize(20); }, kDeltaDamaged, kDeltaDamaged},
    {"cut inside a block header", [](Bytes*, Bytes* d, MemoryApplication*) { d->resize(kDeltaHeaderSize + 10); }, kDeltaDamaged, kDeltaDamaged},
    {"cut inside a stream", [](Bytes*, Bytes* d, MemoryApplication*) { d->resize(d->size() / 2); }, kDeltaDamaged, kDeltaDamaged},
    {"its last byte missing", [](Bytes*, Bytes* d, MemoryApplication*) { d->pop_back(); }, kDeltaDamaged, kDeltaDamaged},
    {"a byte of a stream changed", [](Bytes*, Bytes* d, MemoryApplication*) { (*d)[d->size() / 3] ^= 0x10; }, kDeltaDamaged, kDeltaDamaged},
    {"a byte of a block header changed",
     [](Bytes*, Bytes* d, MemoryApplication*) { (*d)[kDeltaHeaderSize + 1] ^= 0x01; }, kDeltaDamaged, kDeltaDamaged},
    {"another magic", [](Bytes*, Bytes* d, MemoryApplication*) { (*d)[3] = '2'; }, kDeltaDamaged, kDeltaDamaged},
    {"an old file with one byte changed", [](Bytes* o, Bytes*, MemoryApplication*) { (*o)[o->size() / 2] ^= 1; }, kDeltaOldMismatch, kDeltaApplied},
    {"an old file a byte shorter", [](Bytes* o, Bytes*, MemoryApplication*) { o->pop_back(); }, kDeltaOldMismatch, kDeltaApplied},
    {"the old file's reads failing", [](Bytes*, Bytes*, MemoryApplication* m) { m->failOldRead = true; }, kDeltaReadFailed,
     kDeltaApplied},
    {"the delta's reads failing", [](Bytes*, Bytes*, MemoryApplication* m) { m->failDeltaRead = true; }, kDeltaReadFailed,
     kDeltaReadFailed},
    {"a full disk after 1 MiB", [](Bytes*, Bytes*, MemoryApplication* m) { m->writeLimit = 1 << 20; }, kDeltaWriteFailed,
     kDeltaApplied},
    // The old file's CRC-32 in the header: another old file to the applier,
    // a damaged delta to the integrity check.
    {"a byte of the old file's CRC-32 in the header changed", [](Bytes*, Bytes* d, MemoryApplication*) { (*d)[17] ^= 4; },
     kDeltaOldMismatch, kDeltaDamaged},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedDeltas : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDeltas, AreRefusedWithTheirResult) {
  // The files and the delta are made once and shared by all rows, as encoding them for each row
  // would be slow. Rows must therefore change only the copies below.
  static Bytes old = X86Like(1200000, 40, SIZE_MAX, 0);
  // Larger than the 1 MiB after which the full disk row stops writing, so that limit is reached.
  static Bytes neu = X86Like(2600000, 40, 500000, 1000);
  static Bytes good = [] {
    Bytes d;
    std::string error;
    EXPECT_TRUE(EncodeDelta(old.data(), old.size(), neu.data(), neu.size(), {}, &d, &error));
    return d;
  }();
  Bytes o = old, d = good;
  MemoryApplication m;
  // The damage is done before Take, because a change of size could move the buffers whose
  // addresses Take is given.
  GetParam().apply(&o, &d, &m);
  m.Take(o.data(), o.size(), d.data(), d.size());
  EXPECT_EQ(GetParam().check, m.Check());
  EXPECT_EQ(GetParam().expected, m.Apply());
  EXPECT_FALSE(m.outside);
  EXPECT_LE(m.written, neu.size());
  // A refusal before the first byte for another old file.
  if (GetParam().expected == kDeltaOldMismatch) {
    // The old file has to be checked before any output is written, so that a wrong one leaves
    // nothing behind.
    EXPECT_EQ(0u, m.written);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDeltas, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
