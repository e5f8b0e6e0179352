// The ZIP reader's input: the archive read from its own file, or in place
// from a span of volume files, through a buffer per reading position.
#include "payload/zip/streams.h"  // before any other header

#include <cstring>

#include "payload/zip/zipread.h"

static ZipSpan sSpan;
static bool sSpanSet;

static const char* ArchiveFile(void*, uint32_t) { return gZip.archivePath; }

void ZipReadFrom(const ZipSpan* span) {
  sSpanSet = span != nullptr;
  if (span) sSpan = *span;
}

bool ZipReadsSpan(uint32_t* length) {
  if (sSpanSet) *length = sSpan.size;
  return sSpanSet;
}

void ZipFailedPart(uint32_t* start, uint32_t* end) {
  *start = 0;
  *end = gZip.archiveLength;
  if (gZip.readShort) {
    *start = gZip.shortAt;
    *end = gZip.shortAt + 1;
  } else if (gZip.entryEnd > gZip.entryStart) {
    *start = gZip.entryStart;
    *end = gZip.entryEnd;
  }
}

// The span of the running call: the one set, or the archive's own file whole.
static ZipSpan Span() {
  if (sSpanSet) return sSpan;
  ZipSpan whole = {0, gZip.archiveLength, 0, ArchiveFile, nullptr};
  return whole;
}

// Makes volume the open file, positioned at at; false when it cannot be had.
static bool Reach(ZipInput* in, const ZipSpan& span, uint32_t volume, uint32_t at) {
  if (in->file == kNoOutput || in->volume != volume) {
    if (in->file != kNoOutput) ZipCloseFile(in->file);
    in->file = ZipOpenInput(span.volumeName(span.context, volume));
    in->volume = volume;
    in->filePos = 0;
    if (in->file == kNoOutput) return false;
  }
  if (in->filePos != at) {
    if (!ZipSeekInput(in->file, at)) return false;
    in->filePos = at;
  }
  return true;
}

// Reads up to n bytes of the archive from pos, going from volume to volume
// as the stream does, never past the archive's end.
static uint32_t ReadRaw(ZipInput* in, uint32_t pos, unsigned char* to, uint32_t n) {
  ZipSpan span = Span();
  if (pos >= span.size) return 0;
  if (n > span.size - pos) n = span.size - pos;
  uint32_t got = 0;
  while (got < n) {
    // Span positions lie below 2^31: the sum takes 32 bits.
    uint32_t at = span.start + pos + got, volume = span.volumeSize ? at / span.volumeSize : 0;
    at -= volume * span.volumeSize;
    uint32_t take = n - got;
    if (span.volumeSize && take > span.volumeSize - at) take = span.volumeSize - at;
    uint32_t part = Reach(in, span, volume, at) ? ZipReadInput(in->file, to + got, take) : 0;
    in->filePos += part;
    got += part;
    if (part < take) {  // a file that ends, or fails, before the archive does
      if (!gZip.readShort) gZip.shortAt = pos + got;
      gZip.readShort = true;
      break;
    }
  }
  return got;
}

bool ZipOpenArchive(ZipInput* in, unsigned char* buf, uint32_t cap) {
  memset(in, 0, sizeof *in);
  in->file = kNoOutput;
  in->buf = buf;
  in->cap = buf ? cap : 0;
  ZipSpan span = Span();
  if (Reach(in, span, span.volumeSize ? span.start / span.volumeSize : 0, 0)) return true;
  gZip.readShort = true;  // in a span: the first volume file is named
  gZip.shortAt = 0;
  return false;
}

void ZipSeekArchive(ZipInput* in, uint32_t pos) { in->pos = pos; }

uint32_t ZipReadArchive(ZipInput* in, void* to, uint32_t n) {
  unsigned char* out = (unsigned char*)to;
  uint32_t done = 0;
  while (done < n) {
    if (in->pos >= in->bufStart && in->pos - in->bufStart < in->bufLen) {
      uint32_t at = in->pos - in->bufStart, take = in->bufLen - at;
      if (take > n - done) take = n - done;
      memcpy(out + done, in->buf + at, take);
      in->pos += take;
      done += take;
      continue;
    }
    if (n - done >= in->cap) {  // a large read goes straight to its place
      uint32_t got = ReadRaw(in, in->pos, out + done, n - done);
      in->pos += got;
      return done + got;
    }
    in->bufStart = in->pos;
    in->bufLen = ReadRaw(in, in->pos, in->buf, in->cap);
    if (!in->bufLen) break;
  }
  return done;
}

void ZipCloseArchive(ZipInput* in) {
  if (in->file != kNoOutput) ZipCloseFile(in->file);
  in->file = kNoOutput;
}
