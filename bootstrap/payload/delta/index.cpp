// Reading the deltas' index: one pass that checks every record and text,
// then readers that trust what that pass checked.
#include "payload/delta/index.h"

#include <zlib.h>

#include "environment/text.h"
#include "payload/delta/format.h"

namespace {

uint32_t Half(const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

// The text at *at: checked, moved past. Null when it breaks the text rules.
const char* TakeText(const DeltaIndex& index, uint32_t* at) {
  // *at never passes index.size, so this difference cannot wrap, whereas a test of *at + 2 against
  // the size could.
  if (index.size - *at < 2) return nullptr;
  uint32_t length = Half(index.bytes + *at);
  // The length counts the zero byte, so 0 is as wrong as a length beyond the rest: with 6 bytes
  // left, 4 is the longest that fits behind the half word.
  if (length == 0 || length > kDeltaTextSize || index.size - *at - 2 < length) return nullptr;
  const char* text = reinterpret_cast<const char*>(index.bytes + *at + 2);
  // A zero byte inside would end the C string early while the stored length still moved the offset
  // over the hidden rest.
  for (uint32_t i = 0; i + 1 < length; ++i)
    if (!text[i]) return nullptr;
  if (text[length - 1]) return nullptr;
  *at += 2 + length;
  return text;
}

// The text at at, already checked.
const char* TextAt(const DeltaIndex& index, uint32_t* at) {
  // Nothing is bounded here: the offset must come from a walk that ReadDeltaIndex has passed.
  const char* text = reinterpret_cast<const char*>(index.bytes + *at + 2);
  *at += 2 + Half(index.bytes + *at);
  return text;
}

// Stops at the first difference or at the end of a, so the last comparison is true only when both
// texts end together.
bool SameName(const char* a, const char* b) {
  while (*a && AsciiLower(*a) == AsciiLower(*b)) ++a, ++b;
  return AsciiLower(*a) == AsciiLower(*b);
}

// A part of a path from start up to end: not empty, not only dots and blanks.
bool IsPart(const char* start, const char* end) {
  if (start == end) return false;
  for (const char* p = start; p < end; ++p)
    if (*p != '.' && *p != ' ') return true;
  return false;
}

// With backslashes refused first, IsDeltaPath sees the whole text as a single part.
bool IsPlainName(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p == '\\') return false;
  return IsDeltaPath(text);
}

}  // namespace

bool IsDeltaPath(const char* text) {
  const char* part = text;
  for (const char* p = text;; ++p) {
    // Bytes from 128 up would be negative as a signed char and fall under the control character
    // test below.
    unsigned char c = static_cast<unsigned char>(*p);
    // The zero byte closes the last part just as a backslash closes the others, so "a\" fails on
    // its empty last part and "a\..\b" on its middle one.
    if (c == '\\' || c == 0) {
      if (!IsPart(part, p)) return false;
      if (c == 0) return true;
      part = p + 1;
    } else if (c < 32 || c == '/' || c == ':') {
      return false;
    }
  }
}

bool IsDeltaEntryName(const char* text) { return text[0] == '~' && IsPlainName(text); }

DeltaIndexFault ReadDeltaIndex(const unsigned char* bytes, uint32_t size, DeltaIndex* out) {
  // The pointer is kept, not the bytes: they must outlive the index and every text read from it.
  // After a fault, out may be only partly filled.
  out->bytes = bytes;
  out->size = size;
  if (size < kDeltaIndexHeaderSize) return kIndexCut;
  if (DeltaWord(bytes) != kDeltaIndexWord) return kIndexNotOurs;
  if (DeltaWord(bytes + 8) != size) return kIndexCut;
  // The size was matched first, so the CRC runs exactly to the end of the index; it starts behind
  // the tag and its own field.
  if (static_cast<uint32_t>(crc32(0, bytes + kDeltaIndexCrcStart, size - kDeltaIndexCrcStart)) != DeltaWord(bytes + 4))
    return kIndexCrc;
  out->targetCount = DeltaWord(bytes + 12);
  out->reuseCount = DeltaWord(bytes + 16);
  // The cap also bounds the twin search below: 10000 records make 49,995,000 pairs.
  if (out->targetCount > kDeltaMaxRecords || out->reuseCount > kDeltaMaxRecords) return kIndexRecord;
  out->firstTarget = kDeltaIndexHeaderSize;
  uint32_t at = out->firstTarget;
  for (uint32_t t = 0; t < out->targetCount; ++t) {
    if (size - at < kDeltaTargetFixedSize) return kIndexRecord;
    uint32_t sources = Half(bytes + at + 8), flags = Half(bytes + at + 10);
    // An unknown flag bit is refused, since it could stand for a field that this walk would
    // misread.
    if (sources == 0 || (flags & ~kDeltaWholeFlag)) return kIndexRecord;
    at += kDeltaTargetFixedSize;
    const char* target = TakeText(*out, &at);
    if (!target) return kIndexRecord;
    if (!IsDeltaPath(target)) return kIndexPath;
    if (flags & kDeltaWholeFlag) {
      const char* whole = TakeText(*out, &at);
      if (!whole) return kIndexRecord;
      if (!IsDeltaEntryName(whole)) return kIndexPath;
    }
    for (uint32_t s = 0; s < sources; ++s) {
      if (size - at < kDeltaSourceFixedSize) return kIndexRecord;
      at += kDeltaSourceFixedSize;
      const char* counterpart = TakeText(*out, &at);
      // A failed counterpart leaves delta null too, so one test covers both texts.
      const char* delta = counterpart ? TakeText(*out, &at) : nullptr;
      if (!delta) return kIndexRecord;
      if (!IsDeltaPath(counterpart) || !IsDeltaEntryName(delta)) return kIndexPath;
    }
  }
  // Records vary in length, so the reuse records' start is known only once every target has been
  // walked.
  out->firstReuse = at;
  for (uint32_t r = 0; r < out->reuseCount; ++r) {
    if (size - at < kReuseFixedSize) return kIndexRecord;
    at += kReuseFixedSize;
    const char* name = TakeText(*out, &at);
    if (!name) return kIndexRecord;
    if (!IsPlainName(name)) return kIndexPath;
  }
  // Bytes left over mean that the counts and the records disagree.
  if (at != size) return kIndexRecord;
  // Twins: a target, or a reuse name, twice under one spelling of Windows.
  DeltaTarget a, b;
  // The readers check no bounds, so this search must wait until the whole walk has passed. The
  // body sets a.next before the loop step uses it.
  for (uint32_t i = 0, p = out->firstTarget; i < out->targetCount; ++i, p = a.next) {
    ReadDeltaTarget(*out, p, &a);
    for (uint32_t j = i + 1, q = a.next; j < out->targetCount; ++j, q = b.next) {
      ReadDeltaTarget(*out, q, &b);
      if (SameName(a.target, b.target)) return kIndexTwins;
    }
  }
  ReuseFile x, y;
  for (uint32_t i = 0, p = out->firstReuse; i < out->reuseCount; ++i, p = x.next) {
    ReadReuseFile(*out, p, &x);
    for (uint32_t j = i + 1, q = x.next; j < out->reuseCount; ++j, q = y.next) {
      ReadReuseFile(*out, q, &y);
      if (SameName(x.name, y.name)) return kIndexTwins;
    }
  }
  return kIndexSound;
}

// The delta records are walked only to find next; the caller reads them with ReadDeltaSource, from
// firstSource on, sourceCount times.
void ReadDeltaTarget(const DeltaIndex& index, uint32_t offset, DeltaTarget* out) {
  const unsigned char* p = index.bytes + offset;
  out->newSize = DeltaWord(p);
  out->newCrc = DeltaWord(p + 4);
  out->sourceCount = Half(p + 8);
  uint32_t flags = Half(p + 10);
  uint32_t at = offset + kDeltaTargetFixedSize;
  out->target = TextAt(index, &at);
  // The flag alone tells whether a second text follows; reading it wrongly would shift every later
  // offset.
  out->whole = flags & kDeltaWholeFlag ? TextAt(index, &at) : nullptr;
  out->firstSource = at;
  for (uint32_t s = 0; s < out->sourceCount; ++s) {
    at += kDeltaSourceFixedSize;
    TextAt(index, &at);
    TextAt(index, &at);
  }
  out->next = at;
}

void ReadDeltaSource(const DeltaIndex& index, uint32_t offset, DeltaSource* out) {
  const unsigned char* p = index.bytes + offset;
  out->oldSize = DeltaWord(p);
  out->oldCrc = DeltaWord(p + 4);
  out->deltaSize = DeltaWord(p + 8);
  uint32_t at = offset + kDeltaSourceFixedSize;
  out->counterpart = TextAt(index, &at);
  out->delta = TextAt(index, &at);
  out->next = at;
}

void ReadReuseFile(const DeltaIndex& index, uint32_t offset, ReuseFile* out) {
  const unsigned char* p = index.bytes + offset;
  out->size = DeltaWord(p);
  out->crc = DeltaWord(p + 4);
  uint32_t at = offset + kReuseFixedSize;
  out->name = TextAt(index, &at);
  out->next = at;
}

// Each record tried overwrites out, and the loop takes its next offset from there; after false,
// out holds the last record tried, or is untouched when there are none.
bool FindReuseFile(const DeltaIndex& index, const char* name, ReuseFile* out) {
  uint32_t at = index.firstReuse;
  for (uint32_t i = 0; i < index.reuseCount; ++i, at = out->next) {
    ReadReuseFile(index, at, out);
    if (SameName(out->name, name)) return true;
  }
  return false;
}
