// The layout of a distributed bootstrap file as patchpack writes and reads
// it: the declarations the bootstrap shares (payload/layout.h, which draws
// the file), and what only patchpack needs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "payload/layout.h"

enum { kFieldSize = kMarkerFieldLength };
const uint64_t kOffsetLimit = kStreamLimit;
// Files are copied in pieces of this size.
const size_t kCopyChunk = 1 << 20;

// pack writes the SHA-256 of every file it made into OUTPUT + this suffix.
const char kChecksumSuffix[] = ".sha256";
// Its last line records the code pages the patch's names were made for,
// "# codepage ANSI OEM": a comment, which sha256sum -c passes over, so that
// verify, check, inspect and extract read the names as they are meant.
const char kCodePagesComment[] = "# codepage ";
// pack writes every file under its name + this suffix first, and renames it
// into place once the last is complete.
const char kTempSuffix[] = ".patchpack-tmp";
// The patch manifest, which the bootstrap takes beside the archives (a
// big-mode run: the entry named exactly so).
const char kManifestName[] = "patch.inf";
