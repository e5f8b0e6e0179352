// The delta encoder: the suffix array of the old file, the new file scanned
// piece by piece for approximate matches, the matches cut into blocks, each
// block's streams deflated, the delta put together in order.
#include "delta/delta_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "delta/suffix_sort.h"
#include "payload/delta/format.h"

namespace {

// A new exact match must agree with the new file in this many bytes more
// than the alignment in use does before it takes over: a triple of its own
// costs about that much.
constexpr int64_t kMatchGain = 8;

// A match longer than this, found one byte before, is taken one byte
// shorter rather than searched again: in long runs (zeros, padding) every
// search compares the whole run against the runs of the old file, while a
// longer match elsewhere makes little difference there.
constexpr uint32_t kLongMatch = 64;

// The largest old file whose two deltas (branch operands as they are and
// converted) are made at the same time.
constexpr size_t kDeltaBothAtOnce = 32u << 20;

struct OldFile {
  const uint8_t* data;
  uint32_t size;
  const int32_t* sa;
};

// A stretch of the new file: diff bytes against the old file from oldStart,
// then extra bytes.
struct Stretch {
  uint32_t newStart, diff, oldStart, extra;
};

// A control triple with the places of its bytes.
struct Triple {
  uint32_t newStart, diff, oldStart, extra;
  int32_t seek;
};

uint32_t CommonPrefix(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  while (n - i >= 64 && std::memcmp(a + i, b + i, 64) == 0) i += 64;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The longest exact match of the length bytes at p in the old file, found
// by binary search over its suffix array; its old position in *where. Each
// step compares from the prefix that both ends of the range share with p.
uint32_t LongestMatch(const OldFile& old, const uint8_t* p, uint32_t length, uint32_t* where) {
  *where = 0;
  if (old.size == 0 || length == 0) return 0;
  auto prefixAt = [&](int32_t index, uint32_t from) {
    uint32_t start = static_cast<uint32_t>(old.sa[index]);
    uint32_t n = std::min(old.size - start, length);
    return from + CommonPrefix(old.data + start + from, p + from, n - from);
  };
  int32_t lo = 0, hi = static_cast<int32_t>(old.size) - 1;
  uint32_t lcpLo = prefixAt(lo, 0), lcpHi = prefixAt(hi, 0);
  while (hi - lo > 1) {
    int32_t mid = lo + (hi - lo) / 2;
    uint32_t l = prefixAt(mid, std::min(lcpLo, lcpHi));
    uint32_t start = static_cast<uint32_t>(old.sa[mid]);
    if (l == length) {
      *where = start;
      return l;
    }
    if (start + l == old.size || old.data[start + l] < p[l]) {
      lo = mid;
      lcpLo = l;
    } else {
      hi = mid;
      lcpHi = l;
    }
  }
  bool takeLo = lcpLo >= lcpHi;
  *where = static_cast<uint32_t>(old.sa[takeLo ? lo : hi]);
  return takeLo ? lcpLo : lcpHi;
}

// Scans new bytes begin up to end for approximate matches and appends the
// stretches that cover them, front to back.
void ScanPiece(const OldFile& old, const uint8_t* neu, uint32_t begin, uint32_t end, std::vector<Stretch>* out) {
  if (old.size == 0) {
    out->push_back({begin, 0, 0, end - begin});
    return;
  }
  // The alignment in use starts with the new file's own offset.
  uint32_t lastScan = begin;
  uint32_t lastPos = std::min(begin, old.size);
  int64_t lastOffset = static_cast<int64_t>(lastPos) - lastScan;
  auto predicts = [&](uint32_t i) {
    int64_t o = i + lastOffset;
    return o >= 0 && o < old.size && old.data[o] == neu[i];
  };
  uint32_t scan = begin, length = 0, pos = 0;
  while (scan < end) {
    // score: how many of the new bytes from scan up to scored the
    // alignment in use predicts.
    int64_t score = 0;
    scan += length;
    uint32_t scored = scan;
    bool follows = false;  // the match found one byte before goes on here
    for (; scan < end; ++scan) {
      if (follows && length > kLongMatch) {
        --length;
        ++pos;
      } else {
        length = LongestMatch(old, neu + scan, end - scan, &pos);
      }
      follows = true;
      for (; scored < scan + length; ++scored)
        if (predicts(scored)) ++score;
      // The match is the alignment in use going on, or clearly better.
      if ((length == score && length != 0) || length > score + kMatchGain) break;
      if (scored > scan) {
        if (predicts(scan)) --score;
      } else {
        scored = scan + 1;
      }
    }
    if (length == score && scan != end) continue;
    // The alignment in use ends: from lastScan it runs forwards while it
    // agrees in more than half of its bytes, the new match runs backwards
    // from scan likewise, and the bytes between are extra.
    uint32_t forward = 0;
    {
      int64_t agree = 0, best = 0;
      for (uint32_t i = 0; lastScan + i < scan && lastPos + i < old.size;) {
        if (old.data[lastPos + i] == neu[lastScan + i]) ++agree;
        ++i;
        if (2 * agree - i > 2 * best - forward) {
          best = agree;
          forward = i;
        }
      }
    }
    uint32_t backward = 0;
    if (scan < end) {
      int64_t agree = 0, best = 0;
      for (uint32_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old.data[pos - i] == neu[scan - i]) ++agree;
        if (2 * agree - i > 2 * best - backward) {
          best = agree;
          backward = i;
        }
      }
    }
    if (lastScan + forward > scan - backward) {
      // Both claim the bytes between: the cut goes where the forward
      // alignment has gained most over the backward one.
      uint32_t overlap = (lastScan + forward) - (scan - backward);
      uint32_t from = scan - backward;
      int64_t gain = 0, best = 0;
      uint32_t cut = 0;
      for (uint32_t i = 0; i < overlap; ++i) {
        uint32_t q = from + i;
        if (neu[q] == old.data[lastPos + (q - lastScan)]) ++gain;
        if (neu[q] == old.data[pos - backward + i]) --gain;
        if (gain > best) {
          best = gain;
          cut = i + 1;
        }
      }
      forward = forward - overlap + cut;
      backward -= cut;
    }
    out->push_back({lastScan, forward, lastPos, (scan - backward) - (lastScan + forward)});
    lastScan = scan - backward;
    lastPos = pos - backward;
    lastOffset = static_cast<int64_t>(pos) - scan;
  }
}

// Runs job(0) .. job(count - 1) on threads threads.
template <typename Job>
void RunParallel(size_t count, unsigned threads, const Job& job) {
  threads = static_cast<unsigned>(std::min<size_t>(threads, count));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<size_t> next(0);
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
}

// The triples of every stretch with bytes, each taking the old position
// where the one before left it; a seek goes into the triple before the
// stretch that needs it (a first triple of its own at the start).
std::vector<Triple> TriplesOf(const std::vector<Stretch>& stretches) {
  std::vector<Triple> triples;
  uint32_t position = 0;
  for (const Stretch& s : stretches) {
    if (s.diff == 0 && s.extra == 0) continue;
    if (s.diff > 0 && s.oldStart != position) {
      int32_t seek = static_cast<int32_t>(static_cast<int64_t>(s.oldStart) - position);
      if (triples.empty())
        triples.push_back({s.newStart, 0, position, 0, seek});
      else
        triples.back().seek = seek;
      position = s.oldStart;
    }
    triples.push_back({s.newStart, s.diff, position, s.extra, 0});
    position += s.diff;
  }
  return triples;
}

unsigned NumberSize(uint32_t v) {
  unsigned char scratch[kDeltaMaxNumberBytes];
  return static_cast<unsigned>(PutDeltaNumber(scratch, v));
}

unsigned TripleSize(const Triple& t) { return NumberSize(t.diff) + NumberSize(t.extra) + NumberSize(ZigzagOf(t.seek)); }

// Cuts the triples into blocks of at most kDeltaBlockLimit new bytes and
// kDeltaControlLimit control bytes; a triple across a block's end is split
// there, its first part without a seek.
std::vector<std::vector<Triple>> BlocksOf(const std::vector<Triple>& triples) {
  std::vector<std::vector<Triple>> blocks(1);
  uint32_t newBytes = 0, controlBytes = 0;
  auto close = [&] {
    blocks.emplace_back();
    newBytes = controlBytes = 0;
  };
  for (Triple t : triples) {
    for (;;) {
      if (controlBytes + TripleSize(t) > kDeltaControlLimit) close();
      uint32_t room = kDeltaBlockLimit - newBytes;
      if (room == 0) {
        close();
        continue;
      }
      if (t.diff + t.extra <= room) {
        blocks.back().push_back(t);
        newBytes += t.diff + t.extra;
        controlBytes += TripleSize(t);
        break;
      }
      Triple head = t;
      head.seek = 0;
      if (room <= t.diff) {
        head.diff = room;
        head.extra = 0;
        t.diff -= room;
        t.oldStart += room;
      } else {
        head.extra = room - t.diff;
        t.oldStart += t.diff;
        t.extra -= head.extra;
        t.diff = 0;
      }
      t.newStart += room;
      blocks.back().push_back(head);
      controlBytes += TripleSize(head);
      close();
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

void PutNumber(std::vector<uint8_t>* out, uint32_t v) {
  unsigned char bytes[kDeltaMaxNumberBytes];
  out->insert(out->end(), bytes, bytes + PutDeltaNumber(bytes, v));
}

// A raw deflate stream of the data at zlib's level 9, the smaller of the
// default and the filtered strategy (the diff bytes are mostly zeros beside
// small numbers, which the filtered one sometimes codes better).
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> best;
  if (data.empty()) return best;
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, strategy) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    if (best.empty() || out.size() < best.size()) best.swap(out);
  }
  return best;
}

struct PackedBlock {
  DeltaBlockHeader header;
  std::vector<uint8_t> control[3], values, places, extra;
};

PackedBlock PackBlock(const OldFile& old, const uint8_t* neu, const std::vector<Triple>& triples) {
  std::vector<uint8_t> control[3], places, values, extra;
  size_t extraBytes = 0;
  uint32_t diffBytes = 0;
  for (const Triple& t : triples) extraBytes += t.extra;
  extra.resize(extraBytes);
  uint8_t* e = extra.data();
  uint32_t zeros = 0;  // since the last changed diff byte
  for (const Triple& t : triples) {
    PutNumber(&control[0], t.diff);
    PutNumber(&control[1], t.extra);
    PutNumber(&control[2], ZigzagOf(t.seek));
    const uint8_t* n = neu + t.newStart;
    const uint8_t* o = old.data + t.oldStart;
    for (uint32_t k = 0; k < t.diff; ++k) {
      uint8_t d = static_cast<uint8_t>(n[k] - o[k]);
      if (d == 0) {
        ++zeros;
        continue;
      }
      PutNumber(&places, zeros);
      values.push_back(d);
      zeros = 0;
    }
    diffBytes += t.diff;
    if (t.extra) std::memcpy(e, n + t.diff, t.extra);
    e += t.extra;
  }
  PackedBlock b;
  for (int k = 0; k < 3; ++k) {
    b.control[k] = Deflate(control[k]);
    b.header.controlLength[k] = static_cast<uint32_t>(control[k].size());
    b.header.controlPacked[k] = static_cast<uint32_t>(b.control[k].size());
  }
  b.places = Deflate(places);
  b.values = Deflate(values);
  b.extra = Deflate(extra);
  b.header.diffLength = diffBytes;
  b.header.changedCount = static_cast<uint32_t>(values.size());
  b.header.placesPacked = static_cast<uint32_t>(b.places.size());
  b.header.valuesPacked = static_cast<uint32_t>(b.values.size());
  b.header.extraLength = static_cast<uint32_t>(extra.size());
  b.header.extraPacked = static_cast<uint32_t>(b.extra.size());
  return b;
}

uint32_t CrcOf(const uint8_t* data, size_t size) {
  uint32_t crc = crc32(0, Z_NULL, 0);
  while (size > 0) {
    uInt piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return crc;
}

size_t HeaderSize(const DeltaBlockHeader& h) {
  unsigned char scratch[kDeltaMaxBlockHeaderSize];
  return static_cast<size_t>(WriteDeltaBlockHeader(h, scratch));
}

// The bytes of a file with the operand of every branch converted, as the
// format draws it; empty when the file has no branch.
std::vector<uint8_t> WithBranchesConverted(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  for (size_t p = 0; p + 4 < size; ++p) {
    if (!IsDeltaBranch(data, 0, static_cast<int32_t>(p))) continue;
    if (out.empty()) out.assign(data, data + size);
    PutDeltaWord(out.data() + p + 1, ConvertDeltaOperand(DeltaWord(data + p + 1), static_cast<uint32_t>(p), false));
  }
  return out;
}

// The blocks of the delta of neu against old (both as the delta's streams
// see them: converted or not), with their total size, header included.
std::vector<PackedBlock> EncodeBlocks(const uint8_t* oldFile, size_t oldSize, const uint8_t* newFile, size_t newSize,
                                      unsigned threads, uint64_t* total) {
  std::vector<int32_t> sa(oldSize);
  SortSuffixes(oldFile, static_cast<int32_t>(oldSize), sa.data());
  OldFile old{oldFile, static_cast<uint32_t>(oldSize), sa.data()};

  size_t pieces = (newSize + kDeltaScanPiece - 1) / kDeltaScanPiece;
  std::vector<std::vector<Stretch>> found(pieces);
  RunParallel(pieces, threads, [&](size_t i) {
    uint32_t begin = static_cast<uint32_t>(i * kDeltaScanPiece);
    uint32_t end = static_cast<uint32_t>(std::min<size_t>(newSize, begin + static_cast<size_t>(kDeltaScanPiece)));
    ScanPiece(old, newFile, begin, end, &found[i]);
  });
  std::vector<Stretch> stretches;
  for (std::vector<Stretch>& f : found) stretches.insert(stretches.end(), f.begin(), f.end());
  std::vector<std::vector<Triple>> blocks = BlocksOf(TriplesOf(stretches));

  std::vector<PackedBlock> packed(blocks.size());
  RunParallel(blocks.size(), threads, [&](size_t i) { packed[i] = PackBlock(old, newFile, blocks[i]); });
  *total = kDeltaHeaderSize;
  for (const PackedBlock& b : packed)
    *total += HeaderSize(b.header) + b.control[0].size() + b.control[1].size() + b.control[2].size() +
              b.values.size() + b.places.size() + b.extra.size();
  return packed;
}

}  // namespace

bool EncodeDelta(const uint8_t* oldFile, size_t oldSize, const uint8_t* newFile, size_t newSize,
                 const DeltaEncoderOptions& options, std::vector<uint8_t>* delta, std::string* error) {
  delta->clear();
  if (oldSize > kDeltaOldSizeLimit) {
    *error = "the old file has " + std::to_string(oldSize) + " bytes; a delta is made against at most " +
             std::to_string(kDeltaOldSizeLimit) + " bytes (128 MiB)";
    return false;
  }
  if (newSize > kDeltaFileLimit) {
    *error = "the new file has " + std::to_string(newSize) + " bytes; a delta makes at most " +
             std::to_string(kDeltaFileLimit) + " bytes";
    return false;
  }
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());

  // The delta is made both ways, with the branch operands as they are and
  // converted, and the smaller is kept (the plain one on a tie): converting
  // gains on code that moved and loses elsewhere. The two run at the same
  // time for an old file of up to kDeltaBothAtOnce bytes and one after the
  // other beyond (one suffix array at a time, for the memory of a 32-bit
  // patchpack.exe). A new file beyond the old file's limit is taken as it
  // is, for the memory of its converted copy.
  uint64_t total = 0, convertedTotal = 0;
  std::vector<PackedBlock> packed, converted;
  std::vector<uint8_t> oldConverted, newConverted;
  bool always = options.branches == DeltaBranches::kAlways;
  if (always || (options.branches == DeltaBranches::kSmaller && newSize <= kDeltaOldSizeLimit)) {
    oldConverted = WithBranchesConverted(oldFile, oldSize);
    newConverted = WithBranchesConverted(newFile, newSize);
  }
  bool tryConverted = always || !oldConverted.empty() || !newConverted.empty();
  if (tryConverted) {
    if (oldConverted.empty()) oldConverted.assign(oldFile, oldFile + oldSize);
    if (newConverted.empty()) newConverted.assign(newFile, newFile + newSize);
  }
  if (always) {
    converted = EncodeBlocks(oldConverted.data(), oldSize, newConverted.data(), newSize, threads, &convertedTotal);
  } else if (tryConverted && oldSize > kDeltaBothAtOnce) {
    converted = EncodeBlocks(oldConverted.data(), oldSize, newConverted.data(), newSize, threads, &convertedTotal);
    packed = EncodeBlocks(oldFile, oldSize, newFile, newSize, threads, &total);
  } else if (tryConverted) {
    std::thread other([&] {
      converted = EncodeBlocks(oldConverted.data(), oldSize, newConverted.data(), newSize, threads, &convertedTotal);
    });
    packed = EncodeBlocks(oldFile, oldSize, newFile, newSize, threads, &total);
    other.join();
  } else {
    packed = EncodeBlocks(oldFile, oldSize, newFile, newSize, threads, &total);
  }
  DeltaHeader h;
  h.flags = 0;
  if (always || (tryConverted && convertedTotal < total)) {
    packed.swap(converted);
    total = convertedTotal;
    h.flags = kDeltaBranchFlag;
  }
  if (total > 0xFFFFFFFFull) {
    *error = "the delta would pass 4 GiB";
    return false;
  }
  delta->resize(kDeltaHeaderSize);
  for (const PackedBlock& b : packed) {
    unsigned char header[kDeltaMaxBlockHeaderSize];
    delta->insert(delta->end(), header, header + WriteDeltaBlockHeader(b.header, header));
    for (const std::vector<uint8_t>* s : {&b.control[0], &b.control[1], &b.control[2], &b.values, &b.places, &b.extra})
      delta->insert(delta->end(), s->begin(), s->end());
  }
  h.deltaSize = static_cast<uint32_t>(total);
  h.oldSize = static_cast<uint32_t>(oldSize);
  h.oldCrc = CrcOf(oldFile, oldSize);
  h.newSize = static_cast<uint32_t>(newSize);
  h.newCrc = CrcOf(newFile, newSize);
  h.blockCount = static_cast<uint32_t>(packed.size());
  h.deltaCrc = 0;
  WriteDeltaHeader(h, delta->data());
  h.deltaCrc = CrcOf(delta->data() + kDeltaCrcStart, delta->size() - kDeltaCrcStart);
  PutDeltaWord(delta->data() + 4, h.deltaCrc);
  return true;
}
