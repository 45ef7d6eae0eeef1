// Small page helpers for the view tests: find controls by their visible text, the way a user does.
import { waitFor } from './client.js';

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
