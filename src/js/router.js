// The view router: one view container shown at a time. A view that must tidy up when it is left,
// or that another view opens without importing it, registers itself here, so the router imports
// no view and views never import each other in a circle.

const _views = new Map(); // view id -> { enter, leave }

// `enter`: the view's entry function, run by enterView; `leave`: run when the view stops being
// the active one.
export function registerView(viewId, { enter, leave } = {}) {
  _views.set(viewId, { enter, leave });
}

export function showView(viewId) {
  for (const [id, { leave }] of _views) {
    const el = document.getElementById('view-' + id);
    if (leave && id !== viewId && el && el.classList.contains('active')) leave();
  }
  document.querySelectorAll('.view').forEach((el) => el.classList.remove('active'));
  const target = document.getElementById('view-' + viewId);
  if (target) target.classList.add('active');
}

// Sets the view up with its registered entry function, then shows it.
export function enterView(viewId) {
  const enter = _views.get(viewId)?.enter;
  if (enter) enter();
  showView(viewId);
}
