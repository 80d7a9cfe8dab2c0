/*
 * Lists the DRI directory for an entry named renderD*, and without one sets the variable that
 * turns WebKit's DMA-BUF renderer off, leaving any value already in the environment.
 */
#include "host/renderer.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace selvaro::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // An error opening or advancing the directory ends the scan and counts as no render node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

void choose_web_renderer(const std::filesystem::path& dri) {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  if (!has_render_node(dri)) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace selvaro::shell
