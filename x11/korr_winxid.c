/*
 * Climbs to the enclosing top-level first, so child windows report its id.
 */
#include "korr_winxid.h"

#include <gdk/gdkx.h>

__attribute__((visibility("default"))) unsigned long get_base_window_xid(GdkWindow* window) {
  if (window == NULL) return 0;
  return gdk_x11_drawable_get_xid(gdk_window_get_toplevel(window));
}
