// The JSON documents of --json: every byte of a text comes out escaped so
// that any JSON reader takes it, keys keep the order they were set in, and
// setting a key again replaces its value in place.
#include <gtest/gtest.h>

#include <string>

#include "support/json.h"

namespace {

std::string Compact(const Json& j) {
  std::string text = j.Text(), out;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

TEST(Json, TextsAreEscapedByteForByte) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nend\r\ttab", "\"line\\nend\\r\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
#ifdef _WIN32
      // patchpack.exe holds its names in the ANSI code page (1252 on the
      // bench): JSON carries them as UTF-8.
      {"caf\xe9 \xff", "\"caf\xc3\xa9 \xc3\xbf\""},
#else
      {"caf\xe9 \xff", "\"caf\\u00e9 \\u00ff\""},  // single bytes above 127, never half a UTF-8 sequence
      {"caf\xc3\xa9 \xe3\x81\xaf", "\"caf\xc3\xa9 \xe3\x81\xaf\""},  // UTF-8 as it is
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\u00c3\""},  // a cut sequence at the end: its byte alone
#endif
  };
  for (const Case& c : cases) {
    Json j = Json::Array();
    j.Add(c.text);
    EXPECT_EQ(Compact(j), "[" + c.written + "]") << c.written;
  }
}

TEST(Json, KeysKeepTheirOrderAndASecondSetReplacesInPlace) {
  Json doc = Json::Object();
  doc.Set("z", 1);
  doc.Set("a", Json::Array()).Add(true);
  doc.Set("m", "x");
  doc.Set("z", -5);  // replaced where it stands
  Json& inner = doc.Set("o", Json::Object());
  inner.Set("n", Json());
  inner.Set("big", 4294967296ull);
  EXPECT_EQ(Compact(doc), "{\"z\":-5,\"a\":[true],\"m\":\"x\",\"o\":{\"n\":null,\"big\":4294967296}}");
  EXPECT_EQ(Compact(Json::Object()), "{}");
  EXPECT_EQ(Compact(Json::Array()), "[]");
  EXPECT_EQ(doc.Text().back(), '\n');
}

}  // namespace
