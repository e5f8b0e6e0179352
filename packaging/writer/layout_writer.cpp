// The layout writer of patchpack pack: fills in the markers, lays out the
// bootstrap file (loose mode: images only, the archives copied beside it;
// big mode: the volume container behind the images, cut into volumes) and
// writes it so that a failure leaves nothing half-written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <zlib.h>

#include "host/host_files.h"
#include "support/layout.h"
#include "support/messages.h"
#include "writer/pack.h"
#include "payload/container.h"
#include "support/paths.h"
#include "support/sha256.h"
#include "writer/signing.h"
#include "writer/output_guard.h"

namespace {

// The certificate table that a signer appends begins on an 8-byte boundary.
constexpr uint64_t kSignatureAlignment = 8;
// Below this many bytes a terminal shows no progress: it would only flash
// by.
constexpr uint64_t kTerminalProgressFloor = 8u << 20;
// Off a terminal the progress is one line per this many percent.
constexpr int kLoggedPercentStep = 10;

void PatchField(Bytes& image, size_t fieldAt, uint64_t value) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  std::memcpy(&image[fieldAt], digits, static_cast<size_t>(n));
}

void PutWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Progress of the bytes written, on stderr: rewritten in place on a
// terminal, one line per tenth otherwise (when asked for).
class Progress {
 public:
  Progress(uint64_t total, bool forced)
      : total_(total),
        terminal_(ErrorStreamIsTerminal()),
        enabled_(!Quiet() && (forced || (terminal_ && total >= kTerminalProgressFloor))) {}
  void Add(uint64_t n) {
    done_ += n;
    if (!enabled_ || total_ == 0) return;
    int percent = static_cast<int>(done_ * 100 / total_);
    int step = terminal_ ? percent : percent / kLoggedPercentStep * kLoggedPercentStep;
    if (step == shown_) return;
    shown_ = step;
    ShowProgress(terminal_, terminal_ && percent < 100, "writing %3d%%", step);
  }

 private:
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  bool enabled_;
  int shown_ = -1;
};

// Seals volume 0 once it is written in full (signs it); gets the temporary
// file's path and its length, leaves the sealed file under the same path.
class FirstVolumeSeal {
 public:
  virtual ~FirstVolumeSeal() = default;
  virtual bool Seal(const std::string& temp, uint64_t length) = 0;
};

// Writes one byte stream into volume files of volumeSize bytes (0: one file),
// each under a temporary name; Commit gives them their names once every file
// of the build is complete. Until then, or when the writer goes without a
// Commit, the temporary files are removed. With a seal, volume 0 takes reserve bytes fewer from the stream (the seal
// adds them) and is sealed before the next volume begins.
class VolumeWriter {
 public:
  VolumeWriter(std::vector<std::string> names, uint64_t volumeSize, Progress* progress,
               FirstVolumeSeal* seal = nullptr, uint64_t reserve = 0)
      : names_(std::move(names)), volumeSize_(volumeSize), progress_(progress), seal_(seal), reserve_(reserve) {}
  ~VolumeWriter() { Abandon(); }

  bool Write(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (!file_ || (volumeSize_ && inVolume_ == Capacity())) {
        if (!NextVolume()) return false;
      }
      size_t take = n;
      if (volumeSize_ && take > Capacity() - inVolume_) take = static_cast<size_t>(Capacity() - inVolume_);
      if (std::fwrite(data, 1, take, file_) != take)
        return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
      hashes_.back().Add(data, take);
      data += take;
      n -= take;
      inVolume_ += take;
      if (progress_) progress_->Add(take);
    }
    return true;
  }
  bool Write(const Bytes& data) { return Write(data.data(), data.size()); }

  // Ends the stream: the last file is closed (and sealed), not yet renamed.
  bool Close() {
    if (!file_ && !NextVolume()) return false;  // an empty stream still makes its file
    if (!CloseCurrent()) return false;
    return temps_.size() != 1 || SealFirst();
  }

  // The files' names and SHA-256 digests, once closed; false when a sealed
  // volume 0 (changed after it was written) cannot be read again.
  bool Digests(std::vector<std::pair<std::string, std::string>>* out) {
    for (size_t i = 0; i < hashes_.size(); ++i) {
      std::string digest;
      if (i == 0 && sealed_) {
        if (!HashFile(temps_[0], &digest)) return Fail("cannot read '%s': %s", temps_[0].c_str(), std::strerror(errno));
      } else {
        digest = hashes_[i].HexDigest();
      }
      out->emplace_back(names_[i], digest);
    }
    return true;
  }

  bool Finish() {
    std::vector<std::string> renamed;
    return Close() && Commit(&renamed);
  }

  // The names the files made so far will take.
  std::vector<std::string> Targets() const {
    return std::vector<std::string>(names_.begin(), names_.begin() + static_cast<long>(temps_.size()));
  }

  // Gives every file its name; renamed receives each name given. (A trial
  // file of the run's own; the files of a build take their names together,
  // through Build::Commit.)
  bool Commit(std::vector<std::string>* renamed) {
    for (size_t i = 0; i < temps_.size(); ++i) {
      if (!RenameOver(temps_[i].c_str(), names_[i].c_str()))
        return Fail("cannot rename '%s' to '%s': %s", temps_[i].c_str(), names_[i].c_str(), std::strerror(errno));
      ForgetLiveTemp(temps_[i]);
      temps_[i].clear();
      renamed->push_back(names_[i]);
    }
    temps_.clear();
    return true;
  }

  // Each closed file's temporary name and the name it is to take.
  void Pending(std::vector<std::pair<std::string, std::string>>* out) const {
    for (size_t i = 0; i < temps_.size(); ++i) out->emplace_back(temps_[i], names_[i]);
  }
  // The files have their names now: nothing is left to remove.
  void Placed() { temps_.clear(); }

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
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
    return true;
  }
  uint64_t Capacity() const { return temps_.size() == 1 ? volumeSize_ - reserve_ : volumeSize_; }
  bool SealFirst() {
    if (!seal_ || sealed_) return true;
    sealed_ = true;
    return seal_->Seal(temps_[0], inVolume_);
  }
  bool NextVolume() {
    if (!CloseCurrent()) return false;
    if (temps_.size() == 1 && !SealFirst()) return false;
    if (temps_.size() >= names_.size()) return Fail("internal error: more volumes than planned");
    std::string temp = RunTempName(names_[temps_.size()]);
    NoteLiveTemp(temp);
    file_ = std::fopen(temp.c_str(), "wb");
    if (!file_) {
      int error = errno;
      ForgetLiveTemp(temp);
      return Fail("cannot create '%s': %s", temp.c_str(), std::strerror(error));
    }
    temps_.push_back(temp);
    hashes_.emplace_back();
    inVolume_ = 0;
    return true;
  }

  std::vector<std::string> names_;
  std::vector<std::string> temps_;
  std::vector<Sha256> hashes_;  // of each file as written
  uint64_t volumeSize_;
  Progress* progress_;
  FirstVolumeSeal* seal_;
  uint64_t reserve_;
  bool sealed_ = false;
  FILE* file_ = nullptr;
  uint64_t inVolume_ = 0;
};

bool CopyFileInto(const std::string& path, uint64_t size, VolumeWriter& writer) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return Fail("cannot open '%s': %s", path.c_str(), std::strerror(errno));
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t copied = 0;
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    copied += n;
    if (copied > size) break;
    ok = writer.Write(buffer.data(), n);
  }
  bool bad = std::ferror(in) != 0;
  std::fclose(in);
  if (!ok) return false;
  if (bad) return Fail("cannot read '%s'", path.c_str());
  if (copied != size) return Fail("'%s' changed its size while it was being packed", path.c_str());
  return true;
}

// The files of one build: every writer stays open until all are complete,
// then the checksum file is added and all are renamed together. Whatever is
// not committed is removed when the build goes.
struct Build {
  std::vector<std::unique_ptr<VolumeWriter>> writers;
  std::vector<std::string> retired;  // files of an older build that this one leaves no place for
  std::vector<std::pair<std::string, std::string>> digests;  // path, SHA-256

  VolumeWriter& Add(std::vector<std::string> names, uint64_t volumeSize, Progress* progress,
                    FirstVolumeSeal* seal = nullptr, uint64_t reserve = 0) {
    writers.push_back(std::make_unique<VolumeWriter>(std::move(names), volumeSize, progress, seal, reserve));
    return *writers.back();
  }

  bool Close(VolumeWriter& w) { return w.Close() && w.Digests(&digests); }

  // Writes OUTPUT.sha256 (in the form "sha256sum -c" reads: digest, two
  // blanks, the name beside it; last the code pages the names were made
  // for, on a comment line that it passes over), then gives every file its
  // name, the older files of those names (and the retired ones) set aside
  // under the output's guard. A name taken by a directory stops the build
  // before anything is renamed; should a rename fail all the same, the files
  // of the build renamed before it are removed again and the older ones put
  // back, so that no part of a build is left without the rest.
  bool Commit(const PackOptions& o, std::vector<std::string>* written) {
    const std::string& output = o.output;
    std::string list;
    for (const auto& d : digests) list += d.second + "  " + BaseName(d.first) + "\n";
    list += kCodePagesComment + std::to_string(o.codePages.ansi) + " " +
            std::to_string(OemCodePageOf(o.codePages)) + "\n";
    VolumeWriter& sums = Add({output + kChecksumSuffix}, 0, nullptr);
    if (!sums.Write(reinterpret_cast<const uint8_t*>(list.data()), list.size()) || !sums.Close()) return false;
    for (auto& w : writers) {
      for (const std::string& name : w->Targets()) {
        HostFileStatus st;
        if (GetHostFileStatus(name.c_str(), &st) && !st.regular)
          return Fail("cannot write '%s': %s of that name is in the way; nothing was written", name.c_str(),
                      st.directory ? "a directory" : "something other than a file");
      }
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (auto& w : writers) w->Pending(&files);
    if (!PlaceOutputFiles(files, retired)) return false;
    for (auto& w : writers) w->Placed();
    written->clear();
    for (const auto& d : digests) written->push_back(d.first);
    written->push_back(output + kChecksumSuffix);
    return true;
  }
};

// Loose mode: the images in OUTPUT, the archives copied beside it.
bool WriteLoose(const PackOptions& o, const Bytes& image, const Bytes& unloader, std::vector<std::string>* written) {
  const std::string directory = DirectoryOf(o.output);
  // Windows compares names without regard to case: there a copy named so
  // would be the output itself.
  for (const Input& in : o.inputs) {
    if (EqualIgnoringCase(in.name, BaseName(o.output)))
      return Fail("the archive '%s' has the name of the output", in.path.c_str());
    if (EqualIgnoringCase(in.name, BaseName(o.output) + kChecksumSuffix))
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
    if (IsSameFile(in.path.c_str(), target.c_str())) {
      // Already in place: part of the build all the same.
      std::string digest;
      if (!HashFile(target, &digest)) return Fail("cannot read '%s': %s", target.c_str(), std::strerror(errno));
      build.digests.emplace_back(target, digest);
      progress.Add(in.size);
      continue;
    }
    VolumeWriter& copy = build.Add({target}, 0, &progress);
    if (!CopyFileInto(in.path, in.size, copy) || !build.Close(copy)) return false;
  }
  return build.Commit(o, written);
}

enum : long { kRecordPiece = -2, kFillerPiece = -1 };

void PutRecord(BigLayout& l, long piece, uint64_t offset, uint64_t size, const std::string& name) {
  PutWord(l.dir, static_cast<uint32_t>(offset));
  PutWord(l.dir, static_cast<uint32_t>(size));
  l.dir.insert(l.dir.end(), name.begin(), name.end());
  l.dir.push_back(0);
  l.pieces.push_back(piece);
  l.pieceAt.push_back(l.dataStart + offset);
  l.pieceSize.push_back(size);
}

// The plan stops being redone for a volume count once it gives the count it
// was made for; the record grows by 4 bytes a volume, so two or three plans
// settle it, and this bound only stops a fault from looping.
const int kPlanTries = 16;

// A container holds at most kMaxContainerEntries entries, the integrity
// record and the filler among them.
bool CheckEntryCount(uint64_t count, bool record, bool filler) {
  if (count <= kMaxContainerEntries) return true;
  return Fail("%llu entries%s%s; a container holds at most %d", static_cast<unsigned long long>(count),
              record ? " with the integrity record" : "",
              filler ? (record ? " and the signature's filler entry" : " with the signature's filler entry") : "",
              static_cast<int>(kMaxContainerEntries));
}

// One record of the directory: offset, size, the name and its zero byte.
uint64_t DirectoryRecordSize(const std::string& name) { return kRecordFixedSize + name.size() + 1; }

// The directory: its header, then the records of the integrity record
// (unless o.integrity is off), the inputs and (with a signature across
// volumes) the filler.
uint64_t DirectorySize(const PackOptions& o, bool filler) {
  uint64_t size = kDirectoryHeaderSize + (o.integrity ? DirectoryRecordSize(kIntegrityEntryName) : 0);
  for (const Input& in : o.inputs) size += DirectoryRecordSize(ContainerName(in));
  if (filler) size += DirectoryRecordSize(kSignatureEntryName);
  return size;
}

// Volume 0 holds the images, the directory and the integrity record (the
// bootstrap reads the record from volume 0, the file it was started as,
// before it trusts any other volume), and with a filler the signature at
// signatureAt, where the certificate table's alignment lets it begin.
bool CheckFirstVolumeRoom(const PackOptions& o, const BigLayout& l, bool filler, uint64_t signatureAt) {
  if (filler && (l.dataStart > signatureAt || signatureAt % kSignatureAlignment != 0))
    return Fail(l.dataStart > signatureAt
                    ? "the volume size %llu leaves no room for the images, the directory and a signature of %llu bytes"
                    : "with the volume size %llu and a signature of %llu bytes volume 0's data would not end on the "
                      "8-byte boundary where a signature begins; give a volume size divisible by 8",
                static_cast<unsigned long long>(o.volumeSize), static_cast<unsigned long long>(l.reserve));
  const uint64_t recordEnd = l.dataStart + l.recordSize;
  if (filler && recordEnd > signatureAt)
    return Fail("the volume size %llu leaves no room for the images, the directory, the integrity record and a "
                "signature of %llu bytes",
                static_cast<unsigned long long>(o.volumeSize), static_cast<unsigned long long>(l.reserve));
  if (o.volumeSize && recordEnd > o.volumeSize && l.dataStart <= o.volumeSize)
    return Fail("the volume size %llu is smaller than the bootstrap image, the unloader image, the directory and the "
                "integrity record (%llu bytes), which must all lie in volume 0",
                static_cast<unsigned long long>(o.volumeSize), static_cast<unsigned long long>(recordEnd));
  return true;
}

// Writes the directory: its header, the integrity record at offset 0 (when
// there is one; without it the directory is the one older packs wrote, a
// header word of 0 and the entries alone), then
// the inputs one behind the other, the filler (when there is one) in front
// of the first input that would run into the signature at signatureAt. Sets
// l.end; returns whether the filler was placed.
bool PlaceEntries(const PackOptions& o, uint64_t count, bool filler, uint64_t signatureAt, BigLayout* plan) {
  BigLayout& l = *plan;
  bool fillerPlaced = false;
  uint64_t offset = 0;  // from dataStart
  PutWord(l.dir, o.integrity ? kIntegrityHeaderWord : 0);
  PutWord(l.dir, static_cast<uint32_t>(count));
  if (o.integrity) {
    PutRecord(l, kRecordPiece, offset, l.recordSize, kIntegrityEntryName);
    offset += l.recordSize;
  }
  for (size_t i = 0; i < o.inputs.size() && offset < kOffsetLimit; ++i) {
    const Input& in = o.inputs[i];
    if (filler && !fillerPlaced && l.dataStart + offset + in.size > signatureAt) {
      uint64_t size = o.volumeSize - (l.dataStart + offset);
      PutRecord(l, kFillerPiece, offset, size, kSignatureEntryName);
      l.fillerZeros = size - l.reserve;
      offset += size;
      fillerPlaced = true;
    }
    PutRecord(l, static_cast<long>(i), offset, in.size, ContainerName(in));
    offset += in.size;
  }
  l.end = l.dataStart + offset;
  return fillerPlaced;
}

bool CheckStreamLimit(const BigLayout& l) {
  if (l.end < kOffsetLimit) return true;
  return Fail("the container would reach %llu bytes or more; every offset must stay below 2^31 (2147483648), and "
              "volumes do not lift the limit (offsets count through all volumes)",
              static_cast<unsigned long long>(l.end));
}

// The number of volumes the data take; a plan that fits into one file
// keeps no volume size.
bool CountVolumes(BigLayout* plan, uint64_t* volumes) {
  BigLayout& l = *plan;
  *volumes = 1;
  if (!l.volumeSize) return true;
  if (l.volumeSize < l.dataStart)
    return Fail("the volume size %llu is smaller than the bootstrap image, the unloader image and the directory "
                "(%llu bytes), which must all lie in volume 0",
                static_cast<unsigned long long>(l.volumeSize), static_cast<unsigned long long>(l.dataStart));
  *volumes = (l.end + l.volumeSize - 1) / l.volumeSize;
  if (*volumes > kMaxVolumes)
    return Fail("%llu volumes would be needed; at most %llu are possible", static_cast<unsigned long long>(*volumes),
                static_cast<unsigned long long>(kMaxVolumes));
  if (*volumes <= 1) l.volumeSize = 0;  // everything fits into the one file
  return true;
}

// The volume files' names: the output alone, or NAME-000.exe (the output)
// with NAME-001.bin ... beside it.
bool NameVolumes(const PackOptions& o, uint64_t volumes, BigLayout* plan) {
  BigLayout& l = *plan;
  l.names = {o.output};
  if (volumes <= 1) return true;
  const std::string directory = DirectoryOf(o.output);
  std::string base = BaseName(o.output);
  char first[kVolumeSuffixSize];
  VolumeSuffix(first, 0);
  const std::string suffix = first;
  if (base.size() <= suffix.size() || !EqualIgnoringCase(base.substr(base.size() - suffix.size()), suffix))
    return Fail("the container needs %llu volumes, so the output must be named NAME-000.exe (the bootstrap looks "
                "for NAME-000.exe, NAME-001.bin, ...), not '%s'",
                static_cast<unsigned long long>(volumes), base.c_str());
  std::string stem = directory + base.substr(0, base.size() - suffix.size());
  for (uint64_t n = 1; n < volumes; ++n) {
    char tail[kVolumeSuffixSize];
    VolumeSuffix(tail, static_cast<uint16_t>(n));
    l.names.push_back(stem + tail);
  }
  l.stem = stem;
  return true;
}

// Lays the inputs out behind the images. With reserve > 0 (a signed file of
// several volumes) volume 0 ends with the signature of reserve bytes: the
// entries that fit wholly before it stay in volume 0, the filler entry
// covers the rest of volume 0 up to its end, and the other entries follow
// from the start of volume 1 on.
// The integrity record is the first entry, at offset 0, and its size
// depends on the number of volumes: the plan is made for volumes volumes.
bool PlanBigFor(const PackOptions& o, uint64_t containerOffset, uint64_t reserve, uint64_t volumesFor, BigLayout* out) {
  BigLayout& l = *out;
  const bool filler = reserve > 0;
  const uint64_t count = o.inputs.size() + (o.integrity ? 1 : 0) + (filler ? 1 : 0);
  if (!CheckEntryCount(count, o.integrity, filler)) return false;
  l.dataStart = containerOffset + DirectorySize(o, filler);
  l.reserve = reserve;
  l.volumeSize = o.volumeSize;
  l.recordSize = o.integrity ? IntegrityRecordSize(count, volumesFor) : 0;
  const uint64_t signatureAt = o.volumeSize - reserve;
  if (!CheckFirstVolumeRoom(o, l, filler, signatureAt)) return false;
  const bool fillerPlaced = PlaceEntries(o, count, filler, signatureAt, &l);
  if (filler && !fillerPlaced) {
    // Everything fits before the signature after all: one signed file.
    *out = BigLayout();
    return PlanBigFor(o, containerOffset, 0, volumesFor, out);
  }
  uint64_t volumes = 1;
  return CheckStreamLimit(l) && CountVolumes(&l, &volumes) && NameVolumes(o, volumes, &l);
}

}  // namespace

bool PlanBig(const PackOptions& o, uint64_t containerOffset, uint64_t reserve, BigLayout* out) {
  uint64_t volumes = 1;
  for (int tries = 0; tries < kPlanTries; ++tries) {
    *out = BigLayout();
    if (!PlanBigFor(o, containerOffset, reserve, volumes, out)) return false;
    if (out->names.size() == volumes) return true;
    volumes = out->names.size();
  }
  return Fail("internal error: the layout does not settle on a number of volumes");
}

namespace {

// The CRC-32 of every input, read once before the layouts are written.
bool InputCrcs(const PackOptions& o, std::vector<uint32_t>* out) {
  std::vector<uint8_t> buffer(kCopyChunk);
  for (const Input& in : o.inputs) {
    FILE* f = std::fopen(in.path.c_str(), "rb");
    if (!f) return Fail("cannot open '%s': %s", in.path.c_str(), std::strerror(errno));
    uLong crc = crc32(0, nullptr, 0);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Fail("cannot read '%s'", in.path.c_str());
    out->push_back(static_cast<uint32_t>(crc));
  }
  return true;
}

// Reads the stream bytes [at, at + n) of the plan that lie in the images, the
// directory or an input into out; the record's and the filler's, which no CRC
// covers, are left as zeros.
bool ReadPlanned(const PackOptions& o, const Bytes& image, const Bytes& unloader, const BigLayout& l, uint64_t at,
                 size_t n, uint8_t* out) {
  std::memset(out, 0, n);
  for (size_t k = 0; k < n; ++k) {
    uint64_t p = at + k;
    if (p < image.size()) out[k] = image[static_cast<size_t>(p)];
    else if (p < image.size() + unloader.size()) out[k] = unloader[static_cast<size_t>(p - image.size())];
    else if (p < l.dataStart) out[k] = l.dir[static_cast<size_t>(p - image.size() - unloader.size())];
  }
  for (size_t i = 0; i < l.pieces.size(); ++i) {
    if (l.pieces[i] < 0) continue;
    uint64_t from = l.pieceAt[i] > at ? l.pieceAt[i] : at;
    uint64_t to = l.pieceAt[i] + l.pieceSize[i] < at + n ? l.pieceAt[i] + l.pieceSize[i] : at + n;
    if (from >= to) continue;
    const Input& in = o.inputs[static_cast<size_t>(l.pieces[i])];
    FILE* f = std::fopen(in.path.c_str(), "rb");
    bool ok = f && std::fseek(f, static_cast<long>(from - l.pieceAt[i]), SEEK_SET) == 0 &&
              std::fread(out + (from - at), 1, static_cast<size_t>(to - from), f) == to - from;
    if (f) std::fclose(f);
    if (!ok) return Fail("cannot read '%s'", in.path.c_str());
  }
  return true;
}

// Fills in the plan's integrity record: every entry's size and CRC (none for
// the record and the filler), each volume's window as the bootstrap reads it.
bool WriteRecord(const PackOptions& o, const Bytes& image, const Bytes& unloader, const std::vector<uint32_t>& crcs,
                 BigLayout* plan) {
  BigLayout& l = *plan;
  Bytes& r = l.record;
  if (!o.integrity) return true;
  r.assign(kIntegrityTag, kIntegrityTag + sizeof kIntegrityTag - 1);
  const uint64_t volumes = l.names.size();
  PutWord(r, static_cast<uint32_t>(l.pieces.size()));
  PutWord(r, static_cast<uint32_t>(volumes));
  PutWord(r, static_cast<uint32_t>(crc32(0, l.dir.data(), static_cast<uInt>(l.dir.size()))));
  std::vector<StreamSpan> skip;
  for (size_t i = 0; i < l.pieces.size(); ++i) {
    PutWord(r, static_cast<uint32_t>(l.pieceSize[i]));
    PutWord(r, l.pieces[i] < 0 ? 0 : crcs[static_cast<size_t>(l.pieces[i])]);
    if (l.pieces[i] < 0)
      skip.push_back({static_cast<uint32_t>(l.pieceAt[i]), static_cast<uint32_t>(l.pieceAt[i] + l.pieceSize[i])});
  }
  const uint64_t volumeSize = volumes > 1 ? l.volumeSize : l.end;
  const uint64_t containerOffset = image.size() + unloader.size();
  uint8_t window[kIntegrityWindow];
  for (uint64_t n = 0; n < volumes; ++n) {
    StreamSpan w = IntegrityWindow(static_cast<uint32_t>(n), static_cast<uint32_t>(volumeSize),
                                   static_cast<uint32_t>(containerOffset), static_cast<uint32_t>(l.end));
    if (!ReadPlanned(o, image, unloader, l, w.start, w.end - w.start, window)) return false;
    PutWord(r, IntegrityWindowCrc(window, w, skip.data(), static_cast<int>(skip.size())));
  }
  PutWord(r, static_cast<uint32_t>(crc32(0, r.data(), static_cast<uInt>(r.size()))));
  if (r.size() != l.recordSize) return Fail("internal error: the integrity record is not of its planned size");
  return true;
}

// The volumes of an older build beyond this one's last: the bootstrap reads
// no further than the volume count, but a later copy of the folder would
// carry them along. They go with the older set.
std::vector<std::string> LeftVolumes(const BigLayout& l) {
  std::vector<std::string> left;
  std::string stem = l.stem;
  if (l.names.size() == 1) {
    // One file now, named as volume 0 of several: an older build's volumes
    // may follow it.
    char first[kVolumeSuffixSize];
    VolumeSuffix(first, 0);
    const std::string& only = l.names[0];
    const size_t n = std::strlen(first);
    if (only.size() <= n || !EqualIgnoringCase(only.substr(only.size() - n), first)) return left;
    stem = only.substr(0, only.size() - n);
  }
  for (uint64_t v = l.names.size(); v < kMaxVolumes; ++v) {
    char next[kVolumeSuffixSize];
    VolumeSuffix(next, static_cast<uint16_t>(v));
    HostFileStatus st;
    if (!GetHostFileStatus((stem + next).c_str(), &st) || !st.regular) break;
    left.push_back(stem + next);
  }
  return left;
}

// Writes the layout into build (not yet committed); progress outlives the build.
bool WriteLayout(const PackOptions& o, const Bytes& image, const Bytes& unloader, const BigLayout& l,
                 FirstVolumeSeal* seal, Progress* progress, Build* build) {
  VolumeWriter& out = build->Add(l.names, l.volumeSize, progress, seal, l.reserve);
  if (!out.Write(image) || !out.Write(unloader) || !out.Write(l.dir)) return false;
  for (long piece : l.pieces) {
    if (piece == kRecordPiece) {
      if (!out.Write(l.record)) return false;
      continue;
    }
    if (piece == kFillerPiece) {
      Bytes zeros(kCopyChunk, 0);
      for (uint64_t left = l.fillerZeros; left > 0;) {
        size_t n = static_cast<size_t>(left < zeros.size() ? left : zeros.size());
        if (!out.Write(zeros.data(), n)) return false;
        left -= n;
      }
      continue;
    }
    const Input& in = o.inputs[static_cast<size_t>(piece)];
    if (!CopyFileInto(in.path, in.size, out)) return false;
  }
  return build->Close(out);
}

// Signs volume 0 with the engineer's command once it is written. A signature
// of another size than the layout was made for is no failure of its own: it
// is noted, and the file is laid out again for it.
class VolumeSigner : public FirstVolumeSeal {
 public:
  // limit: the volume size asked for (0: none); layout: the plan being written.
  VolumeSigner(const PackOptions& o, uint64_t limit, const BigLayout& layout)
      : command_(o.signCommand), directory_(o.signDirectory), limit_(limit), layout_(layout) {}
  bool Seal(const std::string& temp, uint64_t length) override {
    std::string signedTemp = temp + "-signed";
    if (!SignFile(command_, directory_, temp, length, signedTemp, &growth_)) return false;
    bool fits = layout_.reserve ? growth_.grown == layout_.reserve
                                : limit_ == 0 || length + growth_.grown <= limit_;
    if (!fits) {
      sizeDiffers_ = true;
      std::remove(signedTemp.c_str());
      ForgetLiveTemp(signedTemp);
      return false;
    }
    bool renamed = RenameOver(signedTemp.c_str(), temp.c_str());
    if (!renamed) std::remove(signedTemp.c_str());
    ForgetLiveTemp(signedTemp);
    if (!renamed) return Fail("cannot rename '%s' to '%s': %s", signedTemp.c_str(), temp.c_str(), std::strerror(errno));
    return true;
  }
  bool SizeDiffers() const { return sizeDiffers_; }
  const SignedGrowth& Growth() const { return growth_; }

 private:
  std::string command_, directory_;
  uint64_t limit_;
  const BigLayout& layout_;
  SignedGrowth growth_;
  bool sizeDiffers_ = false;
};

// Signs a small file made of the images alone, to learn the size of the
// certificate table before volume 0 is laid out: the table does not grow
// with the data it signs.
bool LearnSignatureSize(const PackOptions& o, const Bytes& image, const Bytes& unloader, uint64_t* size) {
  BigLayout none;
  none.names = {RunTempName(o.output) + ".trial"};
  none.end = image.size() + unloader.size();
  none.dir.assign(static_cast<size_t>((kSignatureAlignment - none.end % kSignatureAlignment) % kSignatureAlignment),
                  0);  // the table follows without padding
  none.end += none.dir.size();
  VolumeSigner signer(o, 0, none);
  Progress progress(0, false);
  VolumeWriter out(none.names, 0, &progress, &signer, 0);
  NoteLiveTemp(none.names[0]);
  bool signedOk = out.Write(image) && out.Write(unloader) && out.Write(none.dir) && out.Finish();
  std::remove(none.names[0].c_str());
  ForgetLiveTemp(none.names[0]);
  if (!signedOk) return false;
  *size = signer.Growth().tableSize;
  return true;
}

// Big mode, signed: at most this many signings of volume 0 (the signature's
// size learnt from one, the file signed with another, and once more should
// the signer's size change once), so that a signer whose size varies from
// call to call ends the pack instead of signing on and on.
const int kSignings = 3;

bool WriteSignedBig(const PackOptions& o, const Bytes& image, const Bytes& unloader, uint64_t containerOffset,
                    std::vector<std::string>* written) {
  BigLayout plain;
  std::vector<uint32_t> crcs;
  if (!PlanBig(o, containerOffset, 0, &plain) || !InputCrcs(o, &crcs)) return false;
  // reserve 0: one file, laid out as unsigned (the signature goes behind it).
  uint64_t reserve = 0;
  int signings = 0;
  if (plain.names.size() > 1) {
    if (!LearnSignatureSize(o, image, unloader, &reserve)) return false;
    ++signings;
  }
  for (uint64_t laidOut = reserve;; laidOut = reserve) {
    BigLayout layout;
    if (reserve == 0) layout = plain;
    else if (!PlanBig(o, containerOffset, reserve, &layout)) return false;
    // The record is made for the layout being written: the filler's place
    // is left out of the windows it covers.
    if (!WriteRecord(o, image, unloader, crcs, &layout)) return false;
    VolumeSigner signer(o, o.volumeSize, layout);
    Progress progress(layout.end - layout.reserve, o.progress);
    Build build;
    bool ok = WriteLayout(o, image, unloader, layout, &signer, &progress, &build);
    ++signings;
    if (ok) {
      build.retired = LeftVolumes(layout);
      return build.Commit(o, written);
    }
    if (!signer.SizeDiffers()) return false;
    reserve = signer.Growth().tableSize;
    if (signings >= kSignings)
      return Fail("the signing command gave a signature of %llu bytes where %llu were laid out in volume 0, after "
                  "%d signings; the volumes of a signed file are laid out for the signature's size, so the signer must "
                  "give the same size each time",
                  static_cast<unsigned long long>(signer.Growth().grown), static_cast<unsigned long long>(laidOut),
                  signings);
  }
}

// Big mode: directory and entry data behind the images, in volumes.
bool WriteBig(const PackOptions& o, const Bytes& image, const Bytes& unloader, std::vector<std::string>* written) {
  const uint64_t containerOffset = image.size() + unloader.size();
  if (!o.signCommand.empty()) return WriteSignedBig(o, image, unloader, containerOffset, written);
  BigLayout layout;
  std::vector<uint32_t> crcs;
  if (!PlanBig(o, containerOffset, 0, &layout) || !InputCrcs(o, &crcs) ||
      !WriteRecord(o, image, unloader, crcs, &layout))
    return false;
  Progress progress(layout.end - layout.reserve, o.progress);
  Build build;
  build.retired = LeftVolumes(layout);
  return WriteLayout(o, image, unloader, layout, nullptr, &progress, &build) && build.Commit(o, written);
}

}  // namespace

bool WriteBootstrapFile(const PackOptions& o, Bytes& image, size_t unloadAt, size_t bigfileAt, const Bytes& unloader,
                        std::vector<std::string>* written) {
  const uint64_t unloaderOffset = image.size();
  const uint64_t containerOffset = unloaderOffset + unloader.size();
  if (containerOffset >= kOffsetLimit)
    return Fail("the images take %llu bytes; offsets must stay below 2^31",
                static_cast<unsigned long long>(containerOffset));
  PatchField(image, unloadAt + std::strlen(kUnloadTag), unloaderOffset);
  if (!o.big) return WriteLoose(o, image, unloader, written);
  PatchField(image, bigfileAt + std::strlen(kBigfileTag), containerOffset);
  return WriteBig(o, image, unloader, written);
}
