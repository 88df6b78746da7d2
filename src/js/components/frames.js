// Showing a streamed reply again for every piece costs the square of its length (the whole text
// is laid out, or parsed and sanitised, each time), and a fast engine sends thousands of pieces.
// So a view asks for a showing, and it happens once, at the next frame, with every piece that
// has arrived by then.

// A page that paints no frames (a hidden or unmapped window) still shows the reply this often.
const FALLBACK_MS = 250;

// request(): `show` runs once at the next frame (or after the fallback time, whichever comes
// first), however often it is asked for meanwhile. flush(): a requested showing runs now.
// cancel(): a requested showing is dropped.
export function oncePerFrame(show) {
  let frame = 0;
  let timer = 0;
  const cancel = () => {
    if (frame) cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
    frame = 0;
    timer = 0;
  };
  const run = () => {
    cancel();
    show();
  };
  return {
    request() {
      if (frame || timer) return;
      frame = requestAnimationFrame(run);
      timer = setTimeout(run, FALLBACK_MS);
    },
    flush() {
      if (frame || timer) run();
    },
    cancel,
  };
}
