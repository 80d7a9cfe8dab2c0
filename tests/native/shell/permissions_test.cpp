// Who may call the host and what: the origin test and the permission set, and how the bridge
// reads a page's message.
#include <gtest/gtest.h>

#include "host/bridge_message.hpp"
#include "host/permissions.hpp"

using namespace selvaro::shell;

TEST(Permissions, OriginsOfOurPagesOnly) {
  // Each pair is a page address and whether is_trusted_origin must accept it. Accepted are the app
  // scheme on its own host and http or https on loopback names, with any path, port or host case.
  // Refused are addresses that only contain such a name (as a host suffix, before an '@', inside a
  // query), other hosts, and other schemes.
  const std::pair<const char*, bool> cases[] = {
      {"selvaro://selvaro.localhost/", true},
      {"selvaro://selvaro.localhost/song/x?t=3#top", true},
      {"http://127.0.0.1:3000/", true},
      {"http://localhost:5173/library", true},
      {"https://localhost/", true},
      {"http://[::1]:8080/", true},
      {"http://LocalHost:3000/", true},
      {"selvaro://other.localhost/", false},
      {"selvaro://selvaro.localhost.example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost@example.com/", false},
      {"http://example.com/?next=http://127.0.0.1/", false},
      {"http://127.0.0.2:3000/", false},
      {"https://www.youtube.com/embed/x", false},
      {"file:///tmp/page.html", false},
      {"ws://localhost:3000/", false},
      {"about:blank", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& [uri, trusted] : cases) EXPECT_EQ(is_trusted_origin(uri), trusted) << uri;
}

TEST(Permissions, AdmitOnlyTheRegisteredCommands) {
  // What the host does as each facility registers its handlers.
  PermissionSet set;
  // Admitting each name once mirrors what registration does; refusal then answers nullopt for it
  // from a trusted page.
  for (const char* c : {"window.minimize", "notification.notify", "updater.check"}) set.admit(c);
  for (const char* c : {"window.minimize", "notification.notify", "updater.check"}) {
    EXPECT_EQ(set.refusal("selvaro://selvaro.localhost/", c), std::nullopt) << c;
  }
  // Commands no facility handles are refused like any unknown one.
  for (const char* c : {"process.exit", "process.restart", "menu.append", "tray.new",
                        "window.set_title", "shell.open", "test.report", "window", ""}) {
    // The refusal text carries the command name, so the expected string is built from it, even for
    // the empty name.
    EXPECT_EQ(set.refusal("selvaro://selvaro.localhost/", c),
              "command not allowed: " + std::string(c))
        << c;
  }
  // The origin is judged even when the command itself is admitted.
  EXPECT_EQ(set.refusal("https://example.com/", "window.minimize"), "page origin not allowed");
  // A set that admitted nothing does not admit the test-report command, so that command is not on
  // by default.
  EXPECT_FALSE(PermissionSet().admits(kTestReportCommand));
}

namespace {

// Owns one JavaScriptCore context per test; each test declares it before the values it evaluates,
// so those values are released first.
struct Js {
  Js() : context(jsc_context_new()) {}
  ~Js() { g_object_unref(context); }
  GObjectPtr<JSCValue> eval(const char* code) {
    // A length of -1 means the code is NUL-terminated; adopt takes over the reference that
    // jsc_context_evaluate returns.
    return adopt(jsc_context_evaluate(context, code, -1));
  }
  JSCContext* context;
};

}  // namespace

TEST(BridgeMessage, ReadsWellFormedMessages) {
  Js js;
  // Parentheses make the braces an object expression rather than a block.
  auto v = js.eval("({token: 'abc', cmd: 'window.minimize', args: {label: 'main'}})");
  auto parsed = parse_bridge_message(v.get());
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& m = *parsed;
  EXPECT_EQ(m.token, "abc");
  EXPECT_EQ(m.command, "window.minimize");
  ASSERT_TRUE(m.args);
  EXPECT_TRUE(jsc_value_is_object(m.args.get()));

  auto bare = js.eval("({token: 't', cmd: 'updater.check', args: null})");
  auto p2 = parse_bridge_message(bare.get());
  ASSERT_TRUE(p2) << p2.error();
  // A null args member still parses, and leaves args empty.
  EXPECT_FALSE(p2->args);
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  Js js;
  // Each script yields a value parse_bridge_message must refuse: a non-object, a missing or
  // non-text field, or a command name that is empty, not lower case, holds other characters or
  // runs to 200 letters. Args that are not an object are refused too.
  for (const char* code : {
           "42",
           "null",
           "undefined",
           "'window.minimize'",
           "[1, 2]",
           "(function () {})",
           "({cmd: 'window.minimize'})",  // no token
           "({token: 't', cmd: 5})",      // command not text
           "({token: 't'})",
           "({token: 't', cmd: ''})",
           "({token: 't', cmd: 'Window.Minimize'})",  // only lower-case names
           "({token: 't', cmd: 'window.minimize; rm -rf /'})",
           "({token: 't', cmd: 'a'.repeat(200)})",
           "({token: 't', cmd: 'window.close', args: [1]})",  // arguments are an object
           "({token: 't', cmd: 'window.close', args: 'main'})",
       }) {
    auto v = js.eval(code);
    EXPECT_FALSE(parse_bridge_message(v.get())) << code;
  }
  EXPECT_FALSE(parse_bridge_message(nullptr));
}
