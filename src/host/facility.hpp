// What a host facility (notifications, updates, the window itself) sees of the host: a way to
// add commands and to answer them.
#pragma once

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.hpp"
#include "platform/result.hpp"

namespace selvaro::shell {

// The one answer to one command. Answer exactly once; an unanswered Reply resolves to
// undefined when it is dropped, so a page never waits forever.
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);
  // An answer that goes to `sink` as JSON text (or the reason, when rejected) instead of a page:
  // for facilities driven without a web view.
  using Sink = std::function<void(Result<std::string> json)>;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  void resolve_null();
  // Separate names, not overloads: a string literal would otherwise pick the bool one.
  void resolve_bool(bool value);
  void resolve_number(double value);
  void resolve_text(std::string_view text);
  // Resolves with the value the JSON text describes; rejects when the text does not parse.
  void resolve_json(std::string_view json);
  void reject(std::string_view reason);

 private:
  void send(JSCValue* value);
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
  Sink sink_;
};

// Arguments of a command: the page's object, or empty.
class CommandArgs {
 public:
  explicit CommandArgs(JSCValue* args) : args_(args) {}
  // A string member; nothing when absent or not a string.
  std::optional<std::string> string(const char* name) const;

 private:
  JSCValue* args_;
};

using CommandHandler = std::function<void(const CommandArgs&, Reply)>;

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  virtual void add_command(std::string name, CommandHandler handler) = 0;
  // Hands `json` to the page's listener on `channel` (one the page opened for a command, such
  // as the updater's progress events). Dropped when the page no longer listens.
  virtual void emit(std::string_view channel, std::string_view json) = 0;
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual void attach(CommandRegistry& registry) = 0;
  // Script run in the page before its own scripts, inside the host's injected script; `invoke`
  // and `api` (the global script API object under construction) are in scope.
  virtual std::string page_script() const { return {}; }
};

}  // namespace selvaro::shell
