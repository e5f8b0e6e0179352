// patchpack pack: makes the distributed bootstrap file (bootstrap image,
// unloader image and, in big mode, the volume container cut into volumes).
// patchpack inspect: reads a built file back through the bootstrap's own
// container code.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "payload/container.h"
#include "payload/layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Number of bytes reserved for the decimal digits behind a marker tag. FindMarker also demands a
// zero byte right behind them, so a marker takes up tag length + kFieldSize + 1 bytes.
enum { kFieldSize = kMarkerFieldLength };
// Pack refuses an image or container end that reaches this limit. That check also covers the
// 32-bit casts of the directory words: a size too large for its word pushes the end past the
// limit, and nothing is written.
const uint64_t kOffsetLimit = kStreamLimit;
const size_t kCopyChunk = 1 << 20;

const char kPackUsage[] =
    "usage: patchpack pack --bootstrap FILE --unloader FILE --output FILE [options] [ARCHIVE...]\n"
    "\n"
    "Makes the distributed bootstrap file: the bootstrap image as linked, the\n"
    "unloader image behind it, and the decimal offsets written into the markers.\n"
    "\n"
    "Loose mode (default): OUTPUT is the bootstrap and the unloader; every ARCHIVE\n"
    "  is copied beside OUTPUT under its own name (the bootstrap takes f0_*).\n"
    "Big mode (--big): the ARCHIVEs become the entries of a volume container\n"
    "  behind the unloader image, in the order given. Without --volume-size the\n"
    "  whole container stays in OUTPUT. With --volume-size the stream is cut into\n"
    "  volumes of that size: OUTPUT, which must be named NAME-000.exe, is volume 0\n"
    "  (both images included) and NAME-001.bin, NAME-002.bin ... follow beside it.\n"
    "\n"
    "options:\n"
    "  --bootstrap FILE      the bootstrap executable as linked (unpatched markers)\n"
    "  --unloader FILE       the unloader executable\n"
    "  -o, --output FILE     the file to make (volume 0 in big mode)\n"
    "  --big                 big mode: put the archives into a volume container\n"
    "  --volume-size SIZE    big mode, cut into volumes of SIZE bytes (suffix k or m\n"
    "                        for KiB or MiB); implies --big\n"
    "  --entry NAME FILE     take FILE under the entry name NAME (may repeat; keeps\n"
    "                        its place among the ARCHIVEs)\n"
    "  --progress            show progress on stderr even when it is not a terminal\n"
    "  -q, --quiet           no progress and no warnings\n"
    "  -v, --verbose         list the files written on stdout\n"
    "  -h, --help            show this text\n"
    "\n"
    "Identical inputs give byte-identical output. Nothing is left behind on failure.\n"
    "exit codes: 0 done, 1 refused or failed (message on stderr), 2 wrong usage\n";

const char kInspectUsage[] =
    "usage: patchpack inspect FILE\n"
    "\n"
    "Reads a built bootstrap file back through the bootstrap's own container code and\n"
    "prints its UNLOAD and BIGFILE markers, the unloader image, the container\n"
    "directory (name, offset, size, volume) and which volume files are present.\n"
    "\n"
    "exit codes: 0 complete file, 1 not a built bootstrap file, unreadable, damaged\n"
    "or with volume files missing, 2 wrong usage\n";

// RunPackCommand clears it and ParsePack may set it. Progress reads it once, in its constructor,
// so it must have its final value before a Progress is made.
bool gQuiet = false;

bool Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("patchpack pack: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return false;
}

void Warn(const char* format, ...) {
  if (gQuiet) return;
  va_list args;
  va_start(args, format);
  std::fputs("patchpack pack: warning: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Keeps the trailing slash, so that a file name can be appended directly: "out/game-000.exe" gives
// "out/". A path without a slash gives an empty string, and the appended name then stays relative
// to the working directory.
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool ReadWhole(const std::string& path, Bytes& out, const char* what) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("cannot open the %s '%s': %s", what, path.c_str(), std::strerror(errno));
  out.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before the stream is closed.
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Fail("cannot read the %s '%s'", what, path.c_str());
  return true;
}

// Returns the offsets in ascending order, which FindMarker relies on when it takes element 0 as
// the first. The bound is written as a sum because size() - length would wrap round for data
// shorter than the text.
std::vector<size_t> FindAll(const Bytes& data, const char* text) {
  std::vector<size_t> at;
  size_t length = std::strlen(text);
  for (size_t i = 0; i + length <= data.size(); ++i) {
    if (data[i] == static_cast<uint8_t>(text[0]) && std::memcmp(&data[i], text, length) == 0) at.push_back(i);
  }
  return at;
}

// Only for messages: bytes outside printable ASCII become '?', and a field cut off by the end of
// the data comes out shorter.
std::string FieldText(const Bytes& data, size_t at) {
  std::string field;
  for (size_t i = at; i < data.size() && i < at + kFieldSize; ++i) {
    char c = static_cast<char>(data[i]);
    field += (c >= 32 && c < 127) ? c : '?';
  }
  return field;
}

// Finds the one marker tag + filler + NUL in the bootstrap image.
bool FindMarker(const Bytes& image, const char* tag, const char* filler, const char* name, size_t* markerAt) {
  size_t tagLength = std::strlen(tag);
  // Works in two steps: tags holds every place where the bare tag text stands, markers only those
  // followed by the untouched filler and a zero byte. The difference between the two lists decides
  // which refusal is given.
  std::vector<size_t> tags = FindAll(image, tag);
  std::vector<size_t> markers;
  for (size_t at : tags) {
    size_t field = at + tagLength;
    // Strictly less, because the zero byte at field + kFieldSize is read as well and must lie
    // inside the image.
    if (field + kFieldSize < image.size() && std::memcmp(&image[field], filler, kFieldSize) == 0 &&
        image[field + kFieldSize] == 0)
      markers.push_back(at);
  }
  if (markers.empty()) {
    // PatchField writes its digits at the start of the field, so a digit right behind the first
    // tag means that an already packed file was given instead of the linked image.
    if (!tags.empty() && tags[0] + tagLength < image.size() && image[tags[0] + tagLength] >= '0' &&
        image[tags[0] + tagLength] <= '9')
      return Fail("the %s marker of the bootstrap image is already filled in (\"%s\"): give the bootstrap as linked",
                  name, FieldText(image, tags[0] + tagLength).c_str());
    return Fail("the bootstrap image has no %s marker (\"%s%s\" and a zero byte)", name, tag, filler);
  }
  if (markers.size() > 1)
    return Fail("the %s marker stands %zu times in the bootstrap image (first at offset %zu, then at %zu); it must "
                "stand exactly once",
                name, markers.size(), markers[0], markers[1]);
  // A bare tag elsewhere is refused too, even without the filler. The value is taken from the
  // first tag in the file, so a stray one in front would hide the real field. After this loop the
  // tag is known to stand exactly once.
  for (size_t at : tags) {
    if (at < markers[0])
      return Fail("a \"%s\" text at offset %zu of the bootstrap image stands before the %s marker at offset %zu; the "
                  "bootstrap would take its value from there",
                  tag, at, name, markers[0]);
    if (at > markers[0])
      return Fail("a second \"%s\" text stands at offset %zu of the bootstrap image, behind the %s marker at offset "
                  "%zu; the marker text must stand exactly once",
                  tag, at, name, markers[0]);
  }
  *markerAt = markers[0];
  return true;
}

// Overwrites the front of the field in place, so the image keeps its size and offsets computed
// from that size stay valid. Only the n digits are copied, not the terminating zero: 5000 replaces
// four bytes, and the filler behind them ends the number for the reader. The field must have been
// located by FindMarker, as nothing is checked here.
void PatchField(Bytes& image, size_t fieldAt, uint64_t value) {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  std::memcpy(&image[fieldAt], digits, static_cast<size_t>(n));
}

// Lowest byte first, whatever the byte order of the machine: 0x00012C04 is appended as 04 2C 01
// 00.
void PutWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Folds only A to Z and does not depend on the locale; other bytes, such as those of UTF-8
// letters, must match exactly.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Progress of the bytes written, on stderr: rewritten in place on a
// terminal, one line per tenth otherwise (when asked for).
class Progress {
 public:
  // Without --progress, output appears only on a terminal and for at least 8 MiB. Forcing lifts
  // both conditions, but quiet wins over forcing.
  Progress(uint64_t total, bool forced)
      : total_(total), terminal_(isatty(2) != 0), enabled_(!gQuiet && (forced || (terminal_ && total >= (8u << 20)))) {}
  void Add(uint64_t n) {
    done_ += n;
    if (!enabled_ || total_ == 0) return;
    int percent = static_cast<int>(done_ * 100 / total_);
    // Off a terminal the value is rounded down to tens, so 57 counts as 50 and no new line is
    // printed until 60 is reached.
    int step = terminal_ ? percent : percent / 10 * 10;
    // Prints only when the step changes. shown_ starts at -1 so that 0 percent is shown too, and
    // the closing newline at 100 percent comes out just once even if Add is called again.
    if (step == shown_) return;
    shown_ = step;
    std::fprintf(stderr, terminal_ ? "\rpatchpack pack: writing %3d%%" : "patchpack pack: writing %3d%%\n", step);
    if (terminal_ && percent == 100) std::fputc('\n', stderr);
  }

 private:
  uint64_t total_;
  uint64_t done_ = 0;
  bool terminal_;
  bool enabled_;
  int shown_ = -1;
};

// Temporary files being written; an interrupt removes them before the tool
// ends, so that no half-written file is left behind.
std::vector<std::string> gLiveTemps;

void RemoveLiveTempsAndStop(int signal) {
  for (const std::string& t : gLiveTemps) unlink(t.c_str());
  // With the default action restored, raising the signal again ends the process by that signal, so
  // the caller sees an interrupt and not an ordinary exit code.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Called once the temporary file has been renamed or removed, so a name stays listed for as long
// as its file may exist. A name that is not listed is ignored.
void ForgetLiveTemp(const std::string& name) {
  for (size_t i = 0; i < gLiveTemps.size(); ++i) {
    if (gLiveTemps[i] == name) {
      gLiveTemps.erase(gLiveTemps.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Writes one byte stream into volume files of volumeSize bytes (0: one file).
// Each file is written under a temporary name and renamed when all is done.
class VolumeWriter {
 public:
  // names must hold one final path for each volume the stream will fill, in order. Call Write as
  // often as needed and then Finish once; progress may be null.
  VolumeWriter(std::vector<std::string> names, uint64_t volumeSize, Progress* progress)
      : names_(std::move(names)), volumeSize_(volumeSize), progress_(progress) {}
  // Every early return in Pack relies on this: a writer that goes out of scope without a
  // successful Finish deletes its temporary files. After a successful Finish the list is empty and
  // nothing happens.
  ~VolumeWriter() { Abandon(); }

  bool Write(const uint8_t* data, size_t n) {
    while (n > 0) {
      // The next file is opened only when there are bytes left to put into it. A stream that ends
      // exactly on a volume boundary therefore leaves no empty volume behind, which agrees with
      // the rounded-up count in Pack.
      if (!file_ || (volumeSize_ && inVolume_ == volumeSize_)) {
        if (!NextVolume()) return false;
      }
      size_t take = n;
      // Cuts the piece at the end of the current volume and lets the loop carry on with the rest.
      // With volumes of 100 bytes, one call with 250 bytes writes 100, 100 and 50. A caller need
      // not know where the cuts fall.
      if (volumeSize_ && take > volumeSize_ - inVolume_) take = static_cast<size_t>(volumeSize_ - inVolume_);
      if (std::fwrite(data, 1, take, file_) != take)
        return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
      data += take;
      n -= take;
      inVolume_ += take;
      if (progress_) progress_->Add(take);
    }
    return true;
  }
  bool Write(const Bytes& data) { return Write(data.data(), data.size()); }

  bool Finish() {
    if (!file_ && !NextVolume()) return false;  // an empty stream still makes its file
    if (!CloseCurrent()) return false;
    // Renaming starts only after all volumes are written and closed, so a failure while writing
    // leaves existing files under the final names untouched.
    for (size_t i = 0; i < temps_.size(); ++i) {
      if (std::rename(temps_[i].c_str(), names_[i].c_str()) != 0)
        return Fail("cannot rename '%s' to '%s': %s", temps_[i].c_str(), names_[i].c_str(), std::strerror(errno));
      ForgetLiveTemp(temps_[i]);
      // The slot is emptied and not erased, so that temps_[i] and names_[i] keep matching while
      // the loop runs. Abandon skips empty slots, as those files already bear their final names.
      temps_[i].clear();
    }
    temps_.clear();
    return true;
  }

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

  size_t VolumesWritten() const { return temps_.size(); }

 private:
  bool CloseCurrent() {
    if (!file_) return true;
    // fclose writes out what is still buffered, so a full disk may show up only here; its result
    // has to be checked before the file is renamed. The pointer is cleared in either case because
    // the stream is gone even when closing fails.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) return Fail("cannot write '%s': %s", temps_.back().c_str(), std::strerror(errno));
    return true;
  }
  bool NextVolume() {
    if (!CloseCurrent()) return false;
    // temps_.size() is the number of volumes begun so far and thus the index of the next one. This
    // stops the writer if the stream outgrows the list of names that Pack worked out.
    if (temps_.size() >= names_.size()) return Fail("internal error: more volumes than planned");
    std::string temp = names_[temps_.size()] + ".patchpack-tmp";
    // Listed before the file is created, so that an interrupt right after fopen still finds the
    // name. If creation fails, the entry just pushed is the last one and can be popped.
    gLiveTemps.push_back(temp);
    file_ = std::fopen(temp.c_str(), "wb");
    if (!file_) {
      gLiveTemps.pop_back();
      return Fail("cannot create '%s': %s", temp.c_str(), std::strerror(errno));
    }
    temps_.push_back(temp);
    inVolume_ = 0;
    return true;
  }

  std::vector<std::string> names_;
  // Runs parallel to names_: entry i is the temporary file that becomes names_[i]. An empty string
  // stands for a file already renamed.
  std::vector<std::string> temps_;
  uint64_t volumeSize_;
  Progress* progress_;
  FILE* file_ = nullptr;
  // Bytes in the current file, from 0 to volumeSize_ when volumes are cut. Reaching volumeSize_
  // does not close the file; the next Write does that if it has more data.
  uint64_t inVolume_ = 0;
};

// Appends exactly size bytes to the writer, or fails. The size comes from CheckInputs and is
// already part of the directory and the volume count, so a file of any other length would shift
// all entries behind it.
bool CopyFileInto(const std::string& path, uint64_t size, VolumeWriter& writer) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return Fail("cannot open '%s': %s", path.c_str(), std::strerror(errno));
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t copied = 0;
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    copied += n;
    // Leaves before the surplus is written when the file has grown; the comparison after the loop
    // then reports it. A file that has shrunk ends the loop normally and is caught by the same
    // comparison.
    if (copied > size) break;
    ok = writer.Write(buffer.data(), n);
  }
  bool bad = std::ferror(in) != 0;
  std::fclose(in);
  // The writer has already printed its own message, so nothing is added here.
  if (!ok) return false;
  if (bad) return Fail("cannot read '%s'", path.c_str());
  if (copied != size) return Fail("'%s' changed its size while it was being packed", path.c_str());
  return true;
}

// One archive to pack. name is the entry name in big mode and the file name beside the output in
// loose mode; path is where the bytes are read from. size stays 0 until CheckInputs fills it in.
struct Input {
  std::string name;
  std::string path;
  uint64_t size;
};

struct PackOptions {
  std::string bootstrap, unloader, output;
  bool big = false;
  // 0 means that the stream is not cut. ParseSize refuses 0, so a size given by the user cannot be
  // mistaken for this.
  uint64_t volumeSize = 0;
  bool progress = false, verbose = false;
  std::vector<Input> inputs;
};

// Takes decimal digits with at most one suffix letter: "64m" gives 67108864, while "64mb" is
// refused for the letter left over.
bool ParseSize(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and returns the wrapped-round positive value, so the sign has to
  // be refused by hand.
  if (errno || end == text || text[0] == '-') return false;
  uint64_t factor = 1;
  if (*end == 'k' || *end == 'K') factor = 1024, ++end;
  else if (*end == 'm' || *end == 'M') factor = 1024 * 1024, ++end;
  if (*end) return false;
  // Capping the number at 2^40 before it is multiplied by at most 2^20 keeps the product within
  // 2^60, so it cannot overflow.
  if (v > (1ull << 40)) return false;
  *out = v * factor;
  return *out > 0;
}

// format must contain exactly one %s, which receives what. The exit code is returned so that
// ParsePack can report and leave in one statement.
int Usage(const char* format, const char* what) {
  std::fputs("patchpack pack: ", stderr);
  std::fprintf(stderr, format, what);
  std::fputs(" (patchpack pack --help)\n", stderr);
  return kExitUsage;
}

// 0 when parsed, else the exit code to return.
int ParsePack(int argc, char** argv, PackOptions& o, bool* help) {
  bool endOfOptions = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" is taken as a file name, and so is everything behind "--", which allows archives
    // whose names begin with a dash.
    if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
      std::string value;
      bool hasValue = false;
      size_t eq = arg.find('=');
      // Only long options can carry a value behind '='. The cut is at the first one, so
      // "--output=a=b" gives the value "a=b".
      if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
      // Fetches the option's value from behind '=' or from the next argument. In the second case
      // it advances the loop's own index, so that the value is not parsed again as an archive.
      auto take = [&](std::string* into) -> bool {
        if (hasValue) {
          *into = value;
          return true;
        }
        if (i + 1 >= argc) return false;
        *into = argv[++i];
        return true;
      };
      if (arg == "--") {
        endOfOptions = true;
      } else if (arg == "-h" || arg == "--help") {
        *help = true;
        return 0;
      } else if (arg == "--bootstrap") {
        if (!take(&o.bootstrap)) return Usage("%s needs a file", "--bootstrap");
      } else if (arg == "--unloader") {
        if (!take(&o.unloader)) return Usage("%s needs a file", "--unloader");
      } else if (arg == "-o" || arg == "--output") {
        if (!take(&o.output)) return Usage("%s needs a file", "--output");
      } else if (arg == "--big") {
        o.big = true;
      } else if (arg == "--volume-size") {
        std::string size;
        if (!take(&size)) return Usage("%s needs a size", "--volume-size");
        if (!ParseSize(size.c_str(), &o.volumeSize)) return Usage("'%s' is not a volume size", size.c_str());
        o.big = true;
      } else if (arg == "--entry") {
        // Two values are needed, so the '=' form is refused, and both argv[i + 1] and argv[i + 2]
        // must exist before they are read.
        if (hasValue || i + 2 >= argc) return Usage("%s needs NAME and FILE", "--entry");
        Input in;
        in.name = argv[++i];
        in.path = argv[++i];
        in.size = 0;
        o.inputs.push_back(in);
      } else if (arg == "--progress") {
        o.progress = true;
      } else if (arg == "-q" || arg == "--quiet") {
        gQuiet = true;
      } else if (arg == "-v" || arg == "--verbose") {
        o.verbose = true;
      } else {
        return Usage("unknown option '%s'", arg.c_str());
      }
      continue;
    }
    Input in;
    in.path = arg;
    in.name = BaseName(arg);
    in.size = 0;
    o.inputs.push_back(in);
  }
  // Checked only after the loop, since the options may come in any order. An empty value, as in
  // "--output=", counts as missing.
  if (o.bootstrap.empty()) return Usage("%s is missing", "--bootstrap FILE");
  if (o.unloader.empty()) return Usage("%s is missing", "--unloader FILE");
  if (o.output.empty()) return Usage("%s is missing", "--output FILE");
  return 0;
}

// Checks the archives before anything is written and records their sizes. Pack computes offsets,
// volume count and progress total from these sizes, so this must run first.
bool CheckInputs(PackOptions& o) {
  if (o.big && o.inputs.size() > kMaxContainerEntries)
    return Fail("%zu files given; a container holds at most %d entries", o.inputs.size(),
                static_cast<int>(kMaxContainerEntries));
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    Input& in = o.inputs[i];
    if (!IsPlainEntryName(in.name.c_str()))
      return Fail("'%s' is not a plain file name (no separator, drive, \".\" or \"..\"): the bootstrap would refuse it",
                  in.name.c_str());
    // One byte of kContainerNameSize is kept for the terminating zero.
    if (in.name.size() > kContainerNameSize - 1)
      return Fail("the name '%s' has %zu characters; at most %d are allowed", in.name.c_str(), in.name.size(),
                  static_cast<int>(kContainerNameSize - 1));
    // Comparing with the earlier names only is enough, since each pair is met once. Ignoring case
    // makes "F0_A" and "f0_a" a clash.
    for (size_t k = 0; k < i; ++k) {
      if (EqualIgnoringCase(o.inputs[k].name, in.name))
        return Fail("the name '%s' is given twice ('%s'); names are looked up without regard to case", in.name.c_str(),
                    o.inputs[k].name.c_str());
    }
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is accepted and the size is that of
    // the file it points to.
    if (stat(in.path.c_str(), &st) != 0) return Fail("cannot open '%s': %s", in.path.c_str(), std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail("'%s' is not a regular file", in.path.c_str());
    in.size = static_cast<uint64_t>(st.st_size);
    if (!o.big && in.name.compare(0, 3, "f0_") != 0)
      Warn("'%s' does not begin with f0_; in loose mode the bootstrap takes only f0_* archives", in.name.c_str());
  }
  return true;
}

// Compares device and inode, which sees through different spellings of a path and through links.
// If either file does not exist the answer is false, the usual case for a target not yet made.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// All checks on markers, names, sizes and volumes come before the first VolumeWriter writes, so a
// refusal by them creates no file. The offsets are worked out in advance and the stream is then
// written in exactly that order: bootstrap, unloader and, in big mode, directory and entries.
bool Pack(PackOptions& o) {
  Bytes image, unloader;
  if (!ReadWhole(o.bootstrap, image, "bootstrap image") || !ReadWhole(o.unloader, unloader, "unloader image"))
    return false;
  if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z')
    return Fail("the bootstrap image '%s' is not an executable (no MZ header)", o.bootstrap.c_str());
  if (unloader.size() < 2 || unloader[0] != 'M' || unloader[1] != 'Z')
    return Fail("the unloader image '%s' is not an executable (no MZ header)", o.unloader.c_str());
  size_t unloadAt = 0, bigfileAt = 0;
  if (!FindMarker(image, kUnloadTag, kUnloadFiller, "UNLOAD", &unloadAt)) return false;
  if (!FindMarker(image, kBigfileTag, kBigfileFiller, "BIGFILE", &bigfileAt)) return false;
  // The marker's first byte and the one seven further on must lie in the same chunk. For a chunk
  // size C, offset C - 8 passes, as C - 1 is still in the first chunk, while C - 7 is refused.
  if (o.big && bigfileAt / kContainerChunkSize != (bigfileAt + 7) / kContainerChunkSize)
    return Fail("the BIGFILE marker at offset %zu of the bootstrap image straddles a boundary of the bootstrap's "
                "%d-byte search chunks, so the bootstrap would not find it; relink the bootstrap",
                bigfileAt, static_cast<int>(kContainerChunkSize));
  if (!CheckInputs(o)) return false;

  // The unloader starts where the bootstrap ends, and the container where the unloader ends. A
  // bootstrap of 5000 bytes and an unloader of 3000 give 5000 for the UNLOAD field and 8000 for
  // the BIGFILE field.
  const uint64_t unloaderOffset = image.size();
  const uint64_t containerOffset = unloaderOffset + unloader.size();
  if (containerOffset >= kOffsetLimit)
    return Fail("the images take %llu bytes; offsets must stay below 2^31", static_cast<unsigned long long>(containerOffset));
  PatchField(image, unloadAt + std::strlen(kUnloadTag), unloaderOffset);

  std::string directory = DirectoryOf(o.output);
  std::vector<std::string> written;

  if (!o.big) {
    for (const Input& in : o.inputs) {
      // Such an archive would be copied onto the bootstrap file written just before it.
      if (in.name == BaseName(o.output)) return Fail("the archive '%s' has the name of the output", in.path.c_str());
    }
    uint64_t total = containerOffset;
    for (const Input& in : o.inputs) total += in.size;
    Progress progress(total, o.progress);
    VolumeWriter out({o.output}, 0, &progress);
    if (!out.Write(image) || !out.Write(unloader) || !out.Finish()) return false;
    written.push_back(o.output);
    for (const Input& in : o.inputs) {
      std::string target = directory + in.name;
      if (SameFile(in.path, target)) {
        // The archive is counted in the total although nothing is copied; without this the display
        // would not reach 100 percent.
        progress.Add(in.size);
        continue;  // already in place
      }
      VolumeWriter copy({target}, 0, &progress);
      if (!CopyFileInto(in.path, in.size, copy) || !copy.Finish()) return false;
      written.push_back(target);
    }
  } else {
    // Done only in big mode; in loose mode the field keeps its filler, which tells the reader that
    // there is no container.
    PatchField(image, bigfileAt + std::strlen(kBigfileTag), containerOffset);
    Bytes dir;
    // The directory is a zero word, the entry count, and for each entry its offset, its size and
    // its name with a terminating zero. Offsets count from the first byte behind the directory.
    // Entries a.bin (100 bytes) and b.bin (50 bytes) get offsets 0 and 100, and the directory
    // takes 8 + 2 * (4 + 4 + 6) = 36 bytes.
    PutWord(dir, 0);
    PutWord(dir, static_cast<uint32_t>(o.inputs.size()));
    uint64_t offset = 0;
    for (const Input& in : o.inputs) {
      PutWord(dir, static_cast<uint32_t>(offset));
      PutWord(dir, static_cast<uint32_t>(in.size));
      dir.insert(dir.end(), in.name.begin(), in.name.end());
      dir.push_back(0);
      offset += in.size;
      // Leaving early is harmless because the check on end below is then bound to refuse. The sum
      // is incomplete in that case, hence the "or more" in its message.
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
      // Rounds up. A container at 8000 with a directory of 36 bytes and 150 bytes of data ends at
      // 8186; with volumes of 8050 bytes that makes 2, the first holding 14 bytes of data.
      volumes = (end + volumeSize - 1) / volumeSize;
      if (volumes > kMaxVolumes)
        return Fail("%llu volumes would be needed; at most %llu are possible", static_cast<unsigned long long>(volumes),
                    static_cast<unsigned long long>(kMaxVolumes));
      // With the cutting switched off the output counts as a single file and need not be named
      // NAME-000.exe.
      if (volumes <= 1) volumeSize = 0;  // everything fits into the one file
    }
    std::vector<std::string> names = {o.output};
    if (volumes > 1) {
      std::string base = BaseName(o.output);
      char first[kVolumeSuffixSize];
      VolumeSuffix(first, 0);
      const std::string suffix = first;
      // The name must be longer than the suffix, so that something is left for the stem. Case is
      // ignored, but stem and output keep the spelling given.
      if (base.size() <= suffix.size() || !EqualIgnoringCase(base.substr(base.size() - suffix.size()), suffix))
        return Fail("the container needs %llu volumes, so the output must be named NAME-000.exe (the bootstrap looks "
                    "for NAME-000.exe, NAME-001.bin, ...), not '%s'",
                    static_cast<unsigned long long>(volumes), base.c_str());
      std::string stem = directory + base.substr(0, base.size() - suffix.size());
      for (uint64_t n = 1; n < volumes; ++n) {
        char tail[kVolumeSuffixSize];
        VolumeSuffix(tail, static_cast<uint16_t>(n));
        names.push_back(stem + tail);
      }
      char next[kVolumeSuffixSize];
      VolumeSuffix(next, static_cast<uint16_t>(volumes));
      struct stat st;
      // Looks only at the number right behind the last volume. At kMaxVolumes there is no further
      // number to look for.
      if (volumes < kMaxVolumes && stat((stem + next).c_str(), &st) == 0)
        Warn("'%s' is left from an earlier build and is not part of this one", (stem + next).c_str());
    }
    Progress progress(end, o.progress);
    VolumeWriter out(names, volumeSize, &progress);
    // One writer takes the whole stream, so volume cuts may fall anywhere in the entries. The
    // order here must match the offsets already put into the markers and the directory.
    if (!out.Write(image) || !out.Write(unloader) || !out.Write(dir)) return false;
    for (const Input& in : o.inputs) {
      if (!CopyFileInto(in.path, in.size, out)) return false;
    }
    if (!out.Finish()) return false;
    written = names;
  }
  if (o.verbose) {
    for (const std::string& w : written) std::printf("%s\n", w.c_str());
  }
  return true;
}

// --- inspect ---------------------------------------------------------------

struct FoundField {
  bool found = false;
  // Offset of the tag itself, counted from the start of the file; the digits begin right behind
  // the tag.
  uint64_t at = 0;
  std::string field;
};

// The first occurrence of tag in the file and the 15 bytes behind it.
FoundField FindInFile(FILE* f, const char* tag) {
  FoundField out;
  size_t tagLength = std::strlen(tag);
  // Bytes from the start of the tag to the end of its field, the most that a match needs.
  const size_t keep = tagLength + kFieldSize;
  std::vector<uint8_t> window;
  std::vector<uint8_t> buffer(kCopyChunk);
  uint64_t windowStart = 0;
  std::fseek(f, 0, SEEK_SET);
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    window.insert(window.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    for (size_t i = 0; i + tagLength <= window.size(); ++i) {
      if (std::memcmp(&window[i], tag, tagLength) != 0) continue;
      if (i + keep > window.size()) {
        // The field runs on into the next read.
        size_t more = std::fread(buffer.data(), 1, keep, f);
        window.insert(window.end(), buffer.begin(), buffer.begin() + static_cast<long>(more));
      }
      // A field cut short by the end of the file still counts as found; it merely holds fewer
      // characters.
      out.found = true;
      out.at = windowStart + i;
      for (size_t k = i + tagLength; k < window.size() && k < i + keep; ++k) {
        char c = static_cast<char>(window[k]);
        out.field += (c >= 32 && c < 127) ? c : '?';
      }
      return out;
    }
    if (window.size() > tagLength) {
      // Keeps the last tagLength - 1 bytes, so that a tag split between two reads is found in the
      // next round. That is one byte too few for a whole tag, so nothing already searched can
      // match again. windowStart moves along to keep offsets relative to the file.
      size_t drop = window.size() - (tagLength - 1);
      window.erase(window.begin(), window.begin() + static_cast<long>(drop));
      windowStart += drop;
    }
  }
  return out;
}

// The value as the bootstrap reads it: decimal digits up to the filler;
// an UNLOAD field beginning with x is unpatched.
int64_t FieldValue(const std::string& field) {
  // 0 doubles as "not filled in": a field that does not begin with a digit gives 0, and
  // RunInspectCommand reads that as no unloader or no container.
  if (field.empty() || !(field[0] >= '0' && field[0] <= '9')) return 0;
  int64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

int InspectFailure(const char* format, const char* what) {
  std::fputs("patchpack inspect: ", stderr);
  std::fprintf(stderr, format, what);
  std::fputc('\n', stderr);
  return kExitFailure;
}

}  // namespace

int RunPackCommand(int argc, char** argv) {
  PackOptions options;
  bool help = false;
  gQuiet = false;
  int rc = ParsePack(argc, argv, options, &help);
  // Help is looked at before rc, because ParsePack stops at the help option and does not check
  // that the required files were given.
  if (help) {
    std::fputs(kPackUsage, stdout);
    return kExitOk;
  }
  if (rc != 0) return rc;
  // With the room reserved, adding up to 1024 names does not move the array that the signal
  // handler walks through.
  gLiveTemps.reserve(1024);
  // Installed before Pack creates its first temporary file, so that an interrupt at any later
  // point finds the handler in place.
  std::signal(SIGINT, RemoveLiveTempsAndStop);
  std::signal(SIGTERM, RemoveLiveTempsAndStop);
  std::signal(SIGHUP, RemoveLiveTempsAndStop);
  return Pack(options) ? kExitOk : kExitFailure;
}

int RunInspectCommand(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kInspectUsage, stdout);
      return kExitOk;
    }
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "patchpack inspect: unknown option '%s' (patchpack inspect --help)\n", argv[i]);
      return kExitUsage;
    }
    if (path) {
      std::fprintf(stderr, "patchpack inspect: one FILE only (patchpack inspect --help)\n");
      return kExitUsage;
    }
    path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "patchpack inspect: FILE is missing (patchpack inspect --help)\n");
    return kExitUsage;
  }

  FILE* f = std::fopen(path, "rb");
  if (!f) return InspectFailure("cannot open '%s'", path);
  std::fseek(f, 0, SEEK_END);
  long long fileSize = std::ftell(f);
  FoundField unload = FindInFile(f, kUnloadTag);
  FoundField bigfile = FindInFile(f, kBigfileTag);
  uint8_t head[2] = {0, 0};
  int64_t unloaderOffset = FieldValue(unload.field);
  int64_t containerOffset = FieldValue(bigfile.field);
  // In loose mode there is no container offset, and the unloader image runs to the end of the
  // file.
  int64_t unloaderEnd = containerOffset ? containerOffset : fileSize;
  if (unloaderOffset > 0 && unloaderOffset < fileSize) {
    std::fseek(f, static_cast<long>(unloaderOffset), SEEK_SET);
    // After a short read the first byte is cleared, so that the image is not reported as an MZ
    // executable on the strength of half a header.
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
  }
  std::fclose(f);

  std::printf("file:            %s (%lld bytes)\n", path, fileSize);
  if (!unload.found) return InspectFailure("'%s' has no UNLOAD marker: not a bootstrap file", path);
  std::printf("UNLOAD field:    \"%s\" at offset %llu -> %lld\n", unload.field.c_str(),
              static_cast<unsigned long long>(unload.at), static_cast<long long>(unloaderOffset));
  if (bigfile.found)
    std::printf("BIGFILE field:   \"%s\" at offset %llu -> %lld\n", bigfile.field.c_str(),
                static_cast<unsigned long long>(bigfile.at), static_cast<long long>(containerOffset));
  else
    std::printf("BIGFILE field:   none\n");
  if (unloaderOffset == 0) return InspectFailure("the UNLOAD field of '%s' is not filled in: not a built bootstrap file", path);
  // Catches a container offset at or in front of the unloader, offsets beyond the end of the file,
  // and a file that has been cut short.
  if (unloaderEnd <= unloaderOffset || unloaderEnd > fileSize)
    return InspectFailure("the markers of '%s' contradict the file: no unloader image between them", path);
  std::printf("unloader image:  %lld bytes at offset %lld%s\n", static_cast<long long>(unloaderEnd - unloaderOffset),
              static_cast<long long>(unloaderOffset), head[0] == 'M' && head[1] == 'Z' ? " (MZ executable)" : " (no MZ header)");
  if (containerOffset == 0) {
    std::printf("mode:            loose (no container; the f0_* archives lie beside the file)\n");
    return kExitOk;
  }

  VolumeContainer* c = new VolumeContainer;
  bool opened = c->Open(path);
  int rc = kExitOk;
  // Open can fail in two ways. With no entries and no report there is nothing to show, and inspect
  // ends here. Otherwise the listing is still printed, and the failure is reported at the end.
  if (!opened && c->entryCount == 0 && c->missingReport[0] == 0) {
    delete c;
    return InspectFailure("the container of '%s' cannot be read (marker, directory or its size)", path);
  }
  std::printf("mode:            big (container directory at %d)\n", c->directoryOffset);
  std::printf("volume size:     %u\n", c->volumeSize);
  std::printf("volumes:         %u%s\n", c->LastVolume() + 1u, c->singleVolume ? " (all in this file)" : "");
  std::printf("header word:     0x%08x\n", c->headerWord);
  std::printf("data start:      %u\n", c->dataStart);
  std::printf("entries:         %u\n", c->entryCount);
  std::printf("  %10s %10s %9s  %s\n", "offset", "size", "volume", "name");
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    const ContainerEntry* e = c->entries[i];
    // Entry offsets count from dataStart, while volumes are cut from the start of the whole
    // stream, so dataStart is added before dividing. With dataStart 8036 and volumes of 8050
    // bytes, an entry at offset 0 with 100 bytes covers 8036 to 8135 and is shown as 0-1.
    uint64_t start = static_cast<uint64_t>(c->dataStart) + e->offset;
    uint64_t first = start / c->volumeSize;
    // The last byte is at start + size - 1. An empty entry has no last byte, so it is shown in the
    // volume where it would start.
    uint64_t last = e->size ? (start + e->size - 1) / c->volumeSize : first;
    char volume[32];
    if (first == last) std::snprintf(volume, sizeof volume, "%llu", static_cast<unsigned long long>(first));
    else std::snprintf(volume, sizeof volume, "%llu-%llu", static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
    std::printf("  %10u %10u %9s  %s\n", e->offset, e->size, volume, e->name);
  }
  std::printf("volume files:\n");
  if (c->singleVolume) {
    std::printf("  %5u  present  %s\n", 0u, path);
  } else {
    for (uint32_t n = 0; n <= c->LastVolume(); ++n) {
      const char* name = c->VolumeName(static_cast<uint16_t>(n));
      // A volume counts as present when it can be opened for reading; its length and content are
      // not looked at here.
      FILE* v = std::fopen(name, "rb");
      if (v) std::fclose(v);
      std::printf("  %5u  %s  %s\n", n, v ? "present" : "missing", name);
    }
  }
  // Comes after the listing, so that the table of present and missing volumes is shown even for an
  // incomplete set.
  if (!opened) {
    std::fprintf(stderr, "patchpack inspect: the bootstrap would stop with:%s\n", c->missingReport);
    rc = kExitFailure;
  }
  delete c;
  return rc;
}
