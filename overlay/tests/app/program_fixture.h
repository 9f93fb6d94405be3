// What the tests of the built Linux program share: an install folder and home of the test's own (the real
// plugin where the program deploys it from, the debug log on), the environment the program is started
// with (X11 only, no desktop bus, the drawing libraries' sanitizer suppressions), and the windows of the
// test's X display as xdotool and the shape extension see them. The test's thread.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "child_process.h"
#include "core/settings_table.h"
#include "test_dirs.h"
#include "x_server.h"

namespace veskar::overlay::test {

// The input shape's rectangles of window `id` on `display`: none while clicks fall through.
int input_rects(const std::string &display, unsigned long id);

class ProgramFixture : public ::testing::Test {
 protected:
  // A private runtime folder (the plugin's pipes and the instance guard of this test alone), the install
  // folder and home, and env_ for them; the display is the test's to add.
  void SetUp() override;

  std::string log() const;
  // The settings file as the program last wrote it (an empty object while there is none).
  Json config() const;
  // A viewable window of the display whose name matches `pattern`, or 0.
  unsigned long window(const std::string &pattern) const;
  void click(int x, int y, int button = 1) const;
  // Keys and text as a user types them, into whichever window has the focus.
  void keys(const std::string &args) const;

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ui::test::XServer> x_;
  std::unique_ptr<ChildProcess> app_;
};

}  // namespace veskar::overlay::test
