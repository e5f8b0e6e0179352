// Signing volume 0: the PE header fields of the certificate table, running
// the engineer's signing command, checking what it made, and describing the
// signature of a built file.
#include "writer/signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_files.h"
#include "support/messages.h"
#include "payload/layout.h"
#include "support/layout.h"
#include "prediction/payload_check.h"

namespace {

// The headers of every image a linker makes lie in its first 4 KiB; a
// header pointer beyond that is taken as no PE image.
const size_t kHeaderBytes = 4096;
// Both files are read in pieces of 1 MiB, so a volume of many gigabytes still needs just two
// buffers of this size.
const size_t kCompareChunk = 1 << 20;
// The certificate table starts on an 8-byte boundary.
const uint64_t kTableAlignment = 8;
// The smallest table: one WIN_CERTIFICATE header (length, revision, type).
const uint32_t kCertificateHeaderSize = 8;

// Puts each {in} and {out} of command in place, quoted; a placeholder the
// engineer quoted already ("{in}" or '{in}') loses those quotes first.
bool Substitute(const std::string& command, const std::string& in, const std::string& out, std::string* line) {
  std::string quotedIn, quotedOut;
  if (!QuoteForCommand(in, &quotedIn) || !QuoteForCommand(out, &quotedOut))
    return Fail("the file names '%s' and '%s' cannot be handed to the signing command: they hold a character that "
                "the command interpreter would expand",
                in.c_str(), out.c_str());
  line->clear();
  // Quoted paths go to the end of line and are not scanned again, so a path that itself holds
  // "{out}" stays as it is.
  for (size_t i = 0; i < command.size();) {
    const std::string* value = nullptr;
    size_t length = 0;
    if (command.compare(i, 4, "{in}") == 0) value = &quotedIn, length = 4;
    else if (command.compare(i, 5, "{out}") == 0) value = &quotedOut, length = 5;
    if (!value) {
      *line += command[i++];
      continue;
    }
    // With "{in}" in double quotes, the opening quote was already copied, so it is popped from
    // line, and length grows from 4 to 5 to step over the closing one. Otherwise the value's own
    // quoting would stand inside a second pair.
    char before = line->empty() ? 0 : line->back();
    if ((before == '"' || before == '\'') && i + length < command.size() && command[i + length] == before) {
      line->pop_back();
      ++length;
    }
    *line += *value;
    i += length;
  }
  return true;
}

// Compares the signed file with the one written, up to length, skipping the
// two header fields a signer rewrites. Returns the first offset that differs,
// or length when none does; false when a file cannot be read.
bool FirstDifference(FILE* a, FILE* b, uint64_t length, const PeHeaders& h, uint64_t* at) {
  std::vector<uint8_t> x(kCompareChunk), y(kCompareChunk);
  std::fseek(a, 0, SEEK_SET);
  std::fseek(b, 0, SEEK_SET);
  for (uint64_t done = 0; done < length;) {
    // The last piece is what remains: a length of 2.5 MiB is read as 1, 1 and 0.5 MiB. A short
    // read counts as unreadable, not as a difference.
    size_t want = static_cast<size_t>(length - done < kCompareChunk ? length - done : kCompareChunk);
    if (std::fread(x.data(), 1, want, a) != want || std::fread(y.data(), 1, want, b) != want) return false;
    for (size_t i = 0; i < want; ++i) {
      uint64_t p = done + i;
      if (x[i] == y[i]) continue;
      // The offsets in h hold for both files, because CheckSigned has compared them before it
      // calls this.
      if (p >= h.checksumAt && p < h.checksumAt + 4u) continue;
      if (p >= h.tableEntryAt && p < h.tableEntryAt + 8u) continue;
      *at = p;
      return true;
    }
    done += want;
  }
  *at = length;
  return true;
}

// The checks of SignFile on the signed file; reports and returns false.
bool CheckSigned(const std::string& unsignedPath, uint64_t length, const std::string& signedPath,
                 SignedGrowth* growth) {
  HostFileStatus st;
  // SignFile removed any older file of this name, so one found here comes from this run, and an
  // exit code of 0 alone does not count as signed.
  if (!GetHostFileStatus(signedPath.c_str(), &st) || !st.regular)
    return Fail("the signing command ended without writing '%s'", signedPath.c_str());
  PeHeaders before, after;
  if (!ReadPeHeadersOfFile(unsignedPath.c_str(), &before) || !ReadPeHeadersOfFile(signedPath.c_str(), &after) ||
      before.checksumAt != after.checksumAt || before.tableEntryAt != after.tableEntryAt)
    return Fail("the signing command made '%s' a file whose headers are not those of the bootstrap image",
                signedPath.c_str());
  // The sum is made in 64 bits, so a table offset and size near 4 GiB cannot wrap to a small end.
  const uint64_t size = st.size, table = after.tableOffset, end = table + after.tableSize;
  if (after.tableSize == 0)
    return Fail("the signing command made '%s' without a certificate table: it did not sign", signedPath.c_str());
  // The table must begin at the first multiple of 8 at or after length and run to the end of the
  // file. With 1001 bytes written it begins at 1008; with 1000, at 1000. Testing table < length
  // first keeps the unsigned subtraction from wrapping.
  if (size < length || table < length || table - length >= kTableAlignment || table % kTableAlignment != 0 ||
      end != size || after.tableSize < kCertificateHeaderSize)
    return Fail("the signing command did not append its signature behind the %llu bytes written: the certificate "
                "table of '%s' takes bytes %llu to %llu of %llu",
                static_cast<unsigned long long>(length), signedPath.c_str(), static_cast<unsigned long long>(table),
                static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));

  FILE* a = std::fopen(unsignedPath.c_str(), "rb");
  FILE* b = std::fopen(signedPath.c_str(), "rb");
  uint64_t differs = 0;
  bool read = a && b && FirstDifference(a, b, length, after, &differs);
  bool zeros = true;
  if (read) {
    // The gap before the table is at most 7 bytes here, by the alignment test above. An end of
    // file inside it gives EOF, which is not 0 and so fails too.
    std::fseek(b, static_cast<long>(length), SEEK_SET);
    for (uint64_t p = length; p < table; ++p) zeros = zeros && std::fgetc(b) == 0;
  }
  if (a) std::fclose(a);
  if (b) std::fclose(b);
  if (!read) return Fail("cannot read '%s' and '%s' to compare them", unsignedPath.c_str(), signedPath.c_str());
  if (differs < length)
    return Fail("the signing command changed byte %llu of volume 0; it may change only the checksum and the "
                "certificate table entry of the headers, or the bootstrap would not find its markers and entries",
                static_cast<unsigned long long>(differs));
  if (!zeros) return Fail("the signing command wrote bytes other than zeros before the certificate table");
  // The growth includes the padding, the table size does not: 1001 bytes written and a table of
  // 512 at 1008 make a file of 1520, so grown is 519.
  growth->grown = size - length;
  growth->tableSize = after.tableSize;
  return true;
}

}  // namespace

bool ReadPeHeaders(const uint8_t* data, size_t n, PeHeaders* out) {
  // The pointer to the PE header takes the four bytes at 0x3C, so 0x40 bytes are the least that
  // can be read. An empty buffer stops here as well.
  if (n < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  uint32_t pe = LittleWord(data + 0x3C);
  // Bounding pe first keeps the 32-bit sums below from overflowing. The 24 bytes are the signature
  // (4) and the file header (20); the 2 are the magic read next.
  if (pe > kHeaderBytes || pe + 24u + 2u > n || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  uint32_t optional = pe + 24;
  uint16_t magic = LittleHalf(data + optional);
  // PE32 keeps its data directories 96 bytes into the optional header, PE32+ 112.
  uint32_t directories = optional + (magic == 0x10B ? 96u : magic == 0x20B ? 112u : 0u);
  // An unknown magic adds 0 and so leaves directories equal to optional. The five entries of 8
  // bytes reach through directory 4.
  if (directories == optional || directories + 5u * 8u > n) return false;
  uint32_t count = LittleWord(data + directories - 4);
  if (count < 5) return false;  // no certificate table entry (directory 4)
  // The checksum lies 64 bytes into the optional header in both formats. With pe at 128, optional
  // is 152, checksumAt 216, and tableEntryAt 280 for PE32 or 296 for PE32+.
  out->checksumAt = optional + 64;
  out->tableEntryAt = directories + 4 * 8;
  // Unlike the other directories, this one holds a file offset and not a virtual address, so it
  // compares directly with file sizes.
  out->tableOffset = LittleWord(data + out->tableEntryAt);
  out->tableSize = LittleWord(data + out->tableEntryAt + 4);
  return true;
}

bool ReadPeHeadersOfFile(const char* path, PeHeaders* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // The 512 bytes beyond the limit leave room for the fields of a header that begins right at it,
  // which need 176. A shorter file is fine, as n carries what was really read.
  std::vector<uint8_t> head(kHeaderBytes + 512);
  size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  return ReadPeHeaders(head.data(), n, out);
}

bool CheckSignableImage(const std::vector<uint8_t>& image, const std::string& path) {
  PeHeaders h;
  if (!ReadPeHeaders(image.data(), image.size(), &h))
    return Fail("the bootstrap image '%s' is no PE image with a certificate table entry, so it cannot be signed",
                path.c_str());
  // CheckSigned takes a table size other than 0 as the sign that the command signed, so the image
  // must start with an empty entry.
  if (h.tableOffset != 0 || h.tableSize != 0)
    return Fail("the bootstrap image '%s' is signed already (a certificate table of %u bytes at %u); give the image "
                "as linked",
                path.c_str(), h.tableSize, h.tableOffset);
  return true;
}

// Substitute replaces whatever placeholders it meets and does not miss absent ones; this is the
// test that both occur.
bool SignCommandNamesBothFiles(const std::string& command) {
  return command.find("{in}") != std::string::npos && command.find("{out}") != std::string::npos;
}

bool SignFile(const std::string& command, const std::string& directory, const std::string& unsignedPath,
              uint64_t length, const std::string& signedPath, SignedGrowth* growth) {
  // The command runs elsewhere: it gets the files by their full paths.
  std::string in, out, line;
  if (!FullHostPath(unsignedPath, &in) || !FullHostPath(signedPath, &out))
    return Fail("cannot tell the full path of '%s'", unsignedPath.c_str());
  if (!Substitute(command, in, out, &line)) return false;
  // The name is noted before the command can create the file. On failure the file is removed first
  // and its name forgotten after; on success it stays noted when this returns.
  NoteLiveTemp(signedPath);
  std::remove(signedPath.c_str());
  int code = RunCommand(line, directory);
  bool ok = false;
  if (code != 0)
    Fail(code < 0 ? "the signing command could not be run: %s" : "the signing command failed: %s", line.c_str());
  else
    ok = CheckSigned(unsignedPath, length, signedPath, growth);
  if (!ok) {
    std::remove(signedPath.c_str());
    ForgetLiveTemp(signedPath);
  }
  return ok;
}

// Nothing fails here: a file without readable PE headers or without a table gives the report as
// constructed, and the other cases explain themselves in r.where.
SignatureReport DescribeSignature(const char* path, uint64_t fileSize, bool bigMode, bool singleVolume,
                                  uint64_t dataEnd, const std::vector<StreamEntry>& entries) {
  SignatureReport r;
  PeHeaders h;
  if (!ReadPeHeadersOfFile(path, &h) || h.tableSize == 0) return r;
  r.present = true;
  r.offset = h.tableOffset;
  r.size = h.tableSize;
  const uint64_t end = r.offset + r.size;
  if (end != fileSize) {
    r.where = "not at the end of the file";
    return r;
  }
  if (!bigMode) {
    r.where = "behind the unloader image: the bootstrap copies it into uinst001.exe with the unloader";
    return r;
  }
  if (singleVolume) {
    // Data that ends at 5000 and a signature at 5000 do not collide, since dataEnd is the first
    // byte after the data.
    r.accounted = r.offset >= dataEnd;
    r.where = r.accounted ? "behind the container's data" : "inside the container's data";
    return r;
  }
  const StreamEntry* filler = nullptr;
  for (const StreamEntry& e : entries) {
    // Both ranges exclude their end, so an entry of 100 to 200 does not overlap a signature that
    // begins at 200.
    bool overlaps = e.start < end && r.offset < e.end;
    if (!overlaps) continue;
    // An unpacked entry decides at once, even when an earlier one already covers the signature,
    // because its unpacked bytes would include signature bytes.
    if (BigPassTakes(e.name) || e.name == kManifestName) {  // what a big-mode run unpacks
      r.where = "inside the entry '" + e.name + "', which the bootstrap unpacks";
      return r;
    }
    // The entry must hold the whole signature; one that covers just a part does not become the
    // filler.
    if (e.start <= r.offset && end <= e.end) filler = &e;
  }
  if (!filler) {
    r.where = "in no entry of the container: it moves the volume boundaries";
    return r;
  }
  r.accounted = true;
  r.where = "covered by the entry '" + filler->name + "'";
  return r;
}
