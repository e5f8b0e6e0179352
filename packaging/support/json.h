// A small JSON document for the --json output of the commands: objects keep
// their keys in the order they were set, so the output reads like the text
// form. Texts are single-byte: bytes above 127 are written as \u00XX.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Json {
 public:
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Json() = default;
  static Json Object() { return Json(kObject); }
  static Json Array() { return Json(kArray); }
  Json(bool b) : kind_(kBool), bool_(b) {}
  Json(int v) : kind_(kNumber), number_(v) {}
  Json(unsigned v) : kind_(kNumber), number_(v) {}
  Json(long v) : kind_(kNumber), number_(v) {}
  Json(unsigned long v) : kind_(kNumber), number_(static_cast<long long>(v)) {}
  Json(long long v) : kind_(kNumber), number_(v) {}
  Json(unsigned long long v) : kind_(kNumber), number_(static_cast<long long>(v)) {}
  Json(const char* s) : kind_(kString), string_(s ? s : "") {}
  Json(std::string s) : kind_(kString), string_(std::move(s)) {}

  // Objects: sets key (replacing an earlier value of that key); returns the value set.
  Json& Set(const std::string& key, Json value);
  // Arrays: appends; returns the value appended.
  Json& Add(Json value);

  // The document, indented by two blanks per level, with a final line end.
  void Write(FILE* out) const;
  std::string Text() const;

 private:
  explicit Json(Kind k) : kind_(k) {}
  void Append(std::string& out, int depth) const;

  Kind kind_ = kNull;
  bool bool_ = false;
  long long number_ = 0;
  std::string string_;
  std::vector<std::pair<std::string, Json>> items_;  // keys empty in arrays
};
