// Reading one message the page posted to the bridge. JavaScriptCore only, so tests can build
// messages in a bare JSC context.
#pragma once

#include <jsc/jsc.h>

#include "platform/gobject_ptr.hpp"

#include <string>
#include <variant>

namespace selvaro::shell {

inline constexpr std::size_t kMaxCommandLength = 96;

struct BridgeMessage {
  std::string token;
  std::string command;
  GObjectPtr<JSCValue> args;  // an object, or empty when none was sent
};

struct BridgeError {
  std::string reason;
};

// Expects {token: string, cmd: string, args?: object}. Command names are short and made of
// lower-case letters, digits, "_" and "." only.
std::variant<BridgeMessage, BridgeError> parse_bridge_message(JSCValue* value);

}  // namespace selvaro::shell
