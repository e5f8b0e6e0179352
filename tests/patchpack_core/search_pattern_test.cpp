// The directory search that patch.inf's lines go through, as the rebuild of
// the work directory meets it on the host.
#include <gtest/gtest.h>

#include "rebuild/work_directory.h"

namespace {

TEST(SearchFinds, NamesAsTheWindowsDirectorySearchFindsThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"b.dll", "b.dll", true},       {"b.dll", "B.DLL", true},         // letters in any case
      {"b.dll", "b.dl", false},       {"b.dll", "ab.dll", false},
      {"*.dll", "kor1.DLL", true},    {"*.dll", "a.dll.bak", false},
      {"?.dll", "a.dll", true},       {"?.dll", "ab.dll", false},       {"?.dll", ".dll", false},
      {"kes0??.res", "KES019.RES", true}, {"kes0??.res", "kes01.res", false},
      {"*", "README", true},          {"*", "a.b.c", true},
      {"*.*", "README", true},        {"*.*", "a.txt", true},           // "*.*" takes every name
      {"x.*", "x", true},             {"x.*", "x.dll", true},           {"x.*", "xy", false},
      {"*.res", "res", false},        {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbY", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchFinds(c.pattern, c.name), c.found) << c.pattern << " " << c.name;
}

}  // namespace
