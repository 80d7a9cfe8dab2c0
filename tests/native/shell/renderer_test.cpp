/*
 * Checks how the shell picks WebKit's rendering path from a folder of DRI device entries.
 * has_render_node reports whether a renderD entry exists. choose_web_renderer sets
 * WEBKIT_DISABLE_DMABUF_RENDERER to 1 when there is none, and leaves a value the user already set
 * alone.
 */
#include "host/renderer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using selvaro::shell::choose_web_renderer;
using selvaro::shell::has_render_node;

namespace {

struct TempDri {
  fs::path dir;
  TempDri() {
    char name[] = "/tmp/selvaro-dri-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array with a unique name and creates the folder.
    dir = mkdtemp(name);
  }
  ~TempDri() { fs::remove_all(dir); }
  void add(const char* entry) { std::ofstream(dir / entry).put('\n'); }
};

}  // namespace

TEST(Renderer, RenderNodeFoundOnlyByItsName) {
  TempDri dri;
  // A missing folder and an empty one both count as having no render node, and so does a card0
  // entry alone.
  EXPECT_FALSE(has_render_node(dri.dir / "missing"));
  EXPECT_FALSE(has_render_node(dri.dir));
  dri.add("card0");
  EXPECT_FALSE(has_render_node(dri.dir));
  dri.add("renderD128");
  EXPECT_TRUE(has_render_node(dri.dir));
}

TEST(Renderer, SharedMemoryPathWithoutRenderNodeAndTheUsersChoiceKept) {
  TempDri dri;
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  dri.add("renderD128");
  choose_web_renderer(dri.dir);
  EXPECT_EQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);

  choose_web_renderer(dri.dir / "missing");
  ASSERT_NE(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");

  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  choose_web_renderer(dri.dir / "missing");
  EXPECT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  // Unset again so the variable does not carry over into later tests in the same process.
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}
