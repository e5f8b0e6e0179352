// The imploded method: an LZ77 window of 4 or 8 KiB whose literals, lengths
// and distances are coded with two or three Shannon-Fano tables.
#include <cstdlib>
#include <cstring>

#include "payload/zip/zip_format.h"
#include "payload/zip/zipread.h"

namespace {

enum { kTableSize = 1 << 16, kInvalid = 0xFFFF, kWindow = 8192 };

struct BitReader {
  uint32_t bits;
  int count;
  int padding;  // zero bits added past the end of the compressed data
  unsigned char* at;
  uint32_t left;

  int Byte() {
    if (left == 0) {
      left = ZipFillInput();
      at = gZip.inBuf;
      if (left == 0) return -1;
    }
    --left;
    return *at++;
  }
  void Need(int n) {
    while (count < n) {
      int b = Byte();
      if (b < 0) {
        b = 0;
        padding += 8;
      }
      bits |= (uint32_t)b << count;
      count += 8;
    }
  }
  uint32_t Get(int n) {
    Need(n);
    uint32_t v = bits & ((1u << n) - 1);
    bits >>= n;
    count -= n;
    return v;
  }
  // True once bits past the end of the data have been taken.
  bool Overrun() const { return padding > count; }
};

struct Table {
  uint16_t* entries;  // indexed by the next `bits` stream bits: value << 5 | code length
  int bits;           // the longest code length
};

// Reads one stored table of count bit lengths and fills the lookup table.
// False when the table is not a well-formed prefix code.
bool ReadTable(BitReader& in, int count, Table* t) {
  unsigned char lengths[256];
  int bytes = in.Byte() + 1, k = 0;
  if (bytes <= 0) return false;
  while (bytes--) {
    int b = in.Byte();
    if (b < 0) return false;
    int run = (b >> 4) + 1, len = (b & 15) + 1;
    if (k + run > count) return false;
    while (run--) lengths[k++] = (unsigned char)len;
  }
  if (k != count) return false;
  int longest = 0;
  for (int v = 0; v < count; ++v)
    if (lengths[v] > longest) longest = lengths[v];
  uint16_t* table = t->entries;
  uint32_t size = 1u << longest;
  t->bits = longest;
  for (uint32_t i = 0; i < size; ++i) table[i] = kInvalid;
  // Codes are given from the longest length down, and within one length
  // from the last value down, each the previous plus the previous step.
  uint32_t code = 0, step = 0;
  int last = 0;
  for (int len = 16; len >= 1; --len) {
    for (int v = count - 1; v >= 0; --v) {
      if (lengths[v] != len) continue;
      code += step;
      if (len != last) {
        last = len;
        step = 1u << (16 - len);
      }
      if (code + step > (1u << 16)) return false;
      uint32_t reversed = 0;
      for (int i = 0; i < 16; ++i)
        if (code & (1u << i)) reversed |= 1u << (15 - i);
      for (uint32_t i = reversed & ((1u << len) - 1); i < size; i += 1u << len) {
        if (table[i] != kInvalid) return false;  // two codes share a prefix
        table[i] = (uint16_t)(v << 5 | len);
      }
    }
  }
  return true;
}

// Decodes one value; -1 for a bit pattern that no code has.
int Decode(BitReader& in, const Table& t) {
  in.Need(t.bits);
  unsigned e = t.entries[in.bits & ((1u << t.bits) - 1)];
  if (e == kInvalid) return -1;
  in.bits >>= e & 31;
  in.count -= e & 31;
  return (int)(e >> 5);
}

}  // namespace

int ZipExplode(uint16_t flags, uint32_t usize) {
  bool bigWindow = (flags & kZipFlagBigWindow) != 0, threeTables = (flags & kZipFlagThreeTrees) != 0;
  uint16_t* tables = (uint16_t*)malloc(3 * kTableSize * sizeof(uint16_t));
  unsigned char* window = (unsigned char*)calloc(kWindow, 1);
  if (!tables || !window) {
    free(tables);
    free(window);
    return kZipNoMemory;
  }
  Table literals = {tables, 0}, lengths = {tables + kTableSize, 0},
        distances = {tables + 2 * kTableSize, 0};
  BitReader in = {};
  int result = kZipOk;
  if ((threeTables && !ReadTable(in, 256, &literals)) || !ReadTable(in, 64, &lengths) ||
      !ReadTable(in, 64, &distances)) {
    result = kZipError;
  }
  int lowBits = bigWindow ? 7 : 6;
  uint32_t minLength = threeTables ? 3 : 2;
  uint32_t done = 0;
  unsigned char* outBuf = gZip.outBuf;
  while (!result && done < usize && !ZipWriteStopped()) {
    uint32_t length, distance;
    if (in.Get(1)) {
      int lit = threeTables ? Decode(in, literals) : (int)in.Get(8);
      if (lit < 0) break;
      length = 1;
      distance = 0;
      window[done & (kWindow - 1)] = (unsigned char)lit;
      outBuf[gZip.outCount++] = (unsigned char)lit;
      ++done;
      if (gZip.outCount == kBlockSize) ZipFlushOutput(false);
    } else {
      uint32_t low = in.Get(lowBits);
      int high = Decode(in, distances);
      if (high < 0) break;
      distance = ((uint32_t)high << lowBits | low) + 1;
      int len = Decode(in, lengths);
      if (len < 0) break;
      length = (uint32_t)len;
      if (length == 63) length += in.Get(8);
      length += minLength;
      if (length > usize - done) length = usize - done;
      // Bytes before the start of the output read as zeros: the window
      // starts cleared and is written only up to the current position.
      while (length--) {
        unsigned char b = window[(done - distance) & (kWindow - 1)];
        window[done & (kWindow - 1)] = b;
        outBuf[gZip.outCount++] = b;
        ++done;
        if (gZip.outCount == kBlockSize) {
          ZipFlushOutput(false);
          if (ZipWriteStopped()) break;
        }
      }
    }
    if (in.Overrun()) {
      result = gZip.inShort ? kZipUnexpectedEnd : kZipError;
      break;
    }
  }
  if (!result && done < usize && !ZipWriteStopped()) result = gZip.inShort ? kZipUnexpectedEnd : kZipError;
  free(tables);
  free(window);
  return result;
}
