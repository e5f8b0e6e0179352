// The layout of a distributed bootstrap file as patchpack writes and reads
// it:
//
//   0        U                  B
//   | image  | unloader image   | directory | entry data ...   (volume stream)
//
// U and B are the decimal values written over the fillers of the UNLOAD and
// BIGFILE markers (tag, 15-character field, zero byte) in the bootstrap
// image. In loose mode the file ends with the unloader image and B stays
// unwritten.
#pragma once
#include <cstdint>
#include <cstddef>

const char kUnloadTag[] = "UNLOAD:";
const char kUnloadFiller[] = "xxxxxxxxxxxxxxx";
const char kBigfileTag[] = "BIGFILE:";
const char kBigfileFiller[] = "patchpatchpatch";
enum { kFieldSize = 15 };

// Marker values and every place in the volume stream stay below 2^31: the
// bootstrap reads them as signed 32-bit numbers and seeks with them.
const uint64_t kOffsetLimit = 1ull << 31;
// Volume numbers are 16-bit: 0 to 65535.
const uint64_t kMaxVolumes = 65536;
// Files are copied in pieces of this size.
const size_t kCopyChunk = 1 << 20;

// pack writes the SHA-256 of every file it made into OUTPUT + this suffix.
const char kChecksumSuffix[] = ".sha256";
