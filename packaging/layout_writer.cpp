// The layout writer of patchpack pack: fills in the markers, lays out the
// bootstrap file (loose mode: images only, the archives copied beside it;
// big mode: the volume container behind the images, cut into volumes) and
// writes it so that a failure leaves nothing half-written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host_files.h"
#include "layout.h"
#include "messages.h"
#include "pack.h"
#include "paths.h"
#include "sha256.h"

namespace {

// Overwrites only the leading characters of the field and adds no zero byte: 300000 over the
// UNLOAD filler gives "300000xxxxxxxxx". Values below 2^31 have at most 10 digits and so fit the
// 15-character field. The image keeps its size, so offsets computed from it stay right.
void PatchField(Bytes& image, size_t fieldAt, uint64_t value) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  std::memcpy(&image[fieldAt], digits, static_cast<size_t>(n));
}

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void PutWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Progress of the bytes written, on stderr: rewritten in place on a
// terminal, one line per tenth otherwise (when asked for).
class Progress {
 public:
  // Quiet mode wins over a forced display. Without forcing, progress appears only on a terminal
  // and from 8 MiB upwards.
  Progress(uint64_t total, bool forced)
      : total_(total),
        terminal_(ErrorStreamIsTerminal()),
        enabled_(!Quiet() && (forced || (terminal_ && total >= (8u << 20)))) {}
  void Add(uint64_t n) {
    done_ += n;
    // Bytes are counted even when nothing is shown; a total of 0 must not reach the division.
    if (!enabled_ || total_ == 0) return;
    int percent = static_cast<int>(done_ * 100 / total_);
    // Away from a terminal 37 percent becomes step 30, so a log gets one line per tenth. shown_
    // starts at -1 so that step 0 is printed too.
    int step = terminal_ ? percent : percent / 10 * 10;
    if (step == shown_) return;
    shown_ = step;
    std::fprintf(stderr, terminal_ ? "\rpatchpack pack: writing %3d%%" : "patchpack pack: writing %3d%%\n", step);
    // Ends the line that was rewritten in place. It comes once, because a repeated step has
    // already returned above.
    if (terminal_ && percent == 100) std::fputc('\n', stderr);
  }

 private:
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  bool enabled_;
  int shown_ = -1;
};

// Writes one byte stream into volume files of volumeSize bytes (0: one file),
// each under a temporary name; Commit gives them their names once every file
// of the build is complete. Until then, or when the writer goes without a
// Commit, the temporary files are removed.
class VolumeWriter {
 public:
  VolumeWriter(std::vector<std::string> names, uint64_t volumeSize, Progress* progress)
      : names_(std::move(names)), volumeSize_(volumeSize), progress_(progress) {}
  ~VolumeWriter() { Abandon(); }

  // Cuts the data at volume borders: with volumes of 100 bytes and 80 already written, 50 bytes
  // become 20 for this volume and 30 for the next. The next volume is opened only when a byte is
  // waiting for it, so a stream that ends exactly on a border leaves no empty file behind.
  bool Write(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (!file_ || (volumeSize_ && inVolume_ == volumeSize_)) {
        if (!NextVolume()) return false;
      }
      size_t take = n;
      if (volumeSize_ && take > volumeSize_ - inVolume_) take = static_cast<size_t>(volumeSize_ - inVolume_);
      if (std::fwrite(data, 1, take, file_) != take)
        return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
      // Each volume has its own digest, so only the bytes that went into this file are added.
      hashes_.back().Add(data, take);
      data += take;
      n -= take;
      inVolume_ += take;
      if (progress_) progress_->Add(take);
    }
    return true;
  }
  bool Write(const Bytes& data) { return Write(data.data(), data.size()); }

  // Ends the stream: the last file is closed, not yet renamed.
  bool Close() {
    if (!file_ && !NextVolume()) return false;  // an empty stream still makes its file
    return CloseCurrent();
  }

  // The files' names and digests, once closed.
  std::vector<std::pair<std::string, std::string>> Digests() {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < hashes_.size(); ++i) out.emplace_back(names_[i], hashes_[i].HexDigest());
    return out;
  }

  bool Commit() {
    for (size_t i = 0; i < temps_.size(); ++i) {
      if (std::rename(temps_[i].c_str(), names_[i].c_str()) != 0)
        return Fail("cannot rename '%s' to '%s': %s", temps_[i].c_str(), names_[i].c_str(), std::strerror(errno));
      // Forgotten only after the rename. The cleared entry tells Abandon that this file is done,
      // so if a later rename fails, only the files still under temporary names are removed.
      ForgetLiveTemp(temps_[i]);
      temps_[i].clear();
    }
    temps_.clear();
    return true;
  }

  // Closes the file before removing it, since Windows does not delete a file that is open in this
  // way. After a full Commit, or when called again, it finds nothing to do.
  void Abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    for (const std::string& t : temps_) {
      if (t.empty()) continue;
      std::remove(t.c_str());
      ForgetLiveTemp(t);
    }
    temps_.clear();
  }

 private:
  bool CloseCurrent() {
    if (!file_) return true;
    // fclose writes out the buffered rest, so a full disk may show only here. file_ is cleared
    // whatever the result, or Abandon would close it a second time.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
    return true;
  }
  bool NextVolume() {
    if (!CloseCurrent()) return false;
    // The number of temporary files made so far is also the index of the next volume.
    if (temps_.size() >= names_.size()) return Fail("internal error: more volumes than planned");
    std::string temp = names_[temps_.size()] + ".patchpack-tmp";
    // Noted before the file exists, so that there is no moment at which an interrupt would leave
    // it behind.
    NoteLiveTemp(temp);
    file_ = std::fopen(temp.c_str(), "wb");
    if (!file_) {
      // Kept aside because ForgetLiveTemp may change errno before the message is made.
      int error = errno;
      ForgetLiveTemp(temp);
      return Fail("cannot create '%s': %s", temp.c_str(), std::strerror(error));
    }
    // Added only once the file is open, together with its hash, so that both lists stay in step.
    temps_.push_back(temp);
    hashes_.emplace_back();
    inVolume_ = 0;
    return true;
  }

  // Index i in names_, temps_ and hashes_ belongs to volume i. names_ is complete from the start;
  // the other two grow as volumes are opened.
  std::vector<std::string> names_;
  std::vector<std::string> temps_;
  std::vector<Sha256> hashes_;
  uint64_t volumeSize_;
  // Not owned, and null for the checksum file, whose bytes are not part of the planned total.
  Progress* progress_;
  FILE* file_ = nullptr;
  uint64_t inVolume_ = 0;
};

// size is what the layout was planned with. The file must deliver exactly that many bytes, because
// in big mode the directory already holds the offsets of the entries after it.
bool CopyFileInto(const std::string& path, uint64_t size, VolumeWriter& writer) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return Fail("cannot open '%s': %s", path.c_str(), std::strerror(errno));
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t copied = 0;
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    copied += n;
    // Stops before the surplus is written; copied then differs from size, which gives the message
    // below.
    if (copied > size) break;
    ok = writer.Write(buffer.data(), n);
  }
  bool bad = std::ferror(in) != 0;
  std::fclose(in);
  // The writer has already reported its failure, so no second message is made.
  if (!ok) return false;
  if (bad) return Fail("cannot read '%s'", path.c_str());
  if (copied != size) return Fail("'%s' changed its size while it was being packed", path.c_str());
  return true;
}

// The files of one build: every writer stays open until all are complete,
// then the checksum file is added and all are renamed together.
struct Build {
  // Held by pointer, so that the reference Add returns stays valid when the list grows. Destroying
  // a Build that was not committed removes its temporary files.
  std::vector<std::unique_ptr<VolumeWriter>> writers;
  std::vector<std::pair<std::string, std::string>> digests;  // path, SHA-256

  VolumeWriter& Add(std::vector<std::string> names, uint64_t volumeSize, Progress* progress) {
    writers.push_back(std::make_unique<VolumeWriter>(std::move(names), volumeSize, progress));
    return *writers.back();
  }

  bool Close(VolumeWriter& w) {
    if (!w.Close()) return false;
    for (auto& d : w.Digests()) digests.push_back(d);
    return true;
  }

  // Writes OUTPUT.sha256 (in the form "sha256sum -c" reads: digest, two
  // blanks, the name beside it), then renames every file.
  bool Commit(const std::string& output, std::vector<std::string>* written) {
    std::string list;
    for (const auto& d : digests) list += d.second + "  " + BaseName(d.first) + "\n";
    // Closed directly and not through Build::Close, so the checksum file does not list itself. As
    // the last writer it is also the last to be renamed.
    VolumeWriter& sums = Add({output + kChecksumSuffix}, 0, nullptr);
    if (!sums.Write(reinterpret_cast<const uint8_t*>(list.data()), list.size()) || !sums.Close()) return false;
    for (auto& w : writers) {
      if (!w->Commit()) return false;
    }
    for (const auto& d : digests) written->push_back(d.first);
    written->push_back(output + kChecksumSuffix);
    return true;
  }
};

// Loose mode: the images in OUTPUT, the archives copied beside it.
bool WriteLoose(const PackOptions& o, const Bytes& image, const Bytes& unloader, std::vector<std::string>* written) {
  const std::string directory = DirectoryOf(o.output);
  // Both names are refused before anything is written, since the copied archive would end up in
  // the same place as a file of the build.
  for (const Input& in : o.inputs) {
    if (in.name == BaseName(o.output)) return Fail("the archive '%s' has the name of the output", in.path.c_str());
    if (in.name == BaseName(o.output) + kChecksumSuffix)
      return Fail("the archive '%s' has the name of the output's checksum file", in.path.c_str());
  }
  uint64_t total = image.size() + unloader.size();
  for (const Input& in : o.inputs) total += in.size;
  Progress progress(total, o.progress);
  Build build;
  VolumeWriter& out = build.Add({o.output}, 0, &progress);
  if (!out.Write(image) || !out.Write(unloader) || !build.Close(out)) return false;
  for (const Input& in : o.inputs) {
    std::string target = directory + in.name;
    // False while the target does not exist yet. Without this test the tool would copy the archive
    // onto itself.
    if (IsSameFile(in.path.c_str(), target.c_str())) {
      // Already in place: part of the build all the same.
      std::string digest;
      if (!HashFile(target, &digest)) return Fail("cannot read '%s': %s", target.c_str(), std::strerror(errno));
      build.digests.emplace_back(target, digest);
      // The total includes this archive, so it is counted here or the display would not reach 100
      // percent.
      progress.Add(in.size);
      continue;
    }
    VolumeWriter& copy = build.Add({target}, 0, &progress);
    if (!CopyFileInto(in.path, in.size, copy) || !build.Close(copy)) return false;
  }
  return build.Commit(o.output, written);
}

// Big mode: directory and entry data behind the images, in volumes.
bool WriteBig(const PackOptions& o, const Bytes& image, const Bytes& unloader, std::vector<std::string>* written) {
  const std::string directory = DirectoryOf(o.output);
  const uint64_t containerOffset = image.size() + unloader.size();
  Bytes dir;
  // The directory starts with two words, the second being the number of entries. Each entry
  // follows as offset, size, name and a zero byte, so an 8-character name takes 4 + 4 + 8 + 1 = 17
  // bytes.
  PutWord(dir, 0);
  PutWord(dir, static_cast<uint32_t>(o.inputs.size()));
  uint64_t offset = 0;
  for (const Input& in : o.inputs) {
    PutWord(dir, static_cast<uint32_t>(offset));
    PutWord(dir, static_cast<uint32_t>(in.size));
    dir.insert(dir.end(), in.name.begin(), in.name.end());
    dir.push_back(0);
    offset += in.size;
    // Stops before a later offset could outgrow its 32-bit word. The check on end then refuses the
    // build, so the unfinished directory is not written.
    if (offset >= kOffsetLimit) break;
  }
  const uint64_t dataStart = containerOffset + dir.size();
  const uint64_t end = dataStart + offset;
  if (end >= kOffsetLimit)
    return Fail("the container would reach %llu bytes or more; every offset must stay below 2^31 (2147483648)",
                static_cast<unsigned long long>(end));

  uint64_t volumeSize = o.volumeSize;
  uint64_t volumes = 1;
  if (volumeSize) {
    if (volumeSize < dataStart)
      return Fail("the volume size %llu is smaller than the bootstrap image, the unloader image and the directory "
                  "(%llu bytes), which must all lie in volume 0",
                  static_cast<unsigned long long>(volumeSize), static_cast<unsigned long long>(dataStart));
    // Rounded up: 2500 bytes in volumes of 1000 need 3.
    volumes = (end + volumeSize - 1) / volumeSize;
    if (volumes > kMaxVolumes)
      return Fail("%llu volumes would be needed; at most %llu are possible", static_cast<unsigned long long>(volumes),
                  static_cast<unsigned long long>(kMaxVolumes));
    if (volumes <= 1) volumeSize = 0;  // everything fits into the one file
  }
  std::vector<std::string> names = {o.output};
  if (volumes > 1) {
    std::string base = BaseName(o.output);
    const std::string suffix = "-000.exe";
    // The comparison of sizes demands at least one character before the suffix, so "-000.exe"
    // alone is refused.
    if (base.size() <= suffix.size() || !EqualIgnoringCase(base.substr(base.size() - suffix.size()), suffix))
      return Fail("the container needs %llu volumes, so the output must be named NAME-000.exe (the bootstrap looks "
                  "for NAME-000.exe, NAME-001.bin, ...), not '%s'",
                  static_cast<unsigned long long>(volumes), base.c_str());
    std::string stem = directory + base.substr(0, base.size() - suffix.size());
    for (uint64_t n = 1; n < volumes; ++n) {
      char tail[32];
      // game-000.exe is followed by game-001.bin. Three digits are the least width; volume 1000
      // becomes game-1000.bin.
      std::snprintf(tail, sizeof tail, "-%03llu.bin", static_cast<unsigned long long>(n));
      names.push_back(stem + tail);
    }
    // Looks only for the number just past the last one: a build of volumes 000 to 002 looks for
    // 003. This is a warning and does not stop the build.
    char next[32];
    std::snprintf(next, sizeof next, "-%03llu.bin", static_cast<unsigned long long>(volumes));
    HostFileStatus st;
    if (GetHostFileStatus((stem + next).c_str(), &st))
      Warn("'%s' is left from an earlier build and is not part of this one", (stem + next).c_str());
  }
  Progress progress(end, o.progress);
  Build build;
  VolumeWriter& out = build.Add(names, volumeSize, &progress);
  if (!out.Write(image) || !out.Write(unloader) || !out.Write(dir)) return false;
  // Must follow the same order as the directory loop above, whose offsets are running sums of the
  // sizes.
  for (const Input& in : o.inputs) {
    if (!CopyFileInto(in.path, in.size, out)) return false;
  }
  if (!build.Close(out)) return false;
  return build.Commit(o.output, written);
}

}  // namespace

bool WriteBootstrapFile(const PackOptions& o, Bytes& image, size_t unloadAt, size_t bigfileAt, const Bytes& unloader,
                        std::vector<std::string>* written) {
  const uint64_t unloaderOffset = image.size();
  const uint64_t containerOffset = unloaderOffset + unloader.size();
  // Checked before the fields are filled in, so both values are known to be below the limit when
  // PatchField writes them.
  if (containerOffset >= kOffsetLimit)
    return Fail("the images take %llu bytes; offsets must stay below 2^31",
                static_cast<unsigned long long>(containerOffset));
  // unloadAt is the place of the tag, so the field begins 7 characters later; for BIGFILE it is 8.
  // Both fields must be filled in before the image is written and hashed.
  PatchField(image, unloadAt + std::strlen(kUnloadTag), unloaderOffset);
  if (!o.big) return WriteLoose(o, image, unloader, written);
  PatchField(image, bigfileAt + std::strlen(kBigfileTag), containerOffset);
  return WriteBig(o, image, unloader, written);
}
