// The view router: one view container shown at a time, and the only road from one view to
// another. Every view registers how it is entered and left, so the router imports no view and
// views never import each other.

const _views = new Map(); // view id -> { enter, leave }

// `enter(args)`: sets the view up, run by enterView; `leave()`: run when the view stops being the
// active one. Either may be left out.
export function registerView(viewId, { enter, leave } = {}) {
  _views.set(viewId, { enter, leave });
}

// The display step: leaves the active view when another is asked for, then shows the container
// `view-` + viewId alone (none, when there is no such container). Scripts that drive the page
// call it directly; the page itself goes through enterView.
export function showView(viewId) {
  for (const [id, { leave }] of _views) {
    const el = document.getElementById('view-' + id);
    if (leave && id !== viewId && el && el.classList.contains('active')) leave();
  }
  document.querySelectorAll('.view').forEach((el) => el.classList.remove('active'));
  const target = document.getElementById('view-' + viewId);
  if (target) target.classList.add('active');
}

// Leaves the active view, shows this one and sets it up with `args`. A back button passes
// `{ resume: true }`: the view reappears as it was left, without being set up again.
export function enterView(viewId, args) {
  showView(viewId);
  if (args && args.resume === true) return;
  const enter = _views.get(viewId)?.enter;
  if (enter) enter(args);
}
