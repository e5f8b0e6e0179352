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

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint16_t kStored = 0, kDeflated = 8;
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

std::string LocalHeader(const ZipRecord& r) {
  std::string h;
  Put32(h, kLocalSignature);
  Put16(h, r.method == kDeflated ? 20 : 10);
  Put16(h, r.flags);
  Put16(h, r.method);
  Put16(h, r.time);
  Put16(h, r.date);
  Put32(h, r.crc);
  Put32(h, r.packedSize);
  Put32(h, r.size);
  Put16(h, static_cast<uint32_t>(r.name.size()));
  Put16(h, 0);
  h += r.name;
  return h;
}

std::string CentralRecord(const ZipRecord& r, uint32_t localOffset) {
  std::string h;
  Put32(h, kCentralSignature);
  Put16(h, (kZipMadeByHost << 8) | 20);
  Put16(h, r.method == kDeflated ? 20 : 10);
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
  Put32(h, kEndSignature);
  Put16(h, 0);
  Put16(h, 0);
  Put16(h, count);
  Put16(h, count);
  Put32(h, static_cast<uint32_t>(directorySize));
  Put32(h, static_cast<uint32_t>(directoryOffset));
  Put16(h, 0);
  return h;
}

// One member on its way: filled by a worker, emptied by the writer.
struct Job {
  ZipRecord record;
  uint64_t size = 0;        // from the file's status, before compressing
  std::string packed;       // the deflated data; empty when stored
  std::string error;        // why it failed
  bool done = false;
};

// Reads path whole in pieces, feeding the CRC and (when z) deflate. Fills
// the job's CRC, packed data and method.
void Compress(const std::string& path, int level, Job* job) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    job->error = "cannot read '" + path + "': " + std::strerror(errno);
    return;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  bool deflating = level > 0 && job->size > 0;
  if (deflating && deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fclose(f);
    job->error = "cannot start deflate for '" + path + "'";
    return;
  }
  std::unique_ptr<unsigned char[]> in(new unsigned char[kChunk]);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t read = 0;
  unsigned char out[65536];
  for (;;) {
    size_t n = std::fread(in.get(), 1, kChunk, f);
    if (n == 0 && std::ferror(f)) {
      job->error = "cannot read '" + path + "': " + std::strerror(errno);
      break;
    }
    read += n;
    if (read > job->size) break;  // grew: told below
    crc = crc32(crc, in.get(), static_cast<uInt>(n));
    bool last = n < kChunk;
    if (deflating) {
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
      int r;
      do {
        z.next_out = out;
        z.avail_out = sizeof out;
        r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        job->packed.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
      } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
      // More than the whole file: it will be stored, so deflating on is waste.
      if (job->packed.size() >= job->size) {
        deflating = false;
        deflateEnd(&z);
        std::string().swap(job->packed);
      }
    }
    if (last) break;
  }
  std::fclose(f);
  if (deflating) deflateEnd(&z);
  if (!job->error.empty()) return;
  if (read != job->size) {
    job->error = "'" + path + "' changed while it was read";
    return;
  }
  job->record.crc = static_cast<uint32_t>(crc);
  job->record.size = static_cast<uint32_t>(job->size);
  if (deflating) {
    job->record.method = kDeflated;
    job->record.packedSize = static_cast<uint32_t>(job->packed.size());
  } else {
    job->record.method = kStored;
    job->record.packedSize = static_cast<uint32_t>(job->size);
    std::string().swap(job->packed);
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

// Shared by the workers and the writer. Workers take the largest members
// first, so that no large one is left to run alone at the end; the writer
// writes in order. Compressed data wait for the writer within a budget,
// beyond which a worker takes only the member the writer needs next.
struct Queue {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<size_t> bySize;   // member indices, largest first
  std::vector<bool> taken;
  size_t nextBySize = 0;        // into bySize: the next candidate
  size_t lowestFree = 0;        // the lowest index not taken
  size_t written = 0;           // the next member the writer writes
  uint64_t ahead = 0;           // input bytes taken and not yet written
  bool stop = false;

  // The member to compress next, or jobs.size() when none may be taken now.
  size_t Pick(const std::vector<Job>& jobs) {
    while (nextBySize < bySize.size() && taken[bySize[nextBySize]]) ++nextBySize;
    while (lowestFree < jobs.size() && taken[lowestFree]) ++lowestFree;
    if (nextBySize < bySize.size() && ahead + jobs[bySize[nextBySize]].size <= kAheadBudget)
      return bySize[nextBySize];
    if (lowestFree == written && lowestFree < jobs.size()) return lowestFree;
    return jobs.size();
  }
  bool AllTaken() const { return lowestFree >= taken.size(); }
};

void Work(Queue* q, std::vector<Job>* jobs, const std::vector<ZipMember>* members, int level) {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> hold(q->lock);
      q->changed.wait(hold, [&] { return q->stop || q->AllTaken() || q->Pick(*jobs) < jobs->size(); });
      if (q->stop || q->AllTaken()) return;
      i = q->Pick(*jobs);
      q->taken[i] = true;
      q->ahead += (*jobs)[i].size;
    }
    Job& job = (*jobs)[i];
    try {
      Compress((*members)[i].path, level, &job);
    } catch (const std::bad_alloc&) {
      job.error = "not enough memory to compress '" + (*members)[i].path + "'";
    }
    {
      std::lock_guard<std::mutex> hold(q->lock);
      job.done = true;
    }
    q->changed.notify_all();
  }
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
  int year = p ? parts.tm_year + 1900 : seconds > 0 ? 2108 : 1979;
  if (year < 1980) {
    *time = 0;
    *date = (1 << 5) | 1;
    return;
  }
  if (year > 2107) {
    *time = (23 << 11) | (59 << 5) | 29;
    *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  *time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
}

bool WriteZipArchive(const std::vector<ZipMember>& members, const std::string& output,
                     const ZipWriterOptions& options, std::vector<ZipRecord>* records, std::string* error) {
  records->clear();
  if (members.size() > kZipMostMembers) {
    *error = "more than 65,535 files for one archive '" + output + "' (no zip64)";
    return false;
  }
  // The facts of every file first, on this thread (the time conversions
  // are not for threads).
  std::vector<Job> jobs(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    uint64_t size = 0;
    int64_t mtime = 0;
    bool regular = false;
    if (!FileFacts(m.path, &size, &mtime, &regular)) {
      *error = "cannot read '" + m.path + "': " + std::strerror(errno);
      return false;
    }
    if (!regular) {
      *error = "'" + m.path + "' is not a plain file";
      return false;
    }
    if (size >= kZipLimit) {  // 0xFFFFFFFF itself is the zip64 mark
      *error = "'" + m.path + "' is 4 GiB or larger: a ZIP archive without zip64 cannot hold it";
      return false;
    }
    if (m.name.empty() || m.name.size() > 0xFFFF) {
      *error = "'" + m.path + "' has no name an archive can hold";
      return false;
    }
    Job& job = jobs[i];
    job.size = size;
    job.record.name = m.name;
    job.record.flags = m.utf8 ? kUtf8Flag : 0;
    DosTimeOf(options.fixedTime ? options.time : mtime, options.fixedTime,
              &job.record.time, &job.record.date);
  }

  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) {
    *error = "cannot make '" + output + "': " + std::strerror(errno);
    return false;
  }
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, members.size())));
  Queue q;
  q.taken.assign(jobs.size(), false);
  for (size_t i = 0; i < jobs.size(); ++i) q.bySize.push_back(i);
  std::stable_sort(q.bySize.begin(), q.bySize.end(),
                   [&](size_t a, size_t b) { return jobs[a].size > jobs[b].size; });
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(Work, &q, &jobs, &members, options.level);

  uint64_t offset = 0, input = 0;
  bool ok = true;
  for (size_t i = 0; i < jobs.size() && ok; ++i) {
    Job& job = jobs[i];
    {
      std::unique_lock<std::mutex> hold(q.lock);
      q.changed.wait(hold, [&] { return job.done; });
    }
    if (!job.error.empty()) {
      *error = job.error;
      ok = false;
      break;
    }
    ZipRecord& r = job.record;
    std::string header = LocalHeader(r);
    r.localOffset = offset;
    r.localSize = header.size() + r.packedSize;
    if (offset + r.localSize > kZipLimit) {
      *error = "the archive '" + output + "' would pass 4 GiB at '" + members[i].path + "' (no zip64)";
      ok = false;
      break;
    }
    ok = WriteAll(out, header, error) &&
         (r.method == kDeflated ? WriteAll(out, job.packed, error) : CopyStored(members[i].path, r, out, error));
    offset += r.localSize;
    input += job.size;
    records->push_back(r);
    {
      std::lock_guard<std::mutex> hold(q.lock);
      std::string().swap(job.packed);
      q.ahead -= job.size;
      q.written = i + 1;
    }
    q.changed.notify_all();
    if (ok && options.progress) options.progress(input, options.progressContext);
  }
  {
    std::lock_guard<std::mutex> hold(q.lock);
    q.stop = true;
  }
  q.changed.notify_all();
  for (std::thread& w : workers) w.join();

  if (ok) {
    std::string directory;
    for (const ZipRecord& r : *records) directory += CentralRecord(r, static_cast<uint32_t>(r.localOffset));
    if (offset + directory.size() + 22 > kZipLimit) {
      *error = "the archive '" + output + "' would pass 4 GiB with its directory (no zip64)";
      ok = false;
    } else {
      ok = WriteAll(out, directory, error) && WriteAll(out, EndRecord(static_cast<uint32_t>(records->size()),
                                                                      directory.size(), offset), error);
    }
  }
  if (std::fclose(out) != 0 && ok) {
    *error = "cannot write '" + output + "': " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

uint64_t ZipPartSize(const std::vector<ZipRecord>& records, size_t first, size_t count) {
  uint64_t size = 22;
  for (size_t i = first; i < first + count; ++i) size += records[i].localSize + 46 + records[i].name.size();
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
