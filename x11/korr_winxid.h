/* libkorr-winxid: the X window id of the top-level window of a GDK window. */
#ifndef KORR_WINXID_H
#define KORR_WINXID_H

#include <gdk/gdk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The X id of the top-level window that holds `window`; 0 for NULL. */
unsigned long get_base_window_xid(GdkWindow* window);

#ifdef __cplusplus
}
#endif

#endif
