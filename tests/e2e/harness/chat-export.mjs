// Tamber's /export in the real program: typed into the chat, then the file it saves in the
// Downloads folder, once it is whole.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

// Answers { name, text } of the one `tamber-<project>-<ms>.txt` in `app`'s Downloads folder.
export async function exportChat(app, project) {
  await app.execute(() => {
    const input = document.getElementById('chat-input');
    input.value = '/export';
    document.getElementById('chat-send-btn').click();
  });
  const downloads = app.dirs.downloads;
  const prefix = `tamber-${project}-`;
  return app.waitFor(() => {
    const names = existsSync(downloads) ? readdirSync(downloads).filter((n) => n.startsWith(prefix) && /^\d+\.txt$/.test(n.slice(prefix.length))) : [];
    if (names.length !== 1) return null;
    const text = readFileSync(path.join(downloads, names[0]), 'utf8');
    return text.endsWith('\n') ? { name: names[0], text } : null;
  }, { what: 'the exported file in Downloads', timeout: 15000 });
}
