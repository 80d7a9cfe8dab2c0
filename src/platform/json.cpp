#include "platform/json.hpp"

#include <cmath>
#include <cstdio>

namespace selvaro::shell::json {

namespace {

// Called only for codes below 0x2030, so four lowercase hex digits always fit; buf holds the 6
// characters and the terminator.
void escape_unit(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Length of the valid UTF-8 sequence starting at `s[i]`, or 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t i, unsigned& code) {
  // Worked case: bytes C3 A9 give n=2 and code=3, then (3<<6)|0x29 = 0xE9, which is at least 0x80,
  // so the length is 2. The overlong C0 80 yields code 0, below min, so 0 is returned.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  unsigned min;
  if (c < 0x80) {
    code = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, code = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, code = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, code = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    const std::size_t n = utf8_length(text, i, code);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (code < 0x20 || code == 0x7F || code == '<' || code == '>' || code == '&' ||
            code == 0x2028 || code == 0x2029) {
          escape_unit(out, code);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

void Object::key(std::string_view name) {
  // More than one character means the buffer already holds a member after its opening brace.
  if (out_.size() > 1) out_.push_back(',');
  out_ += quote(name);
  out_.push_back(':');
}

Object& Object::text(std::string_view name, std::string_view value) {
  key(name);
  out_ += quote(value);
  return *this;
}

std::string number(double value) {
  // NaN and the infinities have no JSON form. %.17g keeps enough digits to read back the same
  // double, so 0.1 prints as 0.10000000000000001.
  if (!std::isfinite(value)) return "null";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", value);
  return buf;
}

Object& Object::number(std::string_view name, double value) {
  key(name);
  out_ += json::number(value);
  return *this;
}

Object& Object::integer(std::string_view name, std::int64_t value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

Object& Object::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

Object& Object::null(std::string_view name) {
  key(name);
  out_ += "null";
  return *this;
}

// Appended unchecked, so `json` must already be a complete JSON value.
Object& Object::raw(std::string_view name, std::string_view json) {
  key(name);
  out_.append(json);
  return *this;
}

}  // namespace selvaro::shell::json
