// Reading one message the page posted to the bridge. JavaScriptCore only, so tests can build
// messages in a bare JSC context.
#pragma once

#include <jsc/jsc.h>

#include "platform/gobject_ptr.hpp"
#include "platform/result.hpp"

#include <string>

namespace selvaro::shell {

inline constexpr std::size_t kMaxCommandLength = 96;

struct BridgeMessage {
  std::string token;
  std::string command;
  GObjectPtr<JSCValue> args;  // an object, or empty when none was sent
};

// Expects {token: string, cmd: string, args?: object}. Command names are short and made of
// lower-case letters, digits, "_" and "." only.
Result<BridgeMessage> parse_bridge_message(JSCValue* value);

}  // namespace selvaro::shell
