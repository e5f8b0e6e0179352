// The ZIP reader's input: the archive read from its own file, or in place
// from a span of volume files, through a buffer per reading position.
#include "payload/zip/streams.h"  // before any other header

#include <cstring>

#include "payload/zip/zipread.h"

static const ZipSpan* sSpan;  // set by ZipReadFrom, or null

static const char* ArchiveFile(void*, uint32_t) { return gZip.archivePath; }

void ZipReadFrom(const ZipSpan* span) { sSpan = span; }

bool ZipTakeSpan() {
  // Without a span the archive's own file is volume 0, as long as the call
  // finds it (start and volumeSize stay 0).
  gZip.span.volumeName = ArchiveFile;
  if (sSpan) gZip.span = *sSpan;
  return sSpan != nullptr;
}

void ZipNoteFault(uint32_t start, uint32_t end) {
  if (gZip.badEnd) return;
  gZip.badStart = start;
  gZip.badEnd = end;
}

bool ZipFailedPart(uint32_t* start, uint32_t* end) {
  *start = gZip.badEnd ? gZip.badStart : 0;
  *end = gZip.badEnd ? gZip.badEnd : gZip.archiveLength;
  return gZip.badEnd != 0;
}

// Makes volume the open file; false when it cannot be opened.
static bool Reach(ZipInput* in, uint32_t volume) {
  if (in->file != kNoOutput && in->volume == volume) return true;
  if (in->file != kNoOutput) ZipCloseFile(in->file);
  in->file = ZipOpenInput(gZip.span.volumeName(gZip.span.context, volume));
  in->volume = volume;
  return in->file != kNoOutput;
}

// Reads up to n bytes of the archive from pos, going from volume to volume
// as the stream does, never past the archive's end.
static uint32_t ReadRaw(ZipInput* in, uint32_t pos, unsigned char* to, uint32_t n) {
  const ZipSpan& span = gZip.span;
  if (pos >= span.size) return 0;
  if (n > span.size - pos) n = span.size - pos;
  uint32_t got = 0;
  while (got < n) {
    // Span positions lie below 2^31: the sum takes 32 bits.
    uint32_t at = span.start + pos + got, volume = span.volumeSize ? at / span.volumeSize : 0;
    at -= volume * span.volumeSize;
    uint32_t take = n - got;
    if (span.volumeSize && take > span.volumeSize - at) take = span.volumeSize - at;
    uint32_t part = Reach(in, volume) ? ZipReadInput(in->file, at, to + got, take) : 0;
    got += part;
    if (part < take) {  // a file that ends, or fails, before the archive does
      ZipNoteFault(pos + got, pos + got + 1);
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
  const ZipSpan& span = gZip.span;
  if (Reach(in, span.volumeSize ? span.start / span.volumeSize : 0)) return true;
  ZipNoteFault(0, 1);  // in a span: the first volume file is named
  return false;
}

void ZipSeekArchive(ZipInput* in, uint32_t pos) { in->pos = pos; }

uint32_t ZipReadArchive(ZipInput* in, void* to, uint32_t n) {
  unsigned char* out = (unsigned char*)to;
  uint32_t done = 0;
  while (done < n) {
    uint32_t at = in->pos - in->bufStart;
    if (in->pos >= in->bufStart && at < in->bufLen) {
      uint32_t take = in->bufLen - at;
      if (take > n - done) take = n - done;
      memcpy(out + done, in->buf + at, take);
      in->pos += take;
      done += take;
    } else if (n - done >= in->cap) {  // a large read goes straight to its place
      uint32_t got = ReadRaw(in, in->pos, out + done, n - done);
      in->pos += got;
      return done + got;
    } else {
      in->bufStart = in->pos;
      in->bufLen = ReadRaw(in, in->pos, in->buf, in->cap);
      if (!in->bufLen) break;
    }
  }
  return done;
}

void ZipCloseArchive(ZipInput* in) {
  if (in->file != kNoOutput) ZipCloseFile(in->file);
  in->file = kNoOutput;
}
