// How the web view draws: the choice of WebKit's renderer, made before the first web view.
#pragma once

#include <filesystem>

namespace selvaro::shell {

// Whether the machine has a GPU render node (renderD*) under `dri`.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// WebKit's DMA-BUF renderer hands frames to the window through GPU buffers. Without a render
// node (virtual machines, remote and virtual displays, software-only GL) it falls back to a path
// that costs a tenth of a second and more per frame of the song page; the older shared-memory
// path then draws the same pages at the display's full rate. A choice already made in the
// environment is kept.
void choose_web_renderer(const std::filesystem::path& dri = "/dev/dri");

}  // namespace selvaro::shell
