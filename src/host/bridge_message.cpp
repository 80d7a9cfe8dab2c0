/*
 * Turns one value the page posted into a BridgeMessage and refuses anything not shaped as {token,
 * cmd, args?}. The token and the command are only read here; the caller checks them.
 */
#include "host/bridge_message.hpp"

#include <utility>

namespace selvaro::shell {

namespace {

// Accepts 1 to kMaxCommandLength characters from a-z, 0-9, "_" and ".": "updater.check" passes,
// while "Updater.check" and "" fail.
bool valid_command(const std::string& c) {
  if (c.empty() || c.size() > kMaxCommandLength) return false;
  for (char ch : c) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

// A string property, or nothing when missing or of another type.
bool string_property(JSCValue* obj, const char* name, std::string& out) {
  GObjectPtr<JSCValue> v = adopt(jsc_value_object_get_property(obj, name));
  if (!v || !jsc_value_is_string(v.get())) return false;
  GCharPtr s(jsc_value_to_string(v.get()));
  if (!s) return false;
  out = s.get();
  return true;
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(JSCValue* value) {
  // Arrays and functions are JavaScript objects too, so they are refused separately.
  if (!value || !jsc_value_is_object(value) || jsc_value_is_array(value) ||
      jsc_value_is_function(value)) {
    return fail("malformed message");
  }
  BridgeMessage msg;
  if (!string_property(value, "token", msg.token)) return fail("malformed message");
  if (!string_property(value, "cmd", msg.command)) return fail("malformed message");
  if (!valid_command(msg.command)) return fail("malformed command name");
  // An args that is present but undefined or null counts as none, so msg.args stays empty.
  if (jsc_value_object_has_property(value, "args")) {
    GObjectPtr<JSCValue> args = adopt(jsc_value_object_get_property(value, "args"));
    if (jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) {
      // no arguments
    } else if (!jsc_value_is_object(args.get()) || jsc_value_is_array(args.get())) {
      return fail("malformed arguments");
    } else {
      msg.args = std::move(args);
    }
  }
  return msg;
}

}  // namespace selvaro::shell
