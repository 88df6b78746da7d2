// The page's modules import one way: no module of src/js reaches itself through its imports,
// static or dynamic; only the entry imports views, so views meet only through the router; and
// only one module looks the host up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';

import { SRC_DIR, fixtureDir } from './harness/index.mjs';

const IMPORT_FORMS = [
  /\bimport\s+[^'"();]*?\bfrom\s*['"]([^'"]+)['"]/g, // import x from '...', import { a } from '...'
  /\bexport\s+[^'"();]*?\bfrom\s*['"]([^'"]+)['"]/g, // export { a } from '...', export * from '...'
  /\bimport\s*['"]([^'"]+)['"]/g, // import '...'
  /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g, // import('...')
];

function jsFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return jsFiles(full);
    return name.endsWith('.js') ? [full] : [];
  });
}

// Comments go first, so that an example in a comment is not taken for an import.
const code = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');

// Module file -> the module files under `root` that it imports (relative specifiers only; a
// generated module that is not on disk, such as the build settings, imports nothing).
function importGraph(root) {
  const graph = new Map();
  for (const file of jsFiles(root)) {
    const text = code(readFileSync(file, 'utf8'));
    const targets = new Set();
    for (const form of IMPORT_FORMS) {
      for (const [, spec] of text.matchAll(form)) {
        if (!spec.startsWith('.')) continue;
        const target = path.resolve(path.dirname(file), spec);
        if (existsSync(target)) targets.add(target);
      }
    }
    graph.set(file, [...targets].sort());
  }
  return graph;
}

// The first cycle found, as the list of files from a module back to itself, or null.
function findCycle(graph) {
  const state = new Map(); // file -> 'open' while on the path, 'done' after
  const trail = [];
  const visit = (file) => {
    if (state.get(file) === 'done') return null;
    if (state.get(file) === 'open') return [...trail.slice(trail.indexOf(file)), file];
    state.set(file, 'open');
    trail.push(file);
    for (const next of graph.get(file) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    trail.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of [...graph.keys()].sort()) {
    const cycle = visit(file);
    if (cycle) return cycle;
  }
  return null;
}

test('the walker finds a cycle through every form of import, and none where there is none', () => {
  const forms = [
    "import { b } from './b.js';",
    "export { b } from './b.js';",
    "import './b.js';",
    "const later = () => import('./b.js');",
    "import {\n  b,\n  c,\n} from './sub/../b.js';",
  ];
  for (const form of forms) {
    const fixture = fixtureDir({
      'a.js': form + '\n',
      'b.js': "import { c } from './lib/c.js';\n",
      'lib/c.js': "// import { a } from '../a.js'; a comment is no import\nimport { a } from '../a.js';\n",
    });
    try {
      const cycle = findCycle(importGraph(fixture.dir));
      assert.deepEqual(cycle?.map((f) => path.relative(fixture.dir, f)), ['a.js', 'b.js', 'lib/c.js', 'a.js'], form);
    } finally {
      fixture.remove();
    }
  }
  const fixture = fixtureDir({
    'a.js': "import { b } from './b.js';\nimport { c } from './lib/c.js';\n",
    'b.js': "import { c } from './lib/c.js';\nimport { x } from './generated.js';\n",
    'lib/c.js': "// import { a } from '../a.js';\n/* import { b } from '../b.js'; */\nexport const c = 1;\n",
  });
  try {
    assert.equal(findCycle(importGraph(fixture.dir)), null);
  } finally {
    fixture.remove();
  }
});

test('no module of src/js reaches itself through its imports', () => {
  const graph = importGraph(path.join(SRC_DIR, 'js'));
  assert.ok(graph.size > 5, 'the walker sees the modules');
  const cycle = findCycle(graph);
  assert.equal(cycle && cycle.map((f) => path.relative(SRC_DIR, f)).join(' -> '), null);
});

// The imports that break the layering: a view importing a view, or any module but the entry
// importing one; as "importer -> imported" lines relative to `root`.
function viewImports(root, graph) {
  const views = path.join(root, 'views') + path.sep;
  const entry = path.join(root, 'app.js');
  const out = [];
  for (const [file, targets] of graph) {
    if (file === entry) continue;
    for (const target of targets) {
      if (target.startsWith(views)) out.push(path.relative(root, file) + ' -> ' + path.relative(root, target));
    }
  }
  return out.sort();
}

test('the layering check finds a view importing a view, and a component importing one', () => {
  const fixture = fixtureDir({
    'app.js': "import './views/a.js';\nimport './views/b.js';\n",
    'router.js': 'export const r = 1;\n',
    'views/a.js': "import { r } from '../router.js';\nimport { s } from '../components/s.js';\n",
    'views/b.js': "import { a } from './a.js';\n",
    'components/s.js': "const later = () => import('../views/b.js');\n",
  });
  try {
    assert.deepEqual(viewImports(fixture.dir, importGraph(fixture.dir)), ['components/s.js -> views/b.js', 'views/b.js -> views/a.js']);
  } finally {
    fixture.remove();
  }
});

test('only the entry imports views: a view reaches another only through the router', () => {
  const root = path.join(SRC_DIR, 'js');
  assert.deepEqual(viewImports(root, importGraph(root)), []);
  // The router's display step alone would skip the view's entry; views use enterView.
  const showing = jsFiles(path.join(root, 'views')).filter((f) => /\bshowView\b/.test(code(readFileSync(f, 'utf8'))));
  assert.deepEqual(showing.map((f) => path.relative(root, f)), []);
});

test('only host.js looks up the host\'s objects in the page', () => {
  const root = path.join(SRC_DIR, 'js');
  const lookups = jsFiles(root)
    .filter((f) => /__HOST__|__HOST_INTERNALS__/.test(code(readFileSync(f, 'utf8'))))
    .map((f) => path.relative(root, f));
  assert.deepEqual(lookups, ['host.js']);
});
