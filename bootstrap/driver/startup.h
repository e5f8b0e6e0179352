// Start-up pieces that need no window: the arguments, the lock file path
// and the progress arithmetic (the marker fields: payload/markers.h).
#pragma once
#include <cstdint>

enum {
  kCommandLineSize = 1284,
  kExtractTargetSize = 520,
};

// Arguments beginning with "-extract" select extract-only mode; the target is
// everything behind the first blank at or after the fourth character, cut to
// targetSize - 1 characters. Returns the extract-only flag; target is always
// written (empty when none is named).
bool ParseExtractArguments(const char* arguments, char* target, int targetSize);

// base + "\__loader.tmp", with a drive root such as c:\ cut to c: first.
// Returns false, leaving out empty, when the path does not fit.
bool ComposeLockFilePath(const char* base, char* out, int size);

// Clamps a percentage to 0..100.
int32_t ClampPercent(int32_t percent);

// The bookkeeping of one progress report in gTotals: returns the percentage
// to draw, or -1 when nothing is expected (bytesExpected 0).
int32_t AccountProgress(int32_t position);

// How often the progress pump looks at the message queue: every look costs
// a round trip to the system (a fraction of a millisecond under Wine), and
// the extraction reports every 2,048 bytes; the window still answers within
// about this many milliseconds.
enum { kQueueLookInterval = 10 };

// How long the bar is shown full before the window hides for setup (ms): a
// moment a user's eye takes in, beside setup's own start of a second or more.
enum { kFullBarShown = 100 };

// True when the pump is due to look at the queue at time now (ms, wrapping
// at 2^32): on its first report and once kQueueLookInterval ms have passed
// since its last look, which it then notes in gTotals.
bool QueueLookDue(uint32_t now);
