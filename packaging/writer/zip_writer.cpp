// The ZIP writer: members compressed by worker threads, each into memory of
// its own, and written by the calling thread strictly in order.
#include "writer/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

// A file's size, time and kind, with 64-bit sizes on every host.
bool FileFacts(const std::string& path, uint64_t* size, int64_t* mtime, bool* regular) {
#ifdef _WIN32
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return false;
  *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *regular = S_ISREG(st.st_mode);
#endif
  *size = static_cast<uint64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool Seek(FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

constexpr uint32_t kArchiveAttribute = 0x20;  // FILE_ATTRIBUTE_ARCHIVE, as Windows gives new files
constexpr size_t kChunk = 1 << 20;            // the piece of a file read at a time
// Input bytes that may wait, compressed, for the writer beyond the member it
// writes next: bounds the memory when early members are slow.
constexpr uint64_t kAheadBudget = 256ull << 20;

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The version a member needs: deflate came with 2.0.
uint32_t VersionNeeded(const ZipRecord& r) {
  return r.method == kZipMethodDeflated ? kZipVersionDeflated : kZipVersionStored;
}

std::string LocalHeader(const ZipRecord& r) {
  std::string h;
  Put32(h, kZipLocalSignature);
  Put16(h, VersionNeeded(r));
  Put16(h, r.flags);
  Put16(h, r.method);
  Put16(h, r.time);
  Put16(h, r.date);
  Put32(h, r.crc);
  Put32(h, r.packedSize);
  Put32(h, r.size);
  Put16(h, static_cast<uint32_t>(r.name.size()));
  Put16(h, 0);  // extra
  h += r.name;
  return h;
}

std::string CentralRecord(const ZipRecord& r, uint32_t localOffset) {
  std::string h;
  Put32(h, kZipCentralSignature);
  Put16(h, (kZipMadeByHost << 8) | kZipVersionDeflated);
  Put16(h, VersionNeeded(r));
  Put16(h, r.flags);
  Put16(h, r.method);
  Put16(h, r.time);
  Put16(h, r.date);
  Put32(h, r.crc);
  Put32(h, r.packedSize);
  Put32(h, r.size);
  Put16(h, static_cast<uint32_t>(r.name.size()));
  Put16(h, 0);  // extra
  Put16(h, 0);  // comment
  Put16(h, 0);  // disk
  Put16(h, 0);  // internal attributes
  Put32(h, kArchiveAttribute);
  Put32(h, localOffset);
  h += r.name;
  return h;
}

std::string EndRecord(uint32_t count, uint64_t directorySize, uint64_t directoryOffset) {
  std::string h;
  Put32(h, kZipEndSignature);
  Put16(h, 0);  // this disk
  Put16(h, 0);  // the directory's disk
  Put16(h, count);
  Put16(h, count);
  Put32(h, static_cast<uint32_t>(directorySize));
  Put32(h, static_cast<uint32_t>(directoryOffset));
  Put16(h, 0);  // comment
  return h;
}

// A member is deflated in pieces of kPieceSize bytes, each on its own: a
// piece starts with the 32 KiB before it as its dictionary and ends with a
// sync flush (the last with the final block), so the pieces joined are one
// deflate stream. A large file is then compressed on every core, and where
// the cuts lie depends on the file alone, never on the number of threads.
constexpr uint64_t kPieceSize = 1 << 20;
constexpr size_t kWindow = 32768;
// zlib's largest memory level: the fastest deflate, in 256 KiB of state.
constexpr int kMemoryLevel = 9;
// deflateBound counts for a stream ended by Z_FINISH; the sync flush that
// ends every piece but the last adds an empty stored block beyond it.
constexpr size_t kFlushRoom = 16;

struct Piece {
  std::string packed;
  uint32_t crc = 0;
  bool done = false;
};

// One member on its way: its pieces filled by workers, emptied by the writer.
struct Job {
  ZipRecord record;
  uint64_t size = 0;        // from the file's status, before compressing
  std::vector<Piece> pieces;
  size_t piecesDone = 0;
  std::string error;        // why it failed (the first piece to fail says)
};

uint64_t PieceBytes(const Job& job, size_t k) {
  uint64_t start = k * kPieceSize;
  return std::min<uint64_t>(kPieceSize, job.size - std::min(job.size, start));
}

// Reads piece k of path (with the window before it) and deflates it at
// level (0: only its CRC). Returns why it failed, or "".
std::string CompressPiece(const std::string& path, int level, const Job& job, size_t k, Piece* piece) {
  const uint64_t start = k * kPieceSize, length = PieceBytes(job, k);
  const bool last = k + 1 == job.pieces.size();
  const size_t window = static_cast<size_t>(std::min<uint64_t>(start, kWindow));
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot read '" + path + "': " + std::strerror(errno);
  std::unique_ptr<unsigned char[]> in(new unsigned char[window + length + 1]);
  bool ok = Seek(f, start - window);
  size_t want = window + static_cast<size_t>(length) + (last ? 1 : 0);  // one more: has it grown?
  size_t got = ok ? std::fread(in.get(), 1, want, f) : 0;
  bool failed = !ok || std::ferror(f);
  std::fclose(f);
  if (failed) return "cannot read '" + path + "': " + std::strerror(errno);
  if (got != window + length) return "'" + path + "' changed while it was read";
  const unsigned char* data = in.get() + window;
  piece->crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(length)));
  if (level == 0 || job.size == 0) return "";
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, kZipDeflateWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return "cannot start deflate for '" + path + "'";
  if (window) deflateSetDictionary(&z, in.get(), static_cast<uInt>(window));
  piece->packed.resize(deflateBound(&z, static_cast<uLong>(length)) + kFlushRoom);
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(length);
  z.next_out = reinterpret_cast<unsigned char*>(&piece->packed[0]);
  z.avail_out = static_cast<uInt>(piece->packed.size());
  int r = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  piece->packed.resize(piece->packed.size() - z.avail_out);
  deflateEnd(&z);
  if (r != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) return "deflate failed on '" + path + "'";
  return "";
}

// CRC-32 arithmetic for joining the pieces' CRCs: polynomials over GF(2)
// modulo the CRC's polynomial, bit-reflected as the CRC is (x^0 is the top
// bit). The CRC of A followed by B is CRC(A) * x^(8 * |B|) + CRC(B); the
// conditioning of both cancels. (patchpack.exe links the bootstrap's own
// CRC-32 in place of zlib's, which has no combine beside it.)
constexpr uint32_t kCrcPolynomial = 0xEDB88320;

uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring.
uint32_t ShiftOfBytes(uint64_t bytes) {
  uint32_t power = 1u << 23;  // x^8
  uint32_t result = 1u << 31;  // x^0
  for (; bytes; bytes >>= 1) {
    if (bytes & 1) result = MultiplyModP(power, result);
    power = MultiplyModP(power, power);
  }
  return result;
}

uint32_t CrcOfJoined(uint32_t first, uint32_t second, uint64_t secondBytes) {
  return MultiplyModP(ShiftOfBytes(secondBytes), first) ^ second;
}

// Once every piece is in: the member's CRC, method and sizes. Deflated
// data that are not smaller than the file are dropped: it is stored.
void Conclude(Job* job) {
  uint32_t crc = 0;
  uint64_t packed = 0;
  for (size_t k = 0; k < job->pieces.size(); ++k) {
    crc = CrcOfJoined(crc, job->pieces[k].crc, PieceBytes(*job, k));
    packed += job->pieces[k].packed.size();
  }
  ZipRecord& r = job->record;
  r.crc = crc;
  r.size = static_cast<uint32_t>(job->size);
  if (job->size > 0 && packed > 0 && packed < job->size) {
    r.method = kZipMethodDeflated;
    r.packedSize = static_cast<uint32_t>(packed);
  } else {
    r.method = kZipMethodStored;
    r.packedSize = static_cast<uint32_t>(job->size);
    for (Piece& p : job->pieces) std::string().swap(p.packed);
  }
}

// Copies a stored member's file into out, checking that it still has the
// size and CRC it had when it was compressed.
bool CopyStored(const std::string& path, const ZipRecord& r, FILE* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t copied = 0;
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer.get(), 1, kChunk, f)) > 0) {
    copied += n;
    if (copied > r.size) break;
    crc = crc32(crc, buffer.get(), static_cast<uInt>(n));
    if (std::fwrite(buffer.get(), 1, n, out) != n) {
      *error = std::string("cannot write the archive: ") + std::strerror(errno);
      ok = false;
      break;
    }
  }
  if (ok && (std::ferror(f) || copied != r.size || crc != r.crc)) {
    *error = "'" + path + "' changed while it was read";
    ok = false;
  }
  std::fclose(f);
  return ok;
}

bool WriteAll(FILE* out, const std::string& data, std::string* error) {
  if (std::fwrite(data.data(), 1, data.size(), out) == data.size()) return true;
  *error = std::string("cannot write the archive: ") + std::strerror(errno);
  return false;
}

// Shared by the workers and the writer. Workers take the pieces in order;
// deflated pieces wait for the writer within a budget, beyond which a
// worker takes only pieces of the member the writer needs next.
struct Queue {
  std::mutex lock;
  std::condition_variable changed;
  size_t member = 0, piece = 0;  // the next piece to take
  size_t written = 0;            // the next member the writer writes
  uint64_t ahead = 0;            // input bytes taken and not yet written
  bool stop = false;

  bool Exhausted(const std::vector<Job>& jobs) const { return member >= jobs.size(); }
  bool MayTake(const std::vector<Job>& jobs) const {
    return !Exhausted(jobs) && (member == written || ahead + PieceBytes(jobs[member], piece) <= kAheadBudget);
  }
};

void Work(Queue* q, std::vector<Job>* jobs, const std::vector<ZipMember>* members, int level) {
  for (;;) {
    size_t i, k;
    {
      std::unique_lock<std::mutex> hold(q->lock);
      q->changed.wait(hold, [&] { return q->stop || q->Exhausted(*jobs) || q->MayTake(*jobs); });
      if (q->stop || q->Exhausted(*jobs)) return;
      i = q->member;
      k = q->piece;
      q->ahead += PieceBytes((*jobs)[i], k);
      if (++q->piece == (*jobs)[i].pieces.size()) {
        ++q->member;
        q->piece = 0;
      }
    }
    Job& job = (*jobs)[i];
    Piece done;
    std::string error;
    try {
      error = CompressPiece((*members)[i].path, level, job, k, &done);
    } catch (const std::bad_alloc&) {
      error = "not enough memory to compress '" + (*members)[i].path + "'";
    }
    {
      std::lock_guard<std::mutex> hold(q->lock);
      job.pieces[k] = std::move(done);
      job.pieces[k].done = true;
      if (!error.empty() && job.error.empty()) job.error = error;
      ++job.piecesDone;
    }
    q->changed.notify_all();
  }
}

// One archive being written: what its stages share.
struct Writing {
  Writing(const std::vector<ZipMember>& m, const std::string& o, const ZipWriterOptions& opt,
          std::vector<ZipRecord>* r, std::string* e)
      : members(m), output(o), options(opt), records(r), error(e) {}
  const std::vector<ZipMember>& members;
  const std::string& output;
  const ZipWriterOptions& options;
  std::vector<ZipRecord>* records;  // of the members written so far
  std::string* error;
  std::vector<Job> jobs;            // one per member
  Queue queue;
  std::vector<std::thread> workers;
  FILE* out = nullptr;
  uint64_t offset = 0;  // where the next local record begins
  uint64_t input = 0;   // bytes of the members' files written so far
};

bool Refuse(Writing& w, const std::string& why) {
  *w.error = why;
  return false;
}

// The end record counts the members in 16 bits.
bool CheckMemberCount(Writing& w) {
  if (w.members.size() <= kZipMostMembers) return true;
  return Refuse(w, "more than 65,535 files for one archive '" + w.output + "' (no zip64)");
}

// The facts of every file first, on this thread (the time conversions are
// not for threads): each member's job with its size, pieces, name, flags
// and time.
bool GatherFacts(Writing& w) {
  w.jobs.resize(w.members.size());
  for (size_t i = 0; i < w.members.size(); ++i) {
    const ZipMember& m = w.members[i];
    uint64_t size = 0;
    int64_t mtime = 0;
    bool regular = false;
    if (!FileFacts(m.path, &size, &mtime, &regular))
      return Refuse(w, "cannot read '" + m.path + "': " + std::strerror(errno));
    if (!regular) return Refuse(w, "'" + m.path + "' is not a plain file");
    if (size >= kZipLimit)  // 0xFFFFFFFF itself is the zip64 mark
      return Refuse(w, "'" + m.path + "' is 4 GiB or larger: a ZIP archive without zip64 cannot hold it");
    if (m.name.empty() || m.name.size() > kZipLongestName)
      return Refuse(w, "'" + m.path + "' has no name an archive can hold");
    Job& job = w.jobs[i];
    job.size = size;
    job.pieces.resize(size == 0 ? 1 : static_cast<size_t>((size + kPieceSize - 1) / kPieceSize));
    job.record.name = m.name;
    job.record.flags = m.utf8 ? kZipFlagUtf8Name : 0;
    DosTimeOf(w.options.fixedTime ? w.options.time : mtime, w.options.fixedTime, &job.record.time,
              &job.record.date);
  }
  return true;
}

bool OpenArchive(Writing& w) {
  w.out = std::fopen(w.output.c_str(), "wb");
  if (w.out) return true;
  return Refuse(w, "cannot make '" + w.output + "': " + std::strerror(errno));
}

// The compressing threads: one per core unless the options say, and no
// more than there are members.
void StartWorkers(Writing& w) {
  unsigned threads = w.options.threads ? w.options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, w.members.size())));
  for (unsigned t = 0; t < threads; ++t)
    w.workers.emplace_back(Work, &w.queue, &w.jobs, &w.members, w.options.level);
}

void StopWorkers(Writing& w) {
  {
    std::lock_guard<std::mutex> hold(w.queue.lock);
    w.queue.stop = true;
  }
  w.queue.changed.notify_all();
  for (std::thread& t : w.workers) t.join();
}

void AwaitPieces(Writing& w, const Job& job) {
  std::unique_lock<std::mutex> hold(w.queue.lock);
  w.queue.changed.wait(hold, [&] { return job.piecesDone == job.pieces.size(); });
}

// Drops member i's compressed pieces, which lets the workers take more.
void ReleasePieces(Writing& w, size_t i) {
  Job& job = w.jobs[i];
  {
    std::lock_guard<std::mutex> hold(w.queue.lock);
    std::vector<Piece>().swap(job.pieces);
    w.queue.ahead -= job.size;
    w.queue.written = i + 1;
  }
  w.queue.changed.notify_all();
}

// A member's data: its deflated pieces, or its file copied as it is.
bool WriteMemberData(Writing& w, size_t i) {
  const Job& job = w.jobs[i];
  if (job.record.method != kZipMethodDeflated) return CopyStored(w.members[i].path, job.record, w.out, w.error);
  bool ok = true;
  for (const Piece& piece : job.pieces) ok = ok && WriteAll(w.out, piece.packed, w.error);
  return ok;
}

// Member i's local record and data, once its pieces are compressed; its
// record joins records even when its data could not be written.
bool WriteMember(Writing& w, size_t i) {
  Job& job = w.jobs[i];
  AwaitPieces(w, job);
  if (!job.error.empty()) return Refuse(w, job.error);
  Conclude(&job);
  ZipRecord& r = job.record;
  std::string header = LocalHeader(r);
  r.localOffset = w.offset;
  r.localSize = header.size() + r.packedSize;
  if (w.offset + r.localSize > kZipLimit)
    return Refuse(w, "the archive '" + w.output + "' would pass 4 GiB at '" + w.members[i].path + "' (no zip64)");
  bool ok = WriteAll(w.out, header, w.error) && WriteMemberData(w, i);
  w.offset += r.localSize;
  w.input += job.size;
  w.records->push_back(r);
  ReleasePieces(w, i);
  if (ok && w.options.progress) w.options.progress(w.input, w.options.progressContext);
  return ok;
}

// The members in the order given; the first failure ends the writing.
bool WriteMembers(Writing& w) {
  for (size_t i = 0; i < w.jobs.size(); ++i)
    if (!WriteMember(w, i)) return false;
  return true;
}

// The central directory and the end record behind the members.
bool WriteDirectory(Writing& w) {
  std::string directory;
  for (const ZipRecord& r : *w.records) directory += CentralRecord(r, static_cast<uint32_t>(r.localOffset));
  if (w.offset + directory.size() + kZipEndRecordSize > kZipLimit)
    return Refuse(w, "the archive '" + w.output + "' would pass 4 GiB with its directory (no zip64)");
  return WriteAll(w.out, directory, w.error) &&
         WriteAll(w.out, EndRecord(static_cast<uint32_t>(w.records->size()), directory.size(), w.offset), w.error);
}

// A close that fails fails an archive that was written so far.
bool CloseArchive(Writing& w, bool ok) {
  if (std::fclose(w.out) != 0 && ok) return Refuse(w, "cannot write '" + w.output + "': " + std::strerror(errno));
  return ok;
}

}  // namespace

void DosTimeOf(int64_t seconds, bool utc, uint16_t* time, uint16_t* date) {
  std::tm parts{};
#ifdef _WIN32
  __time64_t t = static_cast<__time64_t>(seconds);  // time_t may have 32 bits there
  const std::tm* p = utc ? _gmtime64(&t) : _localtime64(&t);
#else
  std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* p = utc ? std::gmtime(&t) : std::localtime(&t);
#endif
  if (p) parts = *p;
  // Windows' runtime converts no time past the year 3000: later still.
  int year = p ? parts.tm_year + 1900 : seconds > 0 ? kZipDosLastYear + 1 : kZipDosFirstYear - 1;
  if (year < kZipDosFirstYear) {  // 1980-01-01 00:00:00
    parts = std::tm{};
    parts.tm_mday = 1;
    year = kZipDosFirstYear;
  } else if (year > kZipDosLastYear) {  // 2107-12-31 23:59:58
    parts = std::tm{};
    parts.tm_hour = 23;
    parts.tm_min = 59;
    parts.tm_sec = 58;
    parts.tm_mon = 11;
    parts.tm_mday = 31;
    year = kZipDosLastYear;
  }
  *time = static_cast<uint16_t>((parts.tm_hour << kZipDosHourShift) | (parts.tm_min << kZipDosMinuteShift) |
                                (parts.tm_sec / 2));
  *date = static_cast<uint16_t>(((year - kZipDosFirstYear) << kZipDosYearShift) |
                                ((parts.tm_mon + 1) << kZipDosMonthShift) | parts.tm_mday);
}

bool WriteZipArchive(const std::vector<ZipMember>& members, const std::string& output,
                     const ZipWriterOptions& options, std::vector<ZipRecord>* records, std::string* error) {
  records->clear();
  Writing w(members, output, options, records, error);
  if (!CheckMemberCount(w) || !GatherFacts(w) || !OpenArchive(w)) return false;
  StartWorkers(w);
  bool ok = WriteMembers(w);
  StopWorkers(w);
  ok = ok && WriteDirectory(w);
  return CloseArchive(w, ok);
}

uint64_t ZipPartSize(const std::vector<ZipRecord>& records, size_t first, size_t count) {
  uint64_t size = kZipEndRecordSize;
  for (size_t i = first; i < first + count; ++i)
    size += records[i].localSize + kZipCentralHeaderSize + records[i].name.size();
  return size;
}

bool CopyZipPart(const std::string& from, const std::vector<ZipRecord>& records, size_t first, size_t count,
                 const std::string& output, std::string* error) {
  if (ZipPartSize(records, first, count) > kZipLimit) {
    *error = "the archive '" + output + "' would pass 4 GiB (no zip64)";
    return false;
  }
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) {
    *error = "cannot read '" + from + "': " + std::strerror(errno);
    return false;
  }
  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    *error = "cannot make '" + output + "': " + std::strerror(errno);
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  bool ok = true;
  uint64_t offset = 0;
  std::string directory;
  for (size_t i = first; i < first + count && ok; ++i) {
    const ZipRecord& r = records[i];
    // The records lie one behind the other: a part is one span.
    if (i == first && !Seek(in, r.localOffset)) {
      *error = "cannot read '" + from + "'";
      ok = false;
      break;
    }
    for (uint64_t left = r.localSize; left > 0 && ok;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      if (std::fread(buffer.get(), 1, n, in) != n) {
        *error = "cannot read '" + from + "': it ends early";
        ok = false;
      } else if (std::fwrite(buffer.get(), 1, n, out) != n) {
        *error = std::string("cannot write '") + output + "': " + std::strerror(errno);
        ok = false;
      }
      left -= n;
    }
    directory += CentralRecord(r, static_cast<uint32_t>(offset));
    offset += r.localSize;
  }
  std::fclose(in);
  ok = ok && WriteAll(out, directory, error) && WriteAll(out, EndRecord(static_cast<uint32_t>(count),
                                                                          directory.size(), offset), error);
  if (std::fclose(out) != 0 && ok) {
    *error = "cannot write '" + output + "': " + std::strerror(errno);
    ok = false;
  }
  return ok;
}
