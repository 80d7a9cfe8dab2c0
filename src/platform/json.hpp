// The shell's one way of writing JSON: every answer to the page, every event and every value put
// into the injected script goes through here, so text from a feed, a service or a file reaches
// the page as the same text (accents, dashes and emoji included) and never as markup or script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace selvaro::shell::json {

// A JSON string literal for `text`. UTF-8 passes through unchanged; what is not valid UTF-8
// becomes U+FFFD, so the literal always parses. Control characters, "<", ">", "&" and the two
// line separators JavaScript once refused in literals are written as \u escapes, which keeps the
// literal safe inside a script as well.
std::string quote(std::string_view text);

// A JSON number; null for infinities and NaN, which JSON cannot write.
std::string number(double value);

// {"name":value,...} built member by member, in the order given.
class Object {
 public:
  Object& text(std::string_view name, std::string_view value);
  Object& number(std::string_view name, double value);
  Object& integer(std::string_view name, std::int64_t value);
  Object& boolean(std::string_view name, bool value);
  Object& null(std::string_view name);
  // `json` must already be JSON (an Object's str(), say).
  Object& raw(std::string_view name, std::string_view json);
  std::string str() const { return out_ + "}"; }

 private:
  void key(std::string_view name);
  std::string out_ = "{";
};

}  // namespace selvaro::shell::json
