// The integrity record's second part as pack writes it and the bootstrap's
// container reads it: the images' CRCs with the signer's fields left out,
// each payload archive's guarded tail, and the damage each of them names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "../container/container_fixture.h"
#include "payload/container.h"
#include "payload/layout.h"
#include "writer/pack.h"

namespace {

namespace fs = std::filesystem;
using fixture::Pattern;
using fixture::PutWord;

// A PE32 image of 4096 bytes: its headers at 0x80, 16 data directories, and
// both markers with their fillers.
const uint32_t kPe = 0x80, kOptional = kPe + 24, kChecksumAt = kOptional + 64, kTableEntryAt = kOptional + 96 + 32;
// PeImage writes the markers at these offsets and PackedFile passes the same ones to
// WriteBootstrapFile, so the two uses must agree. The first marker, closing NUL included, has 0x40
// bytes before the second one would overwrite it.
const size_t kUnloadAt = 0x400, kBigfileAt = 0x440;

Bytes PeImage() {
  // Header fields not set below keep pattern bytes, so each field that matters has to be written
  // over in full.
  Bytes image = Pattern(4096, 3);
  // This must run before the markers are copied in, or it would rewrite any B or U of theirs as
  // well.
  for (uint8_t& b : image) {
    if (b == 'B' || b == 'U') b = 'b';  // no stray marker text
  }
  image[0] = 'M';
  image[1] = 'Z';
  // All four bytes are cleared first because the pattern filled them; 0x80 then fits in the lowest
  // one.
  std::memset(&image[0x3C], 0, 4);
  image[0x3C] = kPe;
  std::memcpy(&image[kPe], "PE\0\0", 4);
  image[kOptional] = 0x0B;
  image[kOptional + 1] = 0x01;
  // With 16 directories the certificate table's entry, index 4, exists: 96 + 4 * 8 = 128 bytes
  // into the optional header, which is kTableEntryAt.
  std::memset(&image[kOptional + 92], 0, 4);
  image[kOptional + 92] = 16;
  const std::string unload = std::string(kUnloadTag) + kUnloadFiller;
  const std::string bigfile = std::string(KES_BIGFILE_TAG_HEAD) + KES_BIGFILE_TAG_TAIL + kBigfileFiller;
  // The extra byte is the terminating NUL, which keeps the text from running on into the pattern.
  std::memcpy(&image[kUnloadAt], unload.c_str(), unload.size() + 1);
  std::memcpy(&image[kBigfileAt], bigfile.c_str(), bigfile.size() + 1);
  return image;
}

// A ZIP archive of one stored member, its central directory at cdAt.
Bytes StoredZip(const Bytes& data, uint32_t* cdAt) {
  const char name[] = "a.txt";
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  auto half = [](Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  Bytes zip;
  PutWord(zip, 0x04034b50);
  half(zip, 20), half(zip, 0), half(zip, 0), half(zip, 0), half(zip, 0);
  PutWord(zip, crc), PutWord(zip, static_cast<uint32_t>(data.size())), PutWord(zip, static_cast<uint32_t>(data.size()));
  half(zip, 5), half(zip, 0);
  // Five bytes, without the array's NUL, to match the name length written above.
  zip.insert(zip.end(), name, name + 5);
  zip.insert(zip.end(), data.begin(), data.end());
  *cdAt = static_cast<uint32_t>(zip.size());
  PutWord(zip, 0x02014b50);
  half(zip, 20), half(zip, 20), half(zip, 0), half(zip, 0), half(zip, 0), half(zip, 0);
  PutWord(zip, crc), PutWord(zip, static_cast<uint32_t>(data.size())), PutWord(zip, static_cast<uint32_t>(data.size()));
  half(zip, 5), half(zip, 0), half(zip, 0), half(zip, 0), half(zip, 0);
  // The second zero is the local header's offset: the only member begins at the archive's start.
  PutWord(zip, 0), PutWord(zip, 0);
  zip.insert(zip.end(), name, name + 5);
  // Taken before the end record is appended, so it counts the directory alone: 46 + 5 = 51 bytes.
  const uint32_t cdSize = static_cast<uint32_t>(zip.size()) - *cdAt;
  PutWord(zip, 0x06054b50);
  half(zip, 0), half(zip, 0), half(zip, 1), half(zip, 1);
  PutWord(zip, cdSize), PutWord(zip, *cdAt);
  half(zip, 0);
  return zip;
}

struct PackedFile {
  fixture::ScratchDir dir{"guards"};
  Bytes image = PeImage();
  Bytes unloader = Pattern(3000, 4);
  // Must stay declared before zip: members are initialized in this order, and zip's initializer
  // stores the directory's offset here. The other way round, the 0 would wipe it out.
  uint32_t cdAt = 0;
  Bytes zip = StoredZip(Pattern(5000, 5), &cdAt);
  std::string path = (dir.path() / "p.exe").string();
  Bytes built;

  PackedFile() {
    fixture::WriteFile(dir.path() / "main.zip", zip);
    fixture::WriteFile(dir.path() / "patch.inf", Pattern(40, 6));
    PackOptions o;
    o.big = true;
    o.quiet = true;
    o.output = path;
    o.inputs = {Input{"patch.inf", (dir.path() / "patch.inf").string(), 40, ""},
                Input{"f0_main.zip", (dir.path() / "main.zip").string(), zip.size(), ""}};
    std::vector<std::string> written;
    // Pack gets a copy, so image keeps the bytes PeImage made.
    Bytes patched = image;
    // An EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(WriteBootstrapFile(o, patched, kUnloadAt, kBigfileAt, unloader, &written));
    built = fixture::ReadFile(path);
  }
  // Volume 0 as built with one byte changed.
  void Flip(size_t at) const {
    // Starting from built each time keeps damages from adding up; the XOR guarantees that the byte
    // really changes.
    Bytes copy = built;
    copy[at] ^= 0x01;
    fixture::WriteFile(path, copy);
  }
};

const char kDamagedClosing[] =
    "\n\nerror: One or more files are missing or damaged! Please ensure that all necessary files are present.";

TEST(IntegrityRecordSecondPart, PackWritesWhatTheContainerReads) {
  PackedFile f;
  VolumeContainer c;
  ASSERT_TRUE(c.Open(f.path.c_str())) << c.missingReport;
  EXPECT_EQ(c.headerWord, kGuardsHeaderWord);
  ASSERT_NE(c.Guards(), nullptr);
  ASSERT_EQ(c.guardsIndex, 1u);
  EXPECT_STREQ(c.entries[1]->name, kGuardsEntryName);
  // The three words read here are 4096, 216 and 280 for this image.
  EXPECT_EQ(LittleWord(c.Guards() + 8), f.image.size());
  EXPECT_EQ(LittleWord(c.Guards() + 12), kChecksumAt);
  EXPECT_EQ(LittleWord(c.Guards() + 16), kTableEntryAt);
  // The archive's tail is its central directory and end record; another
  // entry's is empty.
  ContainerEntry* main = c.FindEntry("f0_main.zip");
  ContainerEntry* inf = c.FindEntry("patch.inf");
  ASSERT_TRUE(main && inf);
  // Pointer subtraction gives the index that TailStart and TailCrc take; it relies on the entries
  // lying in one array.
  const uint32_t mainAt = static_cast<uint32_t>(main - c.entries[0]);
  EXPECT_EQ(c.TailStart(mainAt), f.cdAt);
  // The tail is 51 bytes of central directory and 22 of end record, 73 in all.
  EXPECT_EQ(c.TailCrc(mainAt), crc32(0, f.zip.data() + f.cdAt, static_cast<uInt>(f.zip.size() - f.cdAt)));
  const uint32_t infAt = static_cast<uint32_t>(inf - c.entries[0]);
  // An empty tail starts at the entry's end, here its size of 40, and its CRC is that of no bytes,
  // 0.
  EXPECT_EQ(c.TailStart(infAt), 40u);
  EXPECT_EQ(c.TailCrc(infAt), 0u);
  ZipSpan span;
  c.EntrySpan(main, &span);
  EXPECT_TRUE(span.guarded);
  EXPECT_EQ(span.tailStart, f.cdAt);
  // The first part holds the second's CRC like any entry's.
  EXPECT_TRUE(c.EntryChecked(1));
  EXPECT_EQ(c.EntryCrc(1), crc32(0, c.Guards(), static_cast<uInt>(c.entries[1]->size)));
}

TEST(IntegrityRecordSecondPart, DamageIsNamedAtOpenButTheSignersFieldsAreLeftOut) {
  PackedFile f;
  // The directory follows both images, at 4096 + 3000 = 7096. Its fourth byte is the header word's
  // last character, and Flip's XOR with 1 turns '2' (0x32) into '3' (0x33).
  const size_t directory = f.image.size() + f.unloader.size();
  // Opened before the first Flip, because the intact file supplies the second part's position.
  VolumeContainer sound;
  ASSERT_TRUE(sound.Open(f.path.c_str())) << sound.missingReport;
  // Entry offsets count from dataStart, so the sum is a position in the file.
  const size_t secondPart = sound.dataStart + sound.entries[1]->offset;
  struct Case {
    const char* what;
    size_t at;
    ContainerState state;
  } cases[] = {
      {"a byte of the bootstrap image", 0x200, kContainerBadImages},
      {"a byte of the UNLOAD field's value", kUnloadAt + 8, kContainerBadImages},
      {"a byte of the unloader image", f.image.size() + 10, kContainerBadImages},
      {"the PE checksum", kChecksumAt + 1, kContainerUsable},
      {"the certificate table entry", kTableEntryAt + 5, kContainerUsable},
      {"the header word \"KIR2\" made \"KIR3\"", directory + 3, kContainerBadIntegrity},
      {"a pair of the second part", secondPart + 30, kContainerBadIntegrity},
  };
  // One packed file serves all cases, as Flip rewrites it whole for each.
  for (const Case& k : cases) {
    f.Flip(k.at);
    VolumeContainer c;
    EXPECT_EQ(c.Open(f.path.c_str()), k.state == kContainerUsable) << k.what;
    EXPECT_EQ(c.state, k.state) << k.what;
    // The report is compared in full, so it must name the volume's path and nothing more.
    if (k.state != kContainerUsable)
      EXPECT_EQ(std::string(c.missingReport), "\nfile damaged '" + f.path + "'" + kDamagedClosing) << k.what;
  }
}

}  // namespace
