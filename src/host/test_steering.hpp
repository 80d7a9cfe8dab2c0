// Window tests steer the view through lines on standard input. Built into the test shell only:
// the shell that ships holds no code that runs script given from outside the page.
#pragma once

#include <webkit2/webkit2.h>

namespace selvaro::shell {

// "navigate URL" and "reload" steer the view, so window tests can reload in-app paths and visit
// their own loopback pages; "report-page" reports the page's text, and "eval SCRIPT" runs a
// script in the page, which answers through the test report command.
void steer_from_standard_input(WebKitWebView* view);

}  // namespace selvaro::shell
