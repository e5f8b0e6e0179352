// The bootstrap's ZIP reader: the archive walk, the entry checks, the
// target-file decisions and the output path. Stored and deflated entries are
// decoded here, imploded ones in explode.cpp.

#include "payload/zip/streams.h"  // before any other header

#include "payload/zip/zip.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "environment/text.h"
#include "payload/zip/names.h"
#include "payload/zip/platform.h"
#include "payload/zip/zip_format.h"
#include "payload/zip/zipread.h"

ZipCall gZip;

// Installed by ListArchive; they outlive the call.
static EntryCallback sEntryCallback;
static int32_t sEntryValue;
static void* sEntryContext;

enum {
  // The buffers behind the 2,048-byte pieces: fewer, larger system reads
  // and writes. The reported position is what was handed to the file.
  kInputStream = 65536,
  kOutputArea = 262144,
  kInflateArea = 262144,
  kInflateInput = 65536,
  kInflateWindow = 32768,  // inflateBack's window: the largest a deflate stream refers back
  // The part of a record's extra field searched for the Unicode path field:
  // room for a name of 259 characters of three bytes each, after the usual
  // time and owner fields.
  kFieldsKept = 1024,
};

// The output area collects the pieces handed to the file and writes them in
// one go when the next piece no longer fits, as a stream buffer would: a
// failed write counts for the piece that caused it, and drops what the area
// held and that piece. Without the area every piece is written at once.
static bool WriteArea() {
  uint32_t n = gZip.areaUsed;
  gZip.areaUsed = 0;
  return n == 0 || ZipWriteFile(gZip.out, gZip.streamBuf + 2 * kInputStream, n);
}

static bool HandToFile(const unsigned char* piece, uint32_t n) {
  if (!gZip.streamBuf) return ZipWriteFile(gZip.out, piece, n);
  if (gZip.areaUsed + n > (uint32_t)kOutputArea && !WriteArea()) return false;
  memcpy(gZip.streamBuf + 2 * kInputStream + gZip.areaUsed, piece, n);
  gZip.areaUsed += n;
  return true;
}

static uint32_t Get16(const unsigned char* p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }
static int Max(int a, int b) { return a > b ? a : b; }

// Reads one answer line from the standard input; false when there is none
// (no input, end of file). A longer line is read to its end and cut.
static bool ReadAnswer(char* buffer, int size) {
  fflush(stderr);
  if (!fgets(buffer, size, stdin)) return false;
  size_t n = strlen(buffer);
  if (n && buffer[n - 1] == '\n') {
    buffer[n - 1] = 0;
  } else {
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n') {
    }
  }
  return true;
}

// Writes one of the reader's messages, with up to three texts, to the
// error stream; returns result, the entry's result that goes with it.
__attribute__((noinline)) static int Say(int result, const char* format, const char* a,
                                         const char* b = nullptr, const char* c = nullptr) {
  fprintf(stderr, format, a, b, c);
  return result;
}

static uint32_t ReadData(void* to, uint32_t n);

// A stored name, or an entry's path, that passes 259 characters.
static const char kTooLong[] = "error:  %s too long\n";

static bool SeekData(uint32_t pos) {
  ZipSeekArchive(&gZip.data, pos);
  gZip.dataPos = pos;
  return true;
}

static uint32_t ReadData(void* to, uint32_t n) {
  uint32_t got = ZipReadArchive(&gZip.data, to, n);
  gZip.dataPos += got;
  return got;
}

// True when all n bytes at pos could be read.
static bool ReadAt(ZipInput* in, uint32_t pos, void* to, uint32_t n) {
  ZipSeekArchive(in, pos);
  return ZipReadArchive(in, to, n) == n;
}

// Reads up to max compressed bytes of the entry into to; 0 at the end.
static uint32_t ReadCompressed(unsigned char* to, uint32_t max) {
  uint32_t n = gZip.inLeft < max ? gZip.inLeft : max;
  if (n) {
    uint32_t got = ReadData(to, n);
    gZip.inLeft -= n;
    if (got < n) {  // the file is shorter than its status said
      gZip.inShort = true;
      gZip.inLeft = 0;
      n = got;
    }
  }
  if (!n) gZip.inDone = true;
  return n;
}

uint32_t ZipFillInput() { return ReadCompressed(gZip.inBuf, kBlockSize); }

static void WriteFailed(bool last) {
  fprintf(stderr, "%s:  write error (disk full?).  Continue? (y/n/^C) ", gZip.outName);
  char answer[9];
  if (ReadAnswer(answer, sizeof answer) && answer[0] == 'y') {
    gZip.writeResult = kZipWarning;
    if (last) fprintf(stderr, "%s:  probably corrupt\n", gZip.outName);
  } else {
    gZip.writeResult = last ? kZipLastWriteFailed : kZipWriteFailed;
  }
}

// One piece of output: into the CRC, then to the file, then the report.
static void WritePiece(const unsigned char* piece, uint32_t n, bool last) {
  if (!n || gZip.writeResult) return;
  if (n > gZip.outLeft) {  // more than the entry declares: nothing more is written
    gZip.writeResult = kZipError;
    return;
  }
  gZip.outLeft -= n;
  gZip.crc = crc32(gZip.crc, piece, n);
  if (gZip.test) return;
  if (!HandToFile(piece, n) && !gZip.toStdout) {
    WriteFailed(last);
    return;
  }
  gZip.position += n;
  if (gZip.progress) gZip.progress((int32_t)gZip.position);
}

void ZipFlushOutput(bool last) {
  uint32_t n = gZip.outCount;
  gZip.outCount = 0;
  WritePiece(gZip.outBuf, n, last);
}

// Hands decoded bytes to the output in pieces of kBlockSize.
static void Emit(const unsigned char* from, uint32_t n) {
  while (n && !ZipWriteStopped()) {
    if (gZip.outCount == 0 && n >= (uint32_t)kBlockSize) {  // a whole piece: no copy
      WritePiece(from, kBlockSize, false);
      from += kBlockSize;
      n -= kBlockSize;
      continue;
    }
    uint32_t take = kBlockSize - gZip.outCount;
    if (take > n) take = n;
    memcpy(gZip.outBuf + gZip.outCount, from, take);
    gZip.outCount += take;
    from += take;
    n -= take;
    if (gZip.outCount == kBlockSize) ZipFlushOutput(false);
  }
}

static int CopyStored() {
  // Read straight into a large area when there is one (one copy less).
  unsigned char* area = (unsigned char*)malloc(kInflateArea);
  while (!ZipWriteStopped()) {
    uint32_t n = area ? ReadCompressed(area, kInflateArea) : ZipFillInput();
    if (!n) break;
    Emit(area ? area : gZip.inBuf, n);
  }
  free(area);
  return gZip.inShort ? kZipUnexpectedEnd : kZipOk;
}

// What inflateBack's two callbacks share: where the compressed bytes are
// read into, and why the stream stopped short of its end.
struct InflateFeed {
  unsigned char* input;
  uint32_t size;
  bool stopped;  // the output cannot be written: the caller reports it
};

static unsigned PullCompressed(void* context, unsigned char** at) {
  InflateFeed* feed = (InflateFeed*)context;
  *at = feed->input;
  return ZipWriteStopped() ? 0 : ReadCompressed(feed->input, feed->size);
}

static int PushInflated(void* context, unsigned char* from, unsigned n) {
  InflateFeed* feed = (InflateFeed*)context;
  Emit(from, n);
  feed->stopped = ZipWriteStopped();
  return feed->stopped ? 1 : 0;
}

// zlib's inflateBack runs the raw deflate stream to its end, handing out
// what it decodes straight from its 32 KiB window: no second copy, and a
// far smaller decoder in the image than the resumable inflate.
static int Inflate() {
  unsigned char* window = (unsigned char*)malloc(kInflateWindow + kInflateInput);
  if (!window) return kZipNoMemory;
  InflateFeed feed = {window + kInflateWindow, (uint32_t)kInflateInput, false};
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  int result = kZipNoMemory;
  if (inflateBackInit(&zs, -kZipDeflateWindowBits, window) == Z_OK) {
    int ret = inflateBack(&zs, PullCompressed, &feed, PushInflated, &feed);
    if (ret == Z_STREAM_END || feed.stopped || ZipWriteStopped()) result = kZipOk;
    else if (ret == Z_MEM_ERROR) result = kZipNoMemory;
    // The input was used up before the stream's end: it ended early.
    else if (ret == Z_BUF_ERROR) result = gZip.inShort ? kZipUnexpectedEnd : kZipError;
    else result = kZipError;
    inflateBackEnd(&zs);
  }
  free(window);
  return result;
}

// True when the call has made or found the directory of the first n
// characters of path already.
static bool KnownDirectory(const char* path, size_t n) {
  for (const char* p = gZip.dirs; p < gZip.dirs + gZip.dirsUsed; p += strlen(p) + 1)
    if (strlen(p) == n && memcmp(p, path, n) == 0) return true;
  return false;
}

// Remembers a directory made or found; once the list is full, later ones
// are made or looked up each time.
static void NoteDirectory(const char* dir, size_t n) {
  if (gZip.dirsUsed + n + 1 > sizeof gZip.dirs) return;
  memcpy(gZip.dirs + gZip.dirsUsed, dir, n + 1);
  gZip.dirsUsed += (uint32_t)n + 1;
}

// Makes the directories of path: every component that a '/' ends, each
// directory once in a call. Returns
// kZipOk, or kZipError when one cannot be made or found.
static int MakeDirectories(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash) return kZipOk;
  size_t n = (size_t)(slash - path);
  char dir[kNameSize];
  for (size_t i = 1; i <= n; ++i) {
    if (path[i] != '/' || KnownDirectory(path, i)) continue;
    memcpy(dir, path, i);
    dir[i] = 0;
    // Made at once when nothing holds the name: no lookup beforehand.
    if (!ZipMakeDirectory(dir)) {
      ZipFileStatus st;
      if (!ZipGetStatus(dir, &st)) {
        fprintf(stderr, "mapame:  unable to process [%s]\n", dir);
        return kZipError;
      }
      if (!st.isDirectory) {
        fprintf(stderr, "mapname:  %s exists but is not a directory\n", dir);
        return kZipError;
      }
    }
    NoteDirectory(dir, i);
  }
  return kZipOk;
}

// The overwrite query: 'y' replace, 'n' skip, 'r' path holds a new name.
// Without an answer the file is replaced.
static int AskOverwrite(char* path) {
  for (;;) {
    fprintf(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", path);
    char answer[9];
    if (!ReadAnswer(answer, sizeof answer)) return 'y';
    switch (answer[0]) {
      case 'y':
      case 'Y':
        return 'y';
      case 'n':
        return 'n';
      case 'A':
        gZip.replaceAll = true;
        return 'y';
      case 'N':
        gZip.skipAll = true;
        return 'n';
      case 'r':
      case 'R': {
        char name[kNameSize];
        do {
          fprintf(stderr, "new name: ");
          if (!ReadAnswer(name, sizeof name)) return 'n';
        } while (!name[0]);
        int m = MapEntryName(name, false, path, kNameSize);
        if (m < 0 || (m & kNameDirectory)) {
          fprintf(stderr, "mapname:  conversion of [%s] failed\n", name);
          return 'n';
        }
        return 'r';
      }
      default:
        fprintf(stderr, "error:  invalid response [%c]\n", answer[0]);
    }
  }
}

// Closes the output of the entry just decoded (start: the length of an
// appended file before it). Data that decode to another length than the
// entry declares are not kept: a new file is removed, an appended one cut
// back.
__attribute__((noinline)) static void CloseOutput(uint32_t start, uint32_t dosDate, uint32_t dosTime) {
  ZipOutput out = gZip.out;
  bool file = !gZip.toStdout, discard = file && gZip.writeResult == kZipError;
  if (discard) {
    if (gZip.append) ZipCutFile(out, start);
  } else if (!WriteArea() && !gZip.writeResult && file) {
    WriteFailed(true);
  }
  // Set on the handle that wrote the file, once its last byte is out.
  if (file && !gZip.writeResult) ZipSetFileTime(out, (uint16_t)dosDate, (uint16_t)dosTime);
  ZipCloseFile(out);
  if (discard && !gZip.append) ZipRemoveFile(gZip.outName);
}

// An entry that its local header or its data contradict.
static const char* const kDiffers = "error:  %s: %s%s differs from the central directory\n";
static const char* const kLocal = "local ";

// The local header must describe the entry of the record that points at
// it: the same name (as far as the reader keeps names) and method, and the
// same CRC and sizes unless they follow the data. Returns what differs, or
// null. Reads the name that follows lh.
__attribute__((noinline)) static const char* LocalHeaderDiffers(const unsigned char* lh,
                                                                const unsigned char* cd,
                                                                const char* raw) {
  uint32_t n = Get16(cd + 28), kept = n < kNameSize - 1 ? n : kNameSize - 1;
  if (Get16(lh + 26) != n || ReadData(gZip.inBuf, kept) != kept || memcmp(gZip.inBuf, raw, kept) != 0)
    return "name";
  if (Get16(lh + 8) != Get16(cd + 10)) return "method";
  if (!((lh[6] | cd[8]) & kZipFlagDataDescriptor) && memcmp(lh + 14, cd + 16, 12) != 0) return "CRC/size";
  return nullptr;
}

// The newest version an entry may need: 2.0, and 4.2 for an entry from a
// VMS host.
constexpr unsigned kNewestVersion = kZipVersionDeflated, kNewestVmsVersion = 42;

// The result of a member left out: a warning, or in a guarded span an
// error, since the file it holds would be missing from the installation.
static int Skipped() {
  if (!gZip.span.guarded) return kZipWarning;
  gZip.refused = true;
  fprintf(stderr, "error:  a member of a guarded archive would be left out\n");
  return kZipError;
}

// The checks of an entry before its data are looked at: a method, an
// encryption or a version the reader does not take, and the VMS question.
// Returns true when the entry is skipped (kZipWarning).
static bool SkipsEntry(const unsigned char* cd, const char* name) {
  uint32_t method = Get16(cd + 10), flags = Get16(cd + 8), need = Get16(cd + 6);
  if (method == kZipMethodTokenized || method > kZipMethodDeflated) {
    fprintf(stderr, "skipping: %-22s  unsupported compression method %u\n", name, (unsigned)method);
    return true;
  }
  if (flags & kZipFlagEncrypted) {
    fprintf(stderr, "skipping: %-22s  encrypted\n", name);
    return true;
  }
  bool vms = (need >> 8) == kZipHostVms;
  if ((need & 0xFF) > (vms ? kNewestVmsVersion : kNewestVersion)) {
    fprintf(stderr, "skipping: %-22s  needs version %u.%u\n", name, (unsigned)(need & 0xFF) / 10,
            (unsigned)(need & 0xFF) % 10);
    return true;
  }
  if (vms && !gZip.test && !gZip.overwrite) {
    fprintf(stderr, "%s:  stored in VMS format.  Extract anyway? (y/n) ", name);
    char answer[9];
    if (!ReadAnswer(answer, sizeof answer) || (answer[0] != 'y' && answer[0] != 'Y')) return true;
  }
  return false;
}

// Reads the entry's local header into lh and checks it against its record;
// sets *dataStart to where the entry's data begin. Returns kZipOk, or the
// entry's result when the header cannot be used.
static int ReadLocalHeader(const unsigned char* cd, const char* name, const char* raw, int64_t extra,
                           unsigned char* lh, int64_t* dataStart) {
  int64_t offset = (int64_t)Get32(cd + 42) + extra;
  static const char* const kCut = "error:  %s: unexpected end of the archive\n";
  if (offset < 0) return Say(kZipSevere, "error:  %s: seek before the start of the archive\n", name);
  if (offset + kZipLocalHeaderSize > gZip.archiveLength || !SeekData((uint32_t)offset) ||
      ReadData(lh, kZipLocalHeaderSize) != kZipLocalHeaderSize)
    return Say(kZipUnexpectedEnd, kCut, name);
  if (Get32(lh) != kZipLocalSignature) return Say(kZipSevere, "error:  %s: local header not found\n", name);
  *dataStart = offset + kZipLocalHeaderSize + Get16(lh + 26) + Get16(lh + 28);
  if (*dataStart > gZip.archiveLength) return Say(kZipUnexpectedEnd, kCut, name);
  if (const char* differs = LocalHeaderDiffers(lh, cd, raw)) return Say(kZipError, kDiffers, name, kLocal, differs);
  return kZipOk;
}

// Maps the entry's name to its path below the current directory and makes
// the directories on its way. Returns false when the entry ends here with
// *result: a name that cannot be mapped or a directory that cannot be made
// (kZipError), or a directory entry (its warning, if any). Otherwise
// *result holds the warning of a name made safe.
static bool MapTarget(const char* name, char* path, int* result) {
  int m = MapEntryName(name, gZip.junkPaths, path, kNameSize);
  if (m < 0) {
    fprintf(stderr, "mapname:  conversion of [%s] failed\n", name);
    *result = kZipError;
    return false;
  }
  // The whole path must fit the system's file calls: a longer one is made
  // under another name, or not at all, and no cleanup finds it again.
  if (ZipCurrentDirLength() + 1 + strlen(path) >= kNameSize) {
    *result = Say(kZipNameTooLong, kTooLong, name);
    return false;
  }
  static const char* const kRepaired = "warning:  %s %s; written as %s\n";
  if (m & kNameNeutralised) *result = Say(kZipWarning, kRepaired, name, "leaves the current directory", path);
  if (m & kNameDevice) *result = Say(kZipWarning, kRepaired, name, "is a device", path);
  if (!gZip.freshen) {
    int r = MakeDirectories(path);
    if (r) {
      *result = r;
      return false;
    }
  }
  return !(m & kNameDirectory);
}

// Opens the output file at path for an entry stamped dosDate/dosTime, as
// the existing-file rules decide (freshen, update, never, overwrite, the
// overwrite query, which may rename path). Returns the output, or
// kNoOutput with *result set when the entry is skipped (its warning, if
// any) or its file cannot be had (kZipCannotCreate).
static ZipOutput OpenTarget(char* path, uint32_t dosDate, uint32_t dosTime, int* result) {
  ZipOutput out = kNoOutput;
  bool renamed = false;
  for (;;) {
    // A name that nothing holds yet needs no decision: made at once, the
    // new file is its own existence check.
    if ((!gZip.freshen || renamed) && !gZip.append && (out = ZipCreateNewFile(path)) != kNoOutput) return out;
    ZipFileStatus st;
    if (!ZipGetStatus(path, &st)) {
      if (gZip.freshen && !renamed) return kNoOutput;
      break;
    }
    bool older = ((st.modified + 1) & ~(int64_t)1) < ZipEntryTime(dosDate, dosTime);
    if (gZip.never || (!older && gZip.update) || gZip.skipAll) return kNoOutput;
    if (gZip.overwrite || gZip.replaceAll) break;
    int answer = AskOverwrite(path);
    if (answer == 'n') return kNoOutput;
    if (answer == 'y') break;
    renamed = true;
    int r = MakeDirectories(path);
    if (r) {
      *result = r;
      return kNoOutput;
    }
  }
  out = ZipOpenFile(path, gZip.append, &gZip.position);
  if (out == kNoOutput) {
    fprintf(stderr, "%s:  cannot create\n", path);
    *result = kZipCannotCreate;
  }
  return out;
}

// Decodes the entry's data from dataStart into the output prepared in gZip;
// returns the decoder's result.
static int DecodeEntry(uint32_t method, uint32_t flags, uint32_t csize, uint32_t usize, int64_t dataStart) {
  gZip.outCount = 0;
  gZip.areaUsed = 0;
  gZip.crc = 0;
  gZip.writeResult = kZipOk;
  // Methods 1 to 5 (shrunk, reduced) are not decoded.
  gZip.outLeft = method - kZipMethodShrunk <= kZipMethodLastReduced - kZipMethodShrunk ? 0 : usize;
  uint32_t avail = gZip.archiveLength - (uint32_t)dataStart;
  gZip.inLeft = csize < avail ? csize : avail;
  gZip.inShort = csize > avail;
  gZip.inDone = false;
  int decoded = kZipOk;
  if (!SeekData((uint32_t)dataStart)) {
    decoded = kZipUnexpectedEnd;
  } else if (method == kZipMethodStored) {
    decoded = CopyStored();
  } else if (method == kZipMethodImploded) {
    decoded = ZipExplode((uint16_t)flags, usize);
  } else if (method == kZipMethodDeflated) {
    decoded = Inflate();
  }  // methods 1 to 5 are not decoded: the file stays empty
  ZipFlushOutput(true);
  if (!gZip.writeResult && !decoded && gZip.outLeft) gZip.writeResult = kZipError;  // fewer bytes than declared
  return decoded;
}

// The entry's result once it is decoded and closed: result (a name's
// warning) with the decoder's, the write's and the CRC's.
static int EntryResult(const char* name, int result, int decoded, uint32_t crc) {
  if (gZip.writeResult >= kZipWriteFailed) return gZip.writeResult;
  result = Max(result, decoded);
  if (gZip.writeResult == kZipError) return Max(result, Say(kZipError, kDiffers, name, "decoded ", "size"));
  if (gZip.writeResult) return Max(result, kZipWarning);  // the rest of the entry was dropped
  if (result <= kZipWarning && gZip.crc != crc) {
    fprintf(stderr, " Bad CRC %08lx  (should be %08lx)\n", (unsigned long)gZip.crc,
            (unsigned long)crc);
    result = kZipBadCrc;
  }
  return result;
}

// Unpacks (or tests) one selected entry; returns its result. raw is the
// stored name as the central directory gives it.
static int ExtractEntry(const unsigned char* cd, const char* name, const char* raw, int64_t extra) {
  if (SkipsEntry(cd, name)) return Skipped();
  unsigned char lh[kZipLocalHeaderSize];
  int64_t dataStart = 0;
  int result = ReadLocalHeader(cd, name, raw, extra, lh, &dataStart);
  if (result) return result;
  uint32_t method = Get16(cd + 10), flags = Get16(cd + 8);
  uint32_t crc = Get32(cd + 16), csize = Get32(cd + 20), usize = Get32(cd + 24);
  // The file's time: in a guarded span the central record's, which the
  // tail's CRC covers, since no CRC covers the local header's.
  const unsigned char* stamp = gZip.span.guarded ? cd + 12 : lh + 10;
  uint32_t dosTime = Get16(stamp), dosDate = Get16(stamp + 2);

  char path[kNameSize];
  ZipOutput out = kNoOutput;
  gZip.position = 0;
  if (gZip.toStdout) {
    out = ZipOpenStandardOutput();
    if (out == kNoOutput) {
      fprintf(stderr, "%s:  cannot create\n", name);
      return kZipCannotCreate;
    }
  } else if (!gZip.test) {
    if (!MapTarget(name, path, &result)) return result;
    out = OpenTarget(path, dosDate, dosTime, &result);
    if (out == kNoOutput) return result;
  }
  uint32_t start = gZip.position;  // an appended file's length before the entry

  if (gZip.quiet < 2) {
    static const char* const kVerbs[] = {" Extracting", "  Exploding", "  Inflating", "    Testing"};
    int verb = gZip.test ? 3 : method == kZipMethodDeflated ? 2 : method == kZipMethodImploded ? 1 : 0;
    fprintf(stdout, "%s: %-22s ", kVerbs[verb], name);
  }
  gZip.out = out;
  gZip.outName = gZip.toStdout || gZip.test ? name : path;
  int decoded = DecodeEntry(method, flags, csize, usize, dataStart);
  if (out != kNoOutput) CloseOutput(start, dosDate, dosTime);
  if (gZip.quiet < 2) fputc('\n', stdout);  // the end of the entry's line
  return EntryResult(name, result, decoded, crc);
}

// Hands one listed name to the callback that ListArchive installed.
static void ReportEntry(const char* name, uint32_t size) {
  if (sEntryCallback) sEntryCallback(name, size, sEntryValue, sEntryContext);
}

// The listing's report of one entry.
static void ListEntry(const char* name, uint32_t size, bool fold) {
  const char* star = strrchr(gZip.pattern, '*');
  size_t p = star ? (size_t)(star - gZip.pattern) : 0;
  if (p == 0) {
    ReportEntry(name, size);
    return;
  }
  if (strlen(name) > p && MatchEntryPattern(gZip.pattern, name, fold)) {
    gZip.matched = true;
    ReportEntry(name + p, size);
  }
}

// Finds the end record of an opened archive: the last signature that leaves
// room for the record, searched backwards over at most the longest comment.
// Returns its offset, or -1.
static int64_t FindEndRecord(ZipInput* cd) {
  uint32_t len = gZip.archiveLength;
  unsigned char* b = gZip.inBuf;
  int64_t found = -1;
  if (len < kZipEndRecordSize) return found;
  const uint32_t longest = kZipEndRecordSize + kZipLongestComment;
  uint32_t lowest = len > longest ? len - longest : 0;
  uint32_t end = len;
  for (;;) {
    uint32_t start = end - lowest > kBlockSize ? end - kBlockSize : lowest;
    uint32_t n = end - start;
    if (!ReadAt(cd, start, b, n)) break;
    for (int i = (int)n - kZipSignatureSize; i >= 0 && found < 0; --i)
      if (Get32(b + i) == kZipEndSignature && start + i + kZipEndRecordSize <= len) found = start + i;
    if (found >= 0 || start == lowest) break;
    end = start + kZipSignatureSize - 1;  // a signature may straddle two blocks
  }
  return found;
}

// Shows the archive's comment of length bytes, read from cd's position.
static void ShowComment(ZipInput* cd, uint32_t length) {
  unsigned char* b = gZip.inBuf;
  while (length) {
    uint32_t n = length < (uint32_t)kBlockSize ? length : (uint32_t)kBlockSize;
    if (ZipReadArchive(cd, b, n) != n) break;
    fwrite(b, 1, n, stdout);
    length -= n;
  }
  fputc('\n', stdout);
}

// Where the central directory lies, from the end record.
struct Directory {
  uint32_t entries;
  uint32_t pos;   // the first record's offset
  int64_t extra;  // bytes before the archive (or within it)
};

// Keeps [start, end) of the archive, as far as the archive goes, as the
// part at fault (the record whose bytes cannot be used) and returns result.
__attribute__((noinline)) static int Blame(int result, uint32_t start, uint32_t end) {
  uint32_t len = gZip.archiveLength;
  if (end > len) end = len;
  if (start < end) ZipNoteFault(start, end);
  return result;
}

// Reads the end record and places the central directory, leaving cd at
// its first record. Returns the archive's result so far; the walk stops
// at kZipError and above, and when dir->entries is 0.
static int ReadEndRecord(ZipInput* cd, Directory* dir) {
  uint32_t len = gZip.archiveLength;
  int64_t found = FindEndRecord(cd);
  unsigned char e[kZipEndRecordSize];
  dir->entries = 0;
  if (found < 0 || !ReadAt(cd, (uint32_t)found, e, kZipEndRecordSize)) {
    fprintf(stderr, "error:  end-of-central-directory record not found\n");
    // It would lie in the archive's last bytes, as far as the search went.
    const uint32_t longest = kZipEndRecordSize + kZipLongestComment;
    return Blame(kZipError, len > longest ? len - longest : 0, len);
  }
  uint32_t record = (uint32_t)found, recordEnd = record + kZipEndRecordSize;
  uint32_t entries = Get16(e + 10), cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
  uint32_t commentLength = Get16(e + 20);
  if (Get16(e + 4) || Get16(e + 6) || Get16(e + 8) != entries) {
    fprintf(stderr, "error:  zipfile is part of a multi-disk archive\n");
    return Blame(kZipMultiDisk, record, recordEnd);
  }
  int result = kZipOk;
  if (found + kZipEndRecordSize + commentLength > len) {
    fprintf(stderr, "warning:  zipfile comment truncated\n");
    result = kZipWarning;
  } else if (commentLength && gZip.quiet == 0) {
    ShowComment(cd, commentLength);
  }
  if (entries == 0) {
    fprintf(stderr, "warning:  zipfile is empty\n");
    return kZipWarning;
  }
  if (cdSize > found) {
    fprintf(stderr, "error:  central directory not found\n");
    return Blame(kZipSevere, record, recordEnd);
  }
  dir->pos = (uint32_t)found - cdSize;
  dir->extra = (int64_t)dir->pos - cdOffset;
  if (dir->extra < 0) {
    fprintf(stderr, "error:  missing %ld bytes in zipfile\n", (long)-dir->extra);
    return Blame(kZipError, record, recordEnd);
  }
  if (dir->extra > 0) {
    fprintf(stderr, "warning:  %ld extra bytes at beginning or within zipfile\n", (long)dir->extra);
    result = kZipWarning;
  }
  ZipSeekArchive(cd, dir->pos);
  dir->entries = entries;
  return result;
}

// Reads record number i (0-based) at dir->pos into h, its stored name into
// raw, the start of its extra field (kFieldsKept bytes at most) into fields
// and its length into *fieldsLength, and moves dir->pos past it. Returns
// kZipOk, or the result that ends the walk (kZipNameTooLong for a name of
// more than 259 characters).
static int ReadRecord(ZipInput* cd, uint32_t i, Directory* dir, unsigned char* h, char* raw, unsigned char* fields,
                      uint32_t* fieldsLength) {
  uint32_t len = gZip.archiveLength, pos = dir->pos;
  if (pos + kZipCentralHeaderSize > len || ZipReadArchive(cd, h, kZipCentralHeaderSize) != kZipCentralHeaderSize) {
    fprintf(stderr, "error:  unexpected end of the central directory\n");
    return Blame(kZipUnexpectedEnd, pos, len);
  }
  if (Get32(h) != kZipCentralSignature) {
    fprintf(stderr, "error:  expected central file header signature not found (file #%u).\n", (unsigned)i + 1);
    return Blame(kZipSevere, pos, pos + kZipCentralHeaderSize);
  }
  uint32_t n = Get16(h + 28), rest = Get16(h + 30) + Get16(h + 32);
  if ((uint64_t)pos + kZipCentralHeaderSize + n + rest > len) {
    fprintf(stderr, "error:  unexpected end of the central directory\n");
    return Blame(kZipUnexpectedEnd, pos, len);
  }
  // A name cut to what fits would be another file's name.
  if (n >= kNameSize) return Say(kZipNameTooLong, kTooLong, "filename");
  uint32_t kept = Get16(h + 30) < (uint32_t)kFieldsKept ? Get16(h + 30) : (uint32_t)kFieldsKept;
  if (ZipReadArchive(cd, raw, n) != n) return kZipUnexpectedEnd;
  raw[n] = 0;
  if (ZipReadArchive(cd, fields, kept) != kept) return kZipUnexpectedEnd;
  rest -= kept;
  *fieldsLength = kept;
  dir->pos = pos + kZipCentralHeaderSize + n + Get16(h + 30) + Get16(h + 32);
  if (rest) ZipSeekArchive(cd, dir->pos);
  return kZipOk;
}

// Notes where the entry of record h lies in the archive as the part at fault
// (its local header, name, extra field and data, as far as the archive goes).
static void NoteFailedEntry(const unsigned char* h, int64_t extra) {
  // extra is never negative here: the walk refuses such an archive.
  int64_t start = (int64_t)Get32(h + 42) + extra, len = gZip.archiveLength;
  int64_t end = start + kZipLocalHeaderSize + Get16(h + 28) + Get16(h + 30) + Get32(h + 20);
  if (end > len) end = len;
  if (start >= end) return;
  ZipNoteFault((uint32_t)start, (uint32_t)end);
}

// Lists, or unpacks when selected, the entry of record h; returns its
// result. A name that the system's code page cannot hold as it is meant is
// refused when the pattern selects its stored bytes ("*.*" finds the same
// dot in every encoding): it would be written as another name. The listing
// reports it with an empty name, which maps to nothing.
static int TakeEntry(const unsigned char* h, const char* raw, const unsigned char* fields, uint32_t fieldsLength,
                     int64_t extra) {
  char name[kNameSize];
  uint32_t n = Get16(h + 28);
  // Names from file systems that ignore case are matched and written in
  // lower case.
  unsigned host = h[5];
  bool fold = host == kZipHostFat || host == kZipHostVmCms || host == kZipHostCpm;
  StoredName stored = {raw, (int)n, n < kNameSize, Get16(h + 8), host, fields, (int)fieldsLength};
  if (!ConvertEntryName(stored, name, kNameSize)) {
    if (!MatchEntryPattern(gZip.pattern, raw, fold)) return kZipOk;
    gZip.matched = true;
    if (gZip.list) ReportEntry(name, Get32(h + 24));
    return Say(kZipError, "mapname:  conversion of [%s] failed\n", raw);  // as for a name that maps to nothing
  }
  if (fold) FoldEntryName(name);
  if (gZip.list) {
    ListEntry(name, Get32(h + 24), fold);
    return kZipOk;
  }
  if (!MatchEntryPattern(gZip.pattern, name, fold)) {
    // A folder is made with the files in it.
    size_t length = strlen(name);
    return length && name[length - 1] == '/' ? kZipOk : gZip.span.guarded ? Skipped() : kZipOk;
  }
  gZip.matched = true;
  int result = ExtractEntry(h, name, raw, extra);
  if (result >= kZipError && !gZip.refused) NoteFailedEntry(h, extra);
  return result;
}

// Finds the end record and walks the central directory of an opened archive.
static int WalkArchive(ZipInput* cd) {
  Directory dir;
  int result = ReadEndRecord(cd, &dir);
  if (result >= kZipError || dir.entries == 0) return result;
  for (uint32_t i = 0; i < dir.entries; ++i) {
    unsigned char h[kZipCentralHeaderSize], fields[kFieldsKept];
    char raw[kNameSize];
    uint32_t fieldsLength = 0, at = dir.pos;
    int r = ReadRecord(cd, i, &dir, h, raw, fields, &fieldsLength);
    if (r) return Max(result, r);
    r = TakeEntry(h, raw, fields, fieldsLength, dir.extra);
    result = Max(result, r);
    if (gZip.refused) {
      ZipNoteFault(at, dir.pos);
      return result;
    }
    if (r >= kZipWriteFailed) return result;  // a final write failure ends the call
  }
  unsigned char sig[kZipSignatureSize];
  if (dir.pos + kZipSignatureSize > gZip.archiveLength ||
      ZipReadArchive(cd, sig, kZipSignatureSize) != kZipSignatureSize || Get32(sig) != kZipEndSignature)
    result = Max(result, kZipWarning);
  return result;
}

// A guarded span's tail: true when its bytes give the CRC the record holds.
static bool TailSound(ZipInput* cd) {
  uint32_t start = gZip.span.tailStart, at = start, len = gZip.archiveLength;
  uLong crc = crc32(0, nullptr, 0);
  ZipSeekArchive(cd, at);
  while (at < len) {
    uint32_t n = len - at < (uint32_t)kBlockSize ? len - at : (uint32_t)kBlockSize;
    if (ZipReadArchive(cd, gZip.inBuf, n) != n) return false;
    crc = crc32(crc, gZip.inBuf, n);
    at += n;
  }
  if (at == len && crc == gZip.span.tailCrc) return true;
  // A short read has named its byte already; otherwise the tail is at fault.
  ZipNoteFault(start < len ? start : 0, len);
  return false;
}

static int ProcessArchive() {
  ZipInput cd;
  unsigned char* buffers = (unsigned char*)gZip.streamBuf;  // two input buffers, or none
  // Both are opened, so that both can be closed.
  bool opened = ZipOpenArchive(&cd, buffers, kInputStream);
  opened = ZipOpenArchive(&gZip.data, buffers ? buffers + kInputStream : nullptr, kInputStream) && opened;
  int result = kZipCannotOpen;
  if (opened && gZip.span.guarded && !TailSound(&cd)) {
    fprintf(stderr, "error:  central directory or end record damaged\n");
    result = kZipError;
  } else if (opened) {
    result = WalkArchive(&cd);
  } else {
    fprintf(stderr, "error:  can't open zipfile [ %s ]\n", gZip.archivePath);
  }
  ZipCloseArchive(&gZip.data);
  ZipCloseArchive(&cd);
  return result;
}

int32_t UnzipArchive(const char* archivePath, const char* pattern, const char* options,
                     ProgressCallback progress) {
  memset(&gZip, 0, sizeof gZip);
  strncpy(gZip.pattern, pattern ? pattern : "", sizeof gZip.pattern - 1);
  gZip.progress = progress;

  char* path = gZip.archivePath;
  if (!archivePath || strlen(archivePath) >= kNameSize) return kZipNotFound;  // no such path here
  strcpy(path, archivePath);
  ZipFileStatus st;
  if (ZipTakeSpan()) {
    gZip.archiveLength = gZip.span.size;  // read where it lies: the path only names it
  } else {
    if (!ZipGetArchiveStatus(path, &st) || st.isDirectory) {
      if (strlen(path) + 4 >= kNameSize) return kZipNotFound;
      strcat(path, ".zip");
      if (!ZipGetArchiveStatus(path, &st)) return kZipNotFound;
    }
    gZip.archiveLength = gZip.span.size = st.size;
  }

  for (const char* o = options ? options : ""; *o; ++o) {
    switch (*o) {
      case 'c': gZip.toStdout = true; break;
      case 'd':
      case 'j': gZip.junkPaths = true; break;
      case 'f': gZip.freshen = gZip.update = true; break;
      case 'n': gZip.never = true; break;
      case 'o': gZip.overwrite = true; break;
      case 'q': if (gZip.quiet < 2) ++gZip.quiet; break;
      case 't': gZip.test = true; break;
      case 'u': gZip.update = true; break;
      case 'v': gZip.list = true; break;
      case 'y': gZip.append = true; break;
    }
  }
  if (!gZip.pattern[0]) gZip.matched = true;

  gZip.inBuf = (unsigned char*)malloc(kBlockSize + 4);
  gZip.outBuf = (unsigned char*)malloc(kBlockSize + 1);
  gZip.streamBuf = (char*)malloc(2 * kInputStream + kOutputArea);  // optional
  int result = kZipNoBuffers;
  if (gZip.inBuf && gZip.outBuf) result = ProcessArchive();
  free(gZip.inBuf);
  free(gZip.outBuf);
  free(gZip.streamBuf);
  gZip.inBuf = gZip.outBuf = nullptr;
  gZip.streamBuf = nullptr;
  if (result) return result;
  return gZip.matched ? kZipOk : kZipNothingSelected;
}

int32_t ListArchive(const char* archivePath, const char* pattern, EntryCallback entryCallback,
                    int32_t value, void* context) {
  sEntryCallback = entryCallback;
  sEntryValue = value;
  sEntryContext = context;
  return UnzipArchive(archivePath, pattern, "v", nullptr);
}
