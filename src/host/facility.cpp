/*
 * Implements the two ways a Reply can be answered: to WebKit's script reply for the page, or as
 * JSON text to a Sink callback for code without a web view. Each resolve_ method checks for a sink
 * first and otherwise builds a JSCValue in the page's context. send and reject release the WebKit
 * reply after its first answer, so later answers are dropped. CommandArgs reads string members of
 * the page's argument object.
 */
#include "host/facility.hpp"

#include <string>

#include "platform/json.hpp"

namespace selvaro::shell {

namespace {

// A sink is answered once, like a page.
void answer_sink(Reply::Sink& sink, Result<std::string> answer) {
  // The sink is moved out and cleared before it runs, so once it has answered the Reply no longer
  // counts as having a sink.
  auto call = std::move(sink);
  sink = nullptr;
  call(std::move(answer));
}

}  // namespace

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

Reply::Reply(Sink sink) : sink_(std::move(sink)) {}

Reply::~Reply() {
  // Dropping a reply unanswered lets WebKit resolve the page's promise with undefined.
}

void Reply::send(JSCValue* value) {
  if (!reply_) return;
  webkit_script_message_reply_return_value(reply_.get(), value);
  reply_.reset();
}

void Reply::resolve_null() {
  if (sink_) return answer_sink(sink_, Result<std::string>("null"));
  GObjectPtr<JSCValue> v = adopt(jsc_value_new_null(context_.get()));
  send(v.get());
}

void Reply::resolve_bool(bool value) {
  if (sink_) return answer_sink(sink_, Result<std::string>(value ? "true" : "false"));
  GObjectPtr<JSCValue> v = adopt(jsc_value_new_boolean(context_.get(), value));
  send(v.get());
}

void Reply::resolve_number(double value) {
  if (sink_) return answer_sink(sink_, Result<std::string>(json::number(value)));
  GObjectPtr<JSCValue> v = adopt(jsc_value_new_number(context_.get(), value));
  send(v.get());
}

void Reply::resolve_text(std::string_view text) {
  if (sink_) return answer_sink(sink_, Result<std::string>(json::quote(text)));
  const std::string s(text);
  GObjectPtr<JSCValue> v = adopt(jsc_value_new_string(context_.get(), s.c_str()));
  send(v.get());
}

void Reply::resolve_json(std::string_view json) {
  // On the sink path the text is passed on as it is, without being parsed.
  if (sink_) return answer_sink(sink_, Result<std::string>(std::string(json)));
  const std::string s(json);
  GObjectPtr<JSCValue> v = adopt(jsc_value_new_from_json(context_.get(), s.c_str()));
  // jsc_value_new_from_json gives nothing on unparsable text and leaves an exception in the
  // context, which is cleared before the rejection goes out.
  if (!v) {
    jsc_context_clear_exception(context_.get());
    reject("host produced an unreadable answer");
    return;
  }
  send(v.get());
}

void Reply::reject(std::string_view reason) {
  if (sink_) return answer_sink(sink_, Result<std::string>(fail(std::string(reason))));
  if (!reply_) return;
  const std::string s(reason);
  webkit_script_message_reply_return_error_message(reply_.get(), s.c_str());
  reply_.reset();
}

std::optional<std::string> CommandArgs::string(const char* name) const {
  if (!args_ || !jsc_value_object_has_property(args_, name)) return std::nullopt;
  GObjectPtr<JSCValue> v = adopt(jsc_value_object_get_property(args_, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  GCharPtr s(jsc_value_to_string(v.get()));
  return std::string(s ? s.get() : "");
}

}  // namespace selvaro::shell
