// Small page helpers for the view tests: find controls by their visible text, the way a user does.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './client.js';

const xkeysHelper = join(dirname(fileURLToPath(import.meta.url)), 'xkeys.py');

// Clicks the first element matching selector whose trimmed text equals text (inside scope, if given).
export async function clickText(page, selector, text, scope = 'body') {
  const ok = await page.evaluate(
    (sel, txt, sc) => {
      const root = document.querySelector(sc);
      const el = [...(root?.querySelectorAll(sel) ?? [])].find((e) => e.textContent.trim() === txt);
      if (!el) return false;
      el.click();
      return true;
    },
    selector,
    text,
    scope,
  );
  if (!ok) throw new Error(`no ${selector} reading "${text}" in ${scope}`);
}

export const nav = (page, name) => clickText(page, '.nav-item .nav-name', name);

// Texts of every element matching selector, trimmed.
export const texts = (page, selector) =>
  page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

export async function waitForText(page, selector, text, what = `"${text}" in ${selector}`) {
  return waitFor(what, async () => (await texts(page, selector)).some((t) => t.includes(text)));
}

// The web view's own alert and confirm boxes: records each one's type and text and answers it from
// the keyboard (confirm boxes with `confirmWith`, "Return" for OK or "Escape" for Cancel).
export function answerDialogs(session, page, { confirmWith = 'Return' } = {}) {
  const seen = [];
  page.on('dialog', (d) => {
    seen.push(`${d.type()}: ${d.message()}`);
    const key = d.type() === 'confirm' ? confirmWith : 'Return';
    // Give the native box a moment to take the focus before the key goes to it.
    setTimeout(() => {
      const r = spawnSync('python3', [xkeysHelper, key], { env: session.env(), encoding: 'utf8' });
      if (r.status !== 0) seen.push(`key failed: ${r.stderr}`);
    }, 300);
  });
  return seen;
}
