// Resize bands of a window without a system frame: thin strips along its edges, above the web
// view, that show the resize cursor of their edge or corner and hand a primary-button press to the
// window manager as a resize from there. They are hidden while the window is maximised, full
// screen or tiled, where the page reaches to the window's edges.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace host::gtk {

// Puts `content` into `window` under the bands; call once, in place of adding `content` to it.
void add_with_resize_bands(GtkWindow* window, GtkWidget* content);

}  // namespace host::gtk
