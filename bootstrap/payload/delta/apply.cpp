// The delta applier: the header and the old file checked first, then block
// by block: the six streams inflated whole into the work area (the diff
// bytes spread from their values and places), the control triples run
// against them, the new file written in pieces of kDeltaOutputChunk bytes.
#include "payload/delta/apply.h"

#include <zlib.h>

#include <cstring>

namespace {

// With branch operands converted, the output buffer keeps this many bytes
// when it is written: the four before the undecided ones (a decision looks
// at them) and the four undecided ones (whose decision needs the bytes up
// to four behind them).
enum { kBranchCarry = 8, kBranchLook = 4 };

// One application's state, handed to every helper and to zlib's callbacks.
struct Run {
  const DeltaIo* io;
  DeltaWork* work;
  DeltaResult failure;     // what a helper ran into; kDeltaApplied while none
  uint32_t deltaRead;      // bytes of the delta read so far
  uint32_t deltaSize;      // the header's, once read
  uint32_t deltaCrc;       // of the bytes read from kDeltaCrcStart on
  bool branches;           // branch operands converted
  // The stream being inflated.
  uint32_t streamLeft;     // its packed bytes not yet handed to zlib
  unsigned char* target;   // where its next bytes go
  uint32_t targetLeft;     // how many it may still give
  bool overflow;           // it gave more than its length
  // The places stream being read: the diff bytes spread as it goes.
  bool places;
  uint32_t number, numberShift, numberBytes;  // the LEB128 number being read
  uint32_t diffAt;         // diff bytes spread so far
  uint32_t valuesAt;       // values moved so far
  uint32_t valuesStart;    // where the values lie
  uint32_t diffLength, changedCount;
  // The new file: work->output holds its bytes from outputBase on.
  uint32_t oldSize;
  uint32_t oldPosition;
  uint32_t outputBase;
  uint32_t outputFill;     // bytes in work->output
  uint32_t outputDecided;  // of them, those whose branch decision is made
  uint32_t outputWritten;  // of them, those already written
  uint32_t newWritten;
  uint32_t newCrc;
};

bool Fail(Run* run, DeltaResult result) {
  if (run->failure == kDeltaApplied) run->failure = result;
  return false;
}

// Reads exactly size bytes of the delta into buffer; a delta that ends
// before them is damaged.
bool ReadDeltaBytes(Run* run, unsigned char* buffer, uint32_t size) {
  uint32_t got = 0;
  while (got < size) {
    int32_t n = run->io->readDelta(run->io->context, buffer + got, size - got);
    if (n < 0 || static_cast<uint32_t>(n) > size - got) return Fail(run, kDeltaReadFailed);
    if (n == 0) return Fail(run, kDeltaDamaged);
    got += static_cast<uint32_t>(n);
  }
  uint32_t skip = 0;  // header bytes in front of those deltaCrc covers
  if (run->deltaRead < kDeltaCrcStart) skip = kDeltaCrcStart - run->deltaRead < size ? kDeltaCrcStart - run->deltaRead : size;
  run->deltaCrc = crc32(run->deltaCrc, buffer + skip, size - skip);
  run->deltaRead += size;
  return true;
}

// The bytes of the delta that its header says are still to come.
uint32_t DeltaLeft(const Run* run) { return run->deltaSize - run->deltaRead; }

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
  DeltaWork* work = static_cast<DeltaWork*>(opaque);
  uint32_t room = kDeltaArenaSize - work->arenaUsed;
  if (size == 0 || items > room / size) return Z_NULL;
  uint32_t bytes = (items * size + 15u) & ~15u;
  if (bytes > room) return Z_NULL;
  void* p = work->arena + work->arenaUsed;
  work->arenaUsed += bytes;
  return p;
}

void ArenaFree(voidpf, voidpf) {}

unsigned PullInput(void* desc, z_const unsigned char** buffer) {
  Run* run = static_cast<Run*>(desc);
  uint32_t n = run->streamLeft < kDeltaInputChunk ? run->streamLeft : static_cast<uint32_t>(kDeltaInputChunk);
  // A stream that wants more than its packed size gets nothing more.
  if (n == 0 || !ReadDeltaBytes(run, run->work->input, n)) return 0;
  run->streamLeft -= n;
  *buffer = run->work->input;
  return n;
}

// The places stream: each number puts that many zero bytes and then the
// next value. The values lie at the end of the diff bytes, and every diff
// byte goes to a place at or before its value's, so no value is overwritten
// before it is moved.
bool SpreadPlaces(Run* run, const unsigned char* buffer, unsigned length) {
  unsigned char* diff = run->work->block;
  for (unsigned i = 0; i < length; ++i) {
    unsigned char byte = buffer[i];
    if (run->numberBytes == kDeltaMaxNumberBytes - 1 && byte > 0x0F) return false;
    run->number |= static_cast<uint32_t>(byte & 0x7F) << run->numberShift;
    run->numberShift += 7;
    ++run->numberBytes;
    if (byte & 0x80) continue;
    uint32_t zeros = run->number;
    run->number = run->numberShift = run->numberBytes = 0;
    if (run->valuesAt == run->changedCount || zeros >= run->diffLength - run->diffAt) return false;
    std::memset(diff + run->diffAt, 0, zeros);
    run->diffAt += zeros;
    diff[run->diffAt++] = diff[run->valuesStart + run->valuesAt++];
  }
  return true;
}

int PushOutput(void* desc, unsigned char* buffer, unsigned length) {
  Run* run = static_cast<Run*>(desc);
  if (run->places) {
    if (SpreadPlaces(run, buffer, length)) return 0;
    run->overflow = true;
    return 1;
  }
  if (length > run->targetLeft) {
    run->overflow = true;
    return 1;
  }
  std::memcpy(run->target, buffer, length);
  run->target += length;
  run->targetLeft -= length;
  return 0;
}

// Inflates one stream of packed bytes whole: into length bytes at target,
// which it must fill exactly, or (run->places set) through SpreadPlaces. It
// must end exactly at its packed size.
bool InflateStream(Run* run, z_stream* stream, uint32_t packed, unsigned char* target, uint32_t length) {
  if (packed == 0) return true;  // an empty stream is absent
  if (packed > DeltaLeft(run)) return Fail(run, kDeltaDamaged);
  run->streamLeft = packed;
  run->target = target;
  run->targetLeft = length;
  run->overflow = false;
  stream->next_in = Z_NULL;
  stream->avail_in = 0;
  int rc = inflateBack(stream, PullInput, run, PushOutput, run);
  if (run->failure != kDeltaApplied) return false;
  if (rc != Z_STREAM_END || run->overflow || run->targetLeft != 0 || stream->avail_in != 0 || run->streamLeft != 0)
    return Fail(run, kDeltaDamaged);
  return true;
}

// The diff bytes of a block from its values and places streams.
bool InflateDiff(Run* run, z_stream* stream, const DeltaBlockHeader& block) {
  run->diffLength = block.diffLength;
  run->changedCount = block.changedCount;
  run->valuesStart = block.diffLength - block.changedCount;
  run->diffAt = run->valuesAt = 0;
  run->number = run->numberShift = run->numberBytes = 0;
  if (!InflateStream(run, stream, block.valuesPacked, run->work->block + run->valuesStart, block.changedCount))
    return false;
  run->places = true;
  bool ok = InflateStream(run, stream, block.placesPacked, 0, 0);
  run->places = false;
  if (!ok) return false;
  if (run->valuesAt != run->changedCount || run->numberBytes != 0) return Fail(run, kDeltaDamaged);
  std::memset(run->work->block + run->diffAt, 0, block.diffLength - run->diffAt);
  return true;
}

// Converts back the branch operands of the output whose decision the bytes
// at hand allow.
void DecideBranches(Run* run) {
  unsigned char* out = run->work->output;
  // A decision needs the four bytes behind it; at the end, the last four
  // bytes of the file start no branch.
  uint32_t last = run->outputFill > kBranchLook ? run->outputFill - kBranchLook : 0;
  for (uint32_t i = run->outputDecided; i < last; ++i) {
    // Most bytes are no branch's opcode: the test in front spares them the
    // call (the image is built for size, so the call stays a call).
    if ((out[i] & 0xFE) != 0xE8 || !IsDeltaBranch(out, 0, static_cast<int32_t>(i))) continue;
    uint32_t operand = DeltaWord(out + i + 1);
    PutDeltaWord(out + i + 1, ConvertDeltaOperand(operand, run->outputBase + i, true));
  }
  if (last > run->outputDecided) run->outputDecided = last;
}

// Writes the output that is final; at the end, all of it.
bool Flush(Run* run, bool end) {
  unsigned char* out = run->work->output;
  uint32_t final = run->outputFill;
  if (run->branches) {
    DecideBranches(run);
    final = end ? run->outputFill : run->outputDecided;
  }
  if (final > run->outputWritten) {
    uint32_t n = final - run->outputWritten;
    run->newCrc = crc32(run->newCrc, out + run->outputWritten, n);
    if (!run->io->writeNew(run->io->context, out + run->outputWritten, n)) return Fail(run, kDeltaWriteFailed);
    run->newWritten += n;
    run->outputWritten = final;
  }
  if (end) return true;
  uint32_t keep = run->branches ? kBranchCarry : 0;
  if (keep > run->outputFill) keep = run->outputFill;
  uint32_t drop = run->outputFill - keep;
  std::memmove(out, out + drop, keep);
  run->outputBase += drop;
  run->outputFill -= drop;
  run->outputDecided -= drop;
  run->outputWritten -= drop;
  return true;
}

// The old bytes from the old position on, count of them (at most
// kDeltaOldPiece), into out: as they are, or with their branch operands
// converted, each decided from the bytes around it in the old file.
bool ReadOld(Run* run, unsigned char* out, uint32_t count) {
  uint32_t at = run->oldPosition;
  if (!run->branches) {
    if (!run->io->readOld(run->io->context, at, out, count)) return Fail(run, kDeltaReadFailed);
    return true;
  }
  uint32_t low = at > 8 ? at - 8 : 0;
  uint32_t high = run->oldSize - (at + count) > 4 ? at + count + 4 : run->oldSize;
  unsigned char* piece = run->work->oldPiece;
  if (!run->io->readOld(run->io->context, low, piece, high - low)) return Fail(run, kDeltaReadFailed);
  std::memcpy(out, piece + (at - low), count);
  uint32_t first = at > 4 ? at - 4 : 0;
  for (uint32_t p = first; p < at + count && p + 4 < run->oldSize; ++p) {
    if ((piece[p - low] & 0xFE) != 0xE8 || !IsDeltaBranch(piece, 0, static_cast<int32_t>(p - low))) continue;
    unsigned char converted[4];
    PutDeltaWord(converted, ConvertDeltaOperand(DeltaWord(piece + (p - low) + 1), p, false));
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t q = p + 1 + k;
      if (q >= at && q < at + count) out[q - at] = converted[k];
    }
  }
  return true;
}

// count new bytes: the diff bytes at diff added to the old bytes from the
// old position on (the caller has checked that they lie in the old file).
bool EmitDiff(Run* run, const unsigned char* diff, uint32_t count) {
  while (count > 0) {
    uint32_t room = kDeltaOutputChunk - run->outputFill;
    uint32_t piece = count < room ? count : room;
    if (piece > kDeltaOldPiece) piece = kDeltaOldPiece;
    unsigned char* out = run->work->output + run->outputFill;
    if (!ReadOld(run, out, piece)) return false;
    for (uint32_t i = 0; i < piece; ++i) out[i] = static_cast<unsigned char>(out[i] + diff[i]);
    run->outputFill += piece;
    run->oldPosition += piece;
    diff += piece;
    count -= piece;
    if (run->outputFill == kDeltaOutputChunk && !Flush(run, false)) return false;
  }
  return true;
}

bool EmitExtra(Run* run, const unsigned char* extra, uint32_t count) {
  while (count > 0) {
    uint32_t room = kDeltaOutputChunk - run->outputFill;
    uint32_t piece = count < room ? count : room;
    std::memcpy(run->work->output + run->outputFill, extra, piece);
    run->outputFill += piece;
    extra += piece;
    count -= piece;
    if (run->outputFill == kDeltaOutputChunk && !Flush(run, false)) return false;
  }
  return true;
}

// Reads the LEB128 number at *at of the control bytes (length of them).
bool ReadNumber(const unsigned char* control, uint32_t length, uint32_t* at, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < kDeltaMaxNumberBytes; ++i) {
    if (*at >= length) return false;
    unsigned char byte = control[(*at)++];
    // The fifth byte holds the top 4 bits only.
    if (i == kDeltaMaxNumberBytes - 1 && byte > 0x0F) return false;
    v |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

// Runs the triples of one block whose streams lie in the work area: its
// diff counts, extra counts and seeks one behind the other in work->control.
bool RunTriples(Run* run, const DeltaBlockHeader& block) {
  const unsigned char* control = run->work->control;
  const unsigned char* diff = run->work->block;
  const unsigned char* extra = run->work->block + block.diffLength;
  uint32_t at[3], end[3];
  at[0] = 0;
  for (int k = 0; k < 3; ++k) {
    end[k] = at[k] + block.controlLength[k];
    if (k < 2) at[k + 1] = end[k];
  }
  uint32_t diffAt = 0, extraAt = 0;
  while (at[0] < end[0]) {
    uint32_t d, e, s;
    if (!ReadNumber(control, end[0], &at[0], &d) || !ReadNumber(control, end[1], &at[1], &e) ||
        !ReadNumber(control, end[2], &at[2], &s))
      return Fail(run, kDeltaDamaged);
    if (d > block.diffLength - diffAt || e > block.extraLength - extraAt || d > run->oldSize - run->oldPosition)
      return Fail(run, kDeltaDamaged);
    if (!EmitDiff(run, diff + diffAt, d) || !EmitExtra(run, extra + extraAt, e)) return false;
    diffAt += d;
    extraAt += e;
    int32_t seek = UnzigzagOf(s);
    if (seek < 0) {
      uint32_t back = 0u - static_cast<uint32_t>(seek);
      if (back > run->oldPosition) return Fail(run, kDeltaDamaged);
      run->oldPosition -= back;
    } else {
      if (static_cast<uint32_t>(seek) > run->oldSize - run->oldPosition) return Fail(run, kDeltaDamaged);
      run->oldPosition += static_cast<uint32_t>(seek);
    }
  }
  if (at[1] != end[1] || at[2] != end[2] || diffAt != block.diffLength || extraAt != block.extraLength)
    return Fail(run, kDeltaDamaged);
  return true;
}

bool CheckOld(Run* run, const DeltaHeader& header) {
  if (run->io->oldSize != header.oldSize) return Fail(run, kDeltaOldMismatch);
  uint32_t crc = crc32(0, Z_NULL, 0);
  for (uint32_t offset = 0; offset < header.oldSize;) {
    uint32_t left = header.oldSize - offset;
    uint32_t piece = left < kDeltaOutputChunk ? left : static_cast<uint32_t>(kDeltaOutputChunk);
    if (!run->io->readOld(run->io->context, offset, run->work->output, piece)) return Fail(run, kDeltaReadFailed);
    crc = crc32(crc, run->work->output, piece);
    offset += piece;
  }
  if (crc != header.oldCrc) return Fail(run, kDeltaOldMismatch);
  return true;
}

// Reads one number of a block header from the delta, byte by byte.
bool ReadBlockNumber(Run* run, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < kDeltaMaxNumberBytes; ++i) {
    unsigned char byte;
    if (DeltaLeft(run) == 0) return Fail(run, kDeltaDamaged);
    if (!ReadDeltaBytes(run, &byte, 1)) return false;
    if (i == kDeltaMaxNumberBytes - 1 && byte > 0x0F) return Fail(run, kDeltaDamaged);
    v |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      *value = v;
      return true;
    }
  }
  return Fail(run, kDeltaDamaged);
}

bool RunBlocks(Run* run, const DeltaHeader& header, z_stream* stream) {
  for (uint32_t n = 0; n < header.blockCount; ++n) {
    uint32_t field[kDeltaBlockFields];
    DeltaBlockHeader block;
    for (int k = 0; k < kDeltaBlockFields; ++k)
      if (!ReadBlockNumber(run, &field[k])) return false;
    if (!TakeDeltaBlockHeader(field, &block)) return Fail(run, kDeltaDamaged);
    uint32_t produced = run->outputBase + run->outputFill;
    if (block.diffLength + block.extraLength > header.newSize - produced) return Fail(run, kDeltaDamaged);
    unsigned char* control = run->work->control;
    for (int k = 0; k < 3; ++k) {
      if (!InflateStream(run, stream, block.controlPacked[k], control, block.controlLength[k])) return false;
      control += block.controlLength[k];
    }
    if (!InflateDiff(run, stream, block) ||
        !InflateStream(run, stream, block.extraPacked, run->work->block + block.diffLength, block.extraLength) ||
        !RunTriples(run, block))
      return false;
  }
  return Flush(run, true);
}

// The delta must end where its header says it does.
bool CheckEnd(Run* run, const DeltaHeader& header) {
  if (DeltaLeft(run) != 0) return Fail(run, kDeltaDamaged);
  unsigned char probe;
  int32_t n = run->io->readDelta(run->io->context, &probe, 1);
  if (n < 0) return Fail(run, kDeltaReadFailed);
  if (n != 0 || run->deltaCrc != header.deltaCrc) return Fail(run, kDeltaDamaged);
  if (run->newWritten != header.newSize || run->newCrc != header.newCrc) return Fail(run, kDeltaNewMismatch);
  return true;
}

// Starts a run on the delta and reads its header into facts; false (the
// result in run->failure) when it is no delta of this format.
bool StartRun(Run* run, const DeltaIo& io, DeltaWork* work, DeltaHeader* facts) {
  std::memset(run, 0, sizeof *run);
  run->io = &io;
  run->work = work;
  run->failure = kDeltaApplied;
  run->deltaCrc = crc32(0, Z_NULL, 0);
  run->newCrc = run->deltaCrc;
  unsigned char raw[kDeltaHeaderSize];
  if (!ReadDeltaBytes(run, raw, kDeltaHeaderSize)) return false;
  if (!ReadDeltaHeader(raw, facts)) return Fail(run, kDeltaDamaged);
  run->deltaSize = facts->deltaSize;
  run->oldSize = facts->oldSize;
  run->branches = (facts->flags & kDeltaBranchFlag) != 0;
  return true;
}

}  // namespace

DeltaResult CheckDeltaIntegrity(const DeltaIo& io, DeltaWork* work) {
  Run run;
  DeltaHeader facts;
  if (!StartRun(&run, io, work, &facts)) return run.failure;
  while (DeltaLeft(&run) > 0) {
    uint32_t piece = DeltaLeft(&run) < kDeltaInputChunk ? DeltaLeft(&run) : static_cast<uint32_t>(kDeltaInputChunk);
    if (!ReadDeltaBytes(&run, work->input, piece)) return run.failure;
  }
  unsigned char probe;
  int32_t n = io.readDelta(io.context, &probe, 1);
  if (n < 0) return kDeltaReadFailed;
  return n == 0 && run.deltaCrc == facts.deltaCrc ? kDeltaApplied : kDeltaDamaged;
}

DeltaResult ApplyDelta(const DeltaIo& io, DeltaWork* work, DeltaHeader* header) {
  Run run;
  DeltaHeader facts;
  if (!StartRun(&run, io, work, &facts)) return run.failure;
  if (header) *header = facts;
  if (!CheckOld(&run, facts)) return run.failure;

  work->arenaUsed = 0;
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  stream.zalloc = ArenaAlloc;
  stream.zfree = ArenaFree;
  stream.opaque = work;
  if (inflateBackInit(&stream, 15, work->window) != Z_OK) return kDeltaNoMemory;
  if (RunBlocks(&run, facts, &stream)) CheckEnd(&run, facts);
  inflateBackEnd(&stream);
  return run.failure;
}
