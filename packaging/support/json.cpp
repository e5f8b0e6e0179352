/*
 * Builds a tree of JSON values and writes it as indented text. Set and Add fill the ordered item
 * list that objects and arrays share; Text then has Append walk the tree recursively into one
 * string, and Write sends that string to a stream. Keys and string values both pass through
 * AppendString, which converts and escapes them.
 */
#include "support/json.h"

#include "support/codepage.h"

namespace {

// The length of the UTF-8 sequence that starts at s[i], or 0 when none does.
size_t Utf8SequenceAt(const std::string& s, size_t i) {
  // The lead byte gives the length, and the strict conversion then proves the whole sequence. A
  // continuation byte (0x80 to 0xBF) in lead position gives 0, as does a sequence cut off by the
  // end of s.
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  std::u16string wide;
  return Utf8ToWide(s.substr(i, n), &wide) ? n : 0;
}

// Strings carry the host's names (UTF-8 on POSIX hosts, the ANSI code page
// in patchpack.exe); JSON carries UTF-8, and a byte that is no part of a
// UTF-8 character as \u00NN, as it always did.
void AppendString(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = text;
  // A failed conversion can leave s emptied, so the original bytes are put back and escaped one by
  // one below.
  if (HostNamesCodePage() != 0 && !HostNameToUtf8(text, &s)) s = text;
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (size_t n = c >= 0x80 ? Utf8SequenceAt(s, i) : 0) {
      out.append(s, i, n);
      // The loop's own ++i steps over the last byte of the sequence.
      i += n - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

}  // namespace

// A replaced key keeps its old place in the output. The reference returned points into items_, so
// a later Set or Add on the same object can invalidate it.
Json& Json::Set(const std::string& key, Json value) {
  for (auto& item : items_) {
    if (item.first == key) {
      item.second = std::move(value);
      return item.second;
    }
  }
  items_.emplace_back(key, std::move(value));
  return items_.back().second;
}

Json& Json::Add(Json value) {
  items_.emplace_back(std::string(), std::move(value));
  return items_.back().second;
}

// The opening bracket gets no indent here, since the caller has already written the indent or the
// key before it; depth is the level of the closing bracket.
void Json::Append(std::string& out, int depth) const {
  switch (kind_) {
    case kNull: out += "null"; return;
    case kBool: out += bool_ ? "true" : "false"; return;
    case kNumber: out += std::to_string(number_); return;
    case kString: AppendString(out, string_); return;
    case kArray:
    case kObject: {
      const char open = kind_ == kArray ? '[' : '{', close = kind_ == kArray ? ']' : '}';
      out += open;
      if (items_.empty()) {
        out += close;
        return;
      }
      out += '\n';
      for (size_t i = 0; i < items_.size(); ++i) {
        Indent(out, depth + 1);
        if (kind_ == kObject) {
          AppendString(out, items_[i].first);
          out += ": ";
        }
        items_[i].second.Append(out, depth + 1);
        if (i + 1 < items_.size()) out += ',';
        out += '\n';
      }
      Indent(out, depth);
      out += close;
      return;
    }
  }
}

std::string Json::Text() const {
  std::string out;
  Append(out, 0);
  out += '\n';
  return out;
}

void Json::Write(FILE* out) const {
  std::string text = Text();
  std::fwrite(text.data(), 1, text.size(), out);
}
