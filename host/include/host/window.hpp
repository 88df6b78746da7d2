// A native window as the host's window plugin sees it: a snapshot for queries and a few
// controls. The backend implements it; tests may put their own in its place.
#pragma once

#include <string>

namespace host {

// Sizes and positions are device pixels: the toolkit's logical pixels times scale_factor. At
// scale 2, a window whose page measures 1200 x 760 has an inner size of 2400 x 1520. (A
// WindowSpec's sizes are logical pixels.)
struct WindowInfo {
  std::string title;
  int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1.0;  // device pixels per logical pixel
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool decorated = true, resizable = true, visible = true;
  bool maximizable = true, minimizable = true, closable = true;
};

// Main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual WindowInfo info() const = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void close() = 0;
};

}  // namespace host
