// The page's drag regions on a window without a system frame: presses in the areas the front end
// marks as draggable move the window, a double-click toggles maximise, a secondary click opens the
// window menu. The window creation calls this once per window, after the web view is in place;
// the implementation may register a host-internal script-message handler of its own on the view's
// user content manager (it is not a page command).
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace host::gtk {

void install_drag_regions(GtkWindow* window, WebKitWebView* view);

}  // namespace host::gtk
