// Opens real GDK windows on a private Xvfb display and checks the ids that
// get_base_window_xid gives for them.
// GoogleTest comes before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "korr_winxid.h"

#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// GDK and the X library keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgdk-x11\nleak:libglib\nleak:libgobject\nleak:libX11\nleak:libfontconfig\nleak:libpango\n"
         "leak:libcairo\nleak:libgio\n";
}

namespace {

class XvfbDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    server_ = fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "320x240x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (is it installed?)";
    std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    int argc = 0;
    ASSERT_TRUE(gdk_init_check(&argc, nullptr));
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  static GdkWindow* new_window(GdkWindow* parent, GdkWindowType type) {
    GdkWindowAttr attr{};
    attr.window_type = type;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.width = 100;
    attr.height = 80;
    attr.x = 5;
    attr.y = 5;
    return gdk_window_new(parent, &attr, GDK_WA_X | GDK_WA_Y);
  }
  pid_t server_ = -1;
};

TEST_F(XvfbDisplay, TopLevelIdsOfWindows) {
  EXPECT_EQ(get_base_window_xid(nullptr), 0ul);

  GdkWindow* top = new_window(nullptr, GDK_WINDOW_TOPLEVEL);
  GdkWindow* child = new_window(top, GDK_WINDOW_CHILD);
  GdkWindow* grandchild = new_window(child, GDK_WINDOW_CHILD);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(grandchild, nullptr);
  const unsigned long top_id = GDK_WINDOW_XID(top);
  EXPECT_NE(top_id, 0ul);
  EXPECT_EQ(get_base_window_xid(top), top_id);
  EXPECT_EQ(get_base_window_xid(child), top_id);
  EXPECT_EQ(get_base_window_xid(grandchild), top_id);
  EXPECT_NE(GDK_WINDOW_XID(child), top_id);  // a child has an id of its own

  GdkWindow* other = new_window(nullptr, GDK_WINDOW_TOPLEVEL);
  EXPECT_EQ(get_base_window_xid(other), GDK_WINDOW_XID(other));
  EXPECT_NE(get_base_window_xid(other), top_id);

  gdk_window_destroy(other);
  gdk_window_destroy(top);
}

}  // namespace
