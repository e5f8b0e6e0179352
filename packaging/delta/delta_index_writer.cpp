// Writing the deltas' index, and reading it back into records.
#include "delta/delta_index_writer.h"

#include <zlib.h>

#include "payload/delta/format.h"
#include "payload/delta/index.h"

namespace {

// Low byte first, and bits above the sixteenth are dropped without notice, so callers check the
// range: 0x1234 becomes 34 12.
void PutHalf(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, which makes the whole word little-endian: 0x12345678 becomes 78 56 34 12.
void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  PutHalf(out, v & 0xFFFF);
  PutHalf(out, v >> 16);
}

// The stored length counts the closing zero: "abc" becomes 04 00 61 62 63 00. The longest text
// taken is therefore kDeltaTextSize - 1 characters. A text that is too long appends nothing, but
// fields written before it stay in out.
bool PutText(std::vector<uint8_t>* out, const std::string& text, std::string* error) {
  if (text.size() + 1 > kDeltaTextSize) {
    *error = "'" + text.substr(0, 80) + "...' is longer than " + std::to_string(kDeltaTextSize - 1) + " characters";
    return false;
  }
  PutHalf(out, static_cast<uint32_t>(text.size() + 1));
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
  return true;
}

// The return after the switch serves values that match no case.
const char* FaultText(DeltaIndexFault fault) {
  switch (fault) {
    case kIndexSound: return "sound";
    case kIndexCut: return "cut short or of another size than it says";
    case kIndexNotOurs: return "not a deltas' index";
    case kIndexCrc: return "damaged (its CRC-32 fails)";
    case kIndexRecord: return "damaged (a record runs past its end or a count is wrong)";
    case kIndexPath: return "a path or an entry name breaks the rules";
    case kIndexTwins: return "two targets or two reuse names differ only in case";
  }
  return "unreadable";
}

}  // namespace

// After a false return out may hold a partly written index, so it is usable only on true.
bool WriteDeltaIndex(const DeltaIndexRecords& records, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  if (records.targets.size() > kDeltaMaxRecords || records.reuse.size() > kDeltaMaxRecords) {
    *error = "more than " + std::to_string(kDeltaMaxRecords) + " delta targets or reuse files";
    return false;
  }
  PutWord(out, kDeltaIndexWord);
  // This word and the next hold places at offsets 4 and 8, filled in once all records are written.
  PutWord(out, 0);  // indexCrc
  PutWord(out, 0);  // indexSize
  PutWord(out, static_cast<uint32_t>(records.targets.size()));
  PutWord(out, static_cast<uint32_t>(records.reuse.size()));
  for (const DeltaTargetRecord& t : records.targets) {
    // The count is stored in 16 bits: 65536 sources would be written as 0.
    if (t.sources.empty() || t.sources.size() > 0xFFFF) {
      *error = "'" + t.target + "' has " + std::to_string(t.sources.size()) + " deltas";
      return false;
    }
    PutWord(out, t.newSize);
    PutWord(out, t.newCrc);
    PutHalf(out, static_cast<uint32_t>(t.sources.size()));
    // The flag records whether a second text follows the target's name; an empty whole writes no
    // text at all.
    PutHalf(out, t.whole.empty() ? 0 : kDeltaWholeFlag);
    if (!PutText(out, t.target, error) || (!t.whole.empty() && !PutText(out, t.whole, error))) return false;
    for (const DeltaSourceRecord& s : t.sources) {
      PutWord(out, s.oldSize);
      PutWord(out, s.oldCrc);
      PutWord(out, s.deltaSize);
      if (!PutText(out, s.counterpart, error) || !PutText(out, s.delta, error)) return false;
    }
  }
  for (const ReuseRecord& r : records.reuse) {
    PutWord(out, r.size);
    PutWord(out, r.crc);
    if (!PutText(out, r.name, error)) return false;
  }
  if (out->size() > kDeltaIndexSizeLimit) {
    *error = "the deltas' index passes " + std::to_string(kDeltaIndexSizeLimit) + " bytes";
    return false;
  }
  // The size goes in before the CRC is computed, and the CRC last, so no summed byte changes
  // afterwards.
  PutDeltaWord(out->data() + 8, static_cast<uint32_t>(out->size()));
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, out->data() + kDeltaIndexCrcStart, static_cast<uInt>(out->size() - kDeltaIndexCrcStart)));
  PutDeltaWord(out->data() + 4, crc);
  // Reading the result back applies the reader's own rules, such as names differing only in case,
  // which the loops above do not check.
  DeltaIndex index;
  DeltaIndexFault fault = ReadDeltaIndex(out->data(), static_cast<uint32_t>(out->size()), &index);
  if (fault != kIndexSound) {
    *error = std::string("the deltas' index would be refused: ") + FaultText(fault);
    return false;
  }
  return true;
}

// The records are emptied first and filled only after the index proves sound. A size over the
// limit is turned down before the cast to 32 bits, which would cut 4 GiB + 100 down to 100.
bool ReadDeltaIndexRecords(const uint8_t* bytes, size_t size, DeltaIndexRecords* records, std::string* error) {
  *records = DeltaIndexRecords();
  DeltaIndex index;
  DeltaIndexFault fault =
      size > kDeltaIndexSizeLimit ? kIndexCut : ReadDeltaIndex(bytes, static_cast<uint32_t>(size), &index);
  if (fault != kIndexSound) {
    *error = std::string("the deltas' index is ") + FaultText(fault);
    return false;
  }
  // Records vary in length, so each one read gives the offset of the next. The walk checks nothing
  // itself and relies on the check above.
  uint32_t at = index.firstTarget;
  for (uint32_t i = 0; i < index.targetCount; ++i) {
    DeltaTarget t;
    ReadDeltaTarget(index, at, &t);
    DeltaTargetRecord record;
    record.newSize = t.newSize;
    record.newCrc = t.newCrc;
    record.target = t.target;
    // A null whole means there is none; a std::string must not be assigned a null pointer.
    if (t.whole) record.whole = t.whole;
    // Sources are walked with their own offset; the step to the next target comes from t.next, not
    // from where s ends.
    uint32_t s = t.firstSource;
    for (uint32_t k = 0; k < t.sourceCount; ++k) {
      DeltaSource source;
      ReadDeltaSource(index, s, &source);
      record.sources.push_back({source.oldSize, source.oldCrc, source.deltaSize, source.counterpart, source.delta});
      s = source.next;
    }
    records->targets.push_back(record);
    at = t.next;
  }
  at = index.firstReuse;
  for (uint32_t i = 0; i < index.reuseCount; ++i) {
    ReuseFile r;
    ReadReuseFile(index, at, &r);
    records->reuse.push_back({r.size, r.crc, r.name});
    at = r.next;
  }
  return true;
}
