/*
 * Lays four input-only event boxes over the content in a GtkOverlay, one per side of the window,
 * each carrying a heap-allocated Band that its motion and press handlers share. Motion works out
 * the edge or corner under the pointer and changes the band's cursor only when that edge changes.
 * A primary press hands the window manager a resize from that edge. A window-state handler shows
 * or hides all four bands together, and each Band and the band array are freed by the destroy
 * notifier of the signal connection that carries them.
 */
#include "resize_bands.hpp"

#include <gtk/gtk.h>

#include <array>

namespace host::gtk {
namespace {

// How far a band reaches into the window, and how far from a corner along an edge a press still
// takes the corner.
constexpr int kBand = 5;
// For example, with a top band 800 pixels wide, a press at x = 790 is at or past 800 - 16 = 784
// and takes the north-east corner, while x = 400 takes the plain north edge.
constexpr int kCorner = 16;

enum class Side { top, bottom, left, right };

struct Band {
  GtkWindow* window;
  Side side;
  // -1 matches no edge, so the first motion over a band always sets a cursor.
  int cursor_edge = -1;  // the edge whose cursor the band shows
};

// The edge or corner that a point of a band stands for.
GdkWindowEdge edge_at(const Band& band, GtkWidget* widget, double x, double y) {
  // The band's own allocation: a top or bottom band fills the window's width and a side band its
  // height, so the corner tests measure against the window's span.
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  switch (band.side) {
    case Side::top:
      return x < kCorner ? GDK_WINDOW_EDGE_NORTH_WEST
             : x >= width - kCorner ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    case Side::bottom:
      return x < kCorner ? GDK_WINDOW_EDGE_SOUTH_WEST
             : x >= width - kCorner ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    case Side::left:
      return y < kCorner ? GDK_WINDOW_EDGE_NORTH_WEST
             : y >= height - kCorner ? GDK_WINDOW_EDGE_SOUTH_WEST : GDK_WINDOW_EDGE_WEST;
    case Side::right:
      return y < kCorner ? GDK_WINDOW_EDGE_NORTH_EAST
             : y >= height - kCorner ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_EAST;
  }
  // Reached only if `side` holds a value outside the enum.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

GdkCursor* cursor_for(GdkDisplay* display, GdkWindowEdge edge) {
  struct Look {
    const char* name;
    GdkCursorType fallback;
  };
  // Entries follow GdkWindowEdge's order, north-west (0) to south-east (7), so an edge value
  // indexes its entry directly.
  static constexpr std::array<Look, 8> looks = {{
      {"nw-resize", GDK_TOP_LEFT_CORNER},     {"n-resize", GDK_TOP_SIDE},
      {"ne-resize", GDK_TOP_RIGHT_CORNER},    {"w-resize", GDK_LEFT_SIDE},
      {"e-resize", GDK_RIGHT_SIDE},           {"sw-resize", GDK_BOTTOM_LEFT_CORNER},
      {"s-resize", GDK_BOTTOM_SIDE},          {"se-resize", GDK_BOTTOM_RIGHT_CORNER},
  }};
  // at() throws std::out_of_range for any edge value past 7.
  const Look& look = looks.at(static_cast<std::size_t>(edge));
  GdkCursor* cursor = gdk_cursor_new_from_name(display, look.name);
  // Named cursors come from the cursor theme; when the theme lacks the name, the older fixed
  // cursor type of the same look is used.
  return cursor ? cursor : gdk_cursor_new_for_display(display, look.fallback);
}

// A maximised, full-screen or tiled window keeps the size the window manager gave it.
bool fixed_size(GdkWindowState state) {
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
}

bool may_resize(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not yet realised has no GdkWindow, and then no resize is offered.
  return surface && gtk_window_get_resizable(window) && !fixed_size(gdk_window_get_state(surface));
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* band = static_cast<Band*>(data);
  // The band's widget has no window of its own: this one is the overlay's, for this band alone.
  GdkWindow* surface = gtk_widget_get_window(widget);
  const GdkWindowEdge edge = edge_at(*band, widget, event->x, event->y);
  // Returning TRUE keeps the motion from reaching the web view underneath, even when the cursor is
  // left as it is.
  if (!surface || band->cursor_edge == static_cast<int>(edge)) return TRUE;
  // The GdkWindow keeps its own reference to the cursor, so this one is dropped when the handler
  // returns.
  g_autoptr(GdkCursor) cursor = cursor_for(gtk_widget_get_display(widget), edge);
  gdk_window_set_cursor(surface, cursor);
  band->cursor_edge = static_cast<int>(edge);
  return TRUE;
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  const auto* band = static_cast<const Band*>(data);
  // Double and triple clicks arrive as other event types and are ignored. Every press is still
  // consumed, so a press on a band never reaches the page, even when no resize may start.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || !may_resize(band->window)) return TRUE;
  // Root coordinates are passed because the window manager places the drag on the screen, not
  // inside the widget.
  gtk_window_begin_resize_drag(band->window, edge_at(*band, widget, event->x, event->y), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer data) {
  auto* bands = static_cast<std::array<GtkWidget*, 4>*>(data);
  // Tests the state carried by the event rather than asking the GdkWindow, and returns FALSE so
  // other window-state handlers still run.
  const bool shown = gtk_window_get_resizable(GTK_WINDOW(window)) && !fixed_size(event->new_window_state);
  for (GtkWidget* band : *bands) gtk_widget_set_visible(band, shown);
  return FALSE;
}

GtkWidget* new_band(GtkWindow* window, Side side) {
  GtkWidget* box = gtk_event_box_new();
  // Input only: the band catches the pointer and draws nothing over the page.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  gtk_widget_add_events(box, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  const bool across = side == Side::top || side == Side::bottom;
  // Top and bottom bands are kBand pixels high and of free width; left and right bands are kBand
  // pixels wide and of free height.
  gtk_widget_set_size_request(box, across ? -1 : kBand, across ? kBand : -1);
  gtk_widget_set_halign(box, across ? GTK_ALIGN_FILL : side == Side::left ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_valign(box, !across ? GTK_ALIGN_FILL : side == Side::top ? GTK_ALIGN_START : GTK_ALIGN_END);
  auto* band = new Band{window, side};
  // Only this connection owns the Band and deletes it when the connection goes with the box; the
  // press handler below shares the pointer without freeing it.
  g_signal_connect_data(box, "motion-notify-event", G_CALLBACK(on_motion), band,
                        [](gpointer data, GClosure*) { delete static_cast<Band*>(data); }, GConnectFlags{});
  g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), band);
  return box;
}

}  // namespace

// `content` becomes the overlay's main child, and the bands are stacked above it in the order
// added.
void add_with_resize_bands(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  auto* bands = new std::array<GtkWidget*, 4>{};
  const std::array<Side, 4> sides = {Side::top, Side::bottom, Side::left, Side::right};
  for (std::size_t i = 0; i < sides.size(); ++i) {
    (*bands)[i] = new_band(window, sides[i]);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), (*bands)[i]);
  }
  // The band array lives as long as this connection on the window, and its destroy notifier
  // deletes it.
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state), bands,
                        [](gpointer data, GClosure*) { delete static_cast<std::array<GtkWidget*, 4>*>(data); },
                        GConnectFlags{});
  // The overlay becomes the window's child, which is why this must replace adding `content`
  // directly.
  gtk_container_add(GTK_CONTAINER(window), overlay);
}

}  // namespace host::gtk
