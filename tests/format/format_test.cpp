/*
 * Checks that FormatText returns the length of text that fits, and otherwise leaves a terminated
 * prefix and returns at least the buffer size.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "environment/format.h"

TEST(FormatText, FitsAndReportsLength) {
  char out[16];
  memset(out, '#', sizeof out);
  EXPECT_EQ(FormatText(out, sizeof out, "%s-%03ld.%s", "a", 7L, "bin"), 9);
  EXPECT_STREQ(out, "a-007.bin");
}

TEST(FormatText, CutTextIsTerminatedAndReportedAsCut) {
  struct Case {
    size_t size;
    const char* expected;
  } cases[] = {{1, ""}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}};
  for (const Case& c : cases) {
    char out[8];
    // With size 7 the terminator lands in out[6], so out[7] must still hold this fill.
    memset(out, '#', sizeof out);
    int length = FormatText(out, c.size, "%s", "abcdefgh");
    EXPECT_STREQ(out, c.expected) << "size " << c.size;
    EXPECT_GE(length, (int)c.size) << "size " << c.size;
    EXPECT_EQ(out[c.size], '#') << "wrote past the buffer, size " << c.size;
  }
}

TEST(FormatText, ExactFitIsNotCut) {
  char out[4];
  // Three digits and the terminator take all four bytes; 3 is below the size, so nothing was cut.
  EXPECT_EQ(FormatText(out, sizeof out, "%d", 123), 3);
  EXPECT_STREQ(out, "123");
}
