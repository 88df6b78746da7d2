// window.__HOST__.fs: the file-system plugin's commands, one function per command. Paths are
// checked against the plugin's scope by the host, never here.
(function () {
  'use strict';
  const host = window.__HOST__;
  if (!host) return;
  const invoke = host.core.invoke;
  const call = (name, args) => invoke('plugin:fs|' + name, args);

  async function* readTextFileLines(path) {
    const rid = await call('read_text_file_lines', { path });
    for (;;) {
      const next = await call('read_text_file_lines_next', { rid });
      if (next === null || next.done) return;
      yield next.line;
    }
  }

  host.fs = Object.freeze({
    exists: (path) => call('exists', { path }),
    mkdir: (path, options = {}) => call('mkdir', { path, recursive: options.recursive === true }),
    readDir: (path) => call('read_dir', { path }),
    // Bytes travel as an array of numbers; the page gets a Uint8Array.
    readFile: async (path) => Uint8Array.from(await call('read_file', { path })),
    readTextFile: (path) => call('read_text_file', { path }),
    readTextFileLines,
    // Text is written as UTF-8; a Uint8Array or an array of byte values is written as it is.
    writeFile: (path, data, options = {}) =>
      call('write', {
        path,
        ...(typeof data === 'string' ? { text: data } : { bytes: Array.from(data) }),
        append: options.append === true,
      }),
    writeTextFile: (path, text, options = {}) =>
      call('write', { path, text: String(text), append: options.append === true }),
    remove: (path, options = {}) => call('remove', { path, recursive: options.recursive === true }),
  });
})();
