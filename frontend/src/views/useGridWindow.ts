// Keeps only the cards near the visible area of a long grid in the document (see logic/gridWindow).
//
// The grid stays one CSS grid, so its columns, gaps and breakpoints come from the stylesheet alone:
// the number of columns is read from the grid's resolved track list and the row heights from the
// cards themselves (a row is as tall as its tallest card). Both are read only when a ResizeObserver
// reports a change, when the browser has just laid the page out; scrolling reads the scroll position
// and nothing else, so no scroll frame forces a layout of its own.
//
// A card that has the keyboard focus stays in the document while it is scrolled away (placed out of
// the flow where it would be), so focus is not lost; it is kept in its place in the document order,
// so that coming back into the slice does not move (and blur) it.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch, type CSSProperties, type Ref } from 'vue';
import { gridSlice, rowCount, rowTop, RowHeights, totalHeight, type GridRows } from '../logic/gridWindow';

export interface GridItem<T> {
  item: T;
  index: number;
  style?: CSSProperties; // set for a focused card outside the slice
}

export interface GridWindowOptions {
  // Pixels kept in the document above and below the visible area: at least a row, so that Tab
  // always finds the next card in the document.
  margin: number;
  // First guess of a row's height before any card was measured.
  guess: () => number;
  // The card elements' attribute holding the item's key.
  keyAttr: string;
}

export function useGridWindow<T>(items: Ref<readonly T[]>, keyOf: (item: T) => string, opts: GridWindowOptions) {
  const grid = ref<HTMLElement | null>(null);
  const start = ref(0);
  const end = ref(0);
  const padTop = ref(0);
  const padBottom = ref(0);
  const stray = shallowRef<{ index: number; style: CSSProperties } | null>(null);

  // Layout as last reported by the browser.
  let box: HTMLElement | null = null;
  let cols = 1;
  let gap = 0;
  let colWidth = 0;
  let viewport = 0;
  let gridTop = 0; // the grid's top edge in the scroll box's content
  let scrollTop = 0;
  const heights = new RowHeights(opts.guess());
  // Cards in the document: key → element and the last height reported for it.
  const cards = new Map<string, { el: HTMLElement; height: number; width: number }>();

  let indexCache: { list: readonly T[]; map: Map<string, number> } | null = null;
  function indexOf(key: string): number {
    const list = items.value;
    if (indexCache?.list !== list) indexCache = { list, map: new Map(list.map((it, i) => [keyOf(it), i])) };
    return indexCache.map.get(key) ?? -1;
  }

  const rows = (): GridRows => ({
    count: items.value.length,
    cols,
    gap,
    heightOf: (r) => heights.get(r),
  });

  // Cards of a row that are all in the document already cost nothing to keep.
  function rowsKept(from: number, to: number): boolean {
    const list = items.value;
    for (let i = from; i < to; i++) if (!cards.has(keyOf(list[i]))) return false;
    return true;
  }

  // `inViewOnly`: the margin's rows are kept only where their cards are already made.
  function update(inViewOnly = false) {
    const g = rows();
    let s = gridSlice(g, scrollTop - gridTop, viewport, opts.margin);
    if (inViewOnly) {
      const near = gridSlice(g, scrollTop - gridTop, viewport, 0);
      let first = near.start;
      let last = near.end;
      while (first > s.start && rowsKept(first - cols, first)) first -= cols;
      while (last < s.end && rowsKept(last, Math.min(last + cols, s.end))) last = Math.min(last + cols, s.end);
      if (first !== s.start || last !== s.end) {
        const lastRow = rowCount(last, cols) - 1;
        s = { start: first, end: last, padTop: rowTop(g, first / cols), padBottom: totalHeight(g) - rowTop(g, lastRow) - heights.get(lastRow) };
      }
    }
    start.value = s.start;
    end.value = s.end;
    padTop.value = s.padTop;
    padBottom.value = s.padBottom;
    // Read at each change rather than followed through focus events, which the browser holds back
    // while its window is not the active one.
    const active = document.activeElement;
    const key = active && grid.value?.contains(active) ? active.closest(`[${opts.keyAttr}]`)?.getAttribute(opts.keyAttr) : null;
    const fi = key == null ? -1 : indexOf(key);
    if (fi >= 0 && (fi < s.start || fi >= s.end)) {
      const row = Math.floor(fi / cols);
      const col = fi % cols;
      const style: CSSProperties = {
        position: 'absolute',
        top: `${rowTop(g, row)}px`,
        left: `${col * (colWidth + gap)}px`,
        width: `${colWidth}px`,
        height: `${heights.get(row)}px`,
      };
      const old = stray.value;
      if (!old || old.index !== fi || JSON.stringify(old.style) !== JSON.stringify(style)) stray.value = { index: fi, style };
    } else if (stray.value) {
      stray.value = null;
    }
  }

  // A row's height is that of any card in it that is in the flow (they are stretched alike).
  function recordHeight(key: string, height: number): boolean {
    const i = indexOf(key);
    if (i < 0 || i < start.value || i >= end.value) return false;
    return heights.set(Math.floor(i / cols), height);
  }

  // Read when the browser reports a size change, after its layout, so nothing is forced.
  function readLayout() {
    const el = grid.value;
    if (!el || !box) return;
    const css = getComputedStyle(el);
    const tracks = css.gridTemplateColumns.split(' ').filter((s) => s.endsWith('px'));
    const newCols = Math.max(1, tracks.length);
    colWidth = tracks.length ? parseFloat(tracks[0]) : el.clientWidth;
    gap = parseFloat(css.rowGap) || 0;
    viewport = box.clientHeight;
    scrollTop = box.scrollTop;
    gridTop = el.getBoundingClientRect().top - box.getBoundingClientRect().top + scrollTop;
    if (newCols !== cols) {
      cols = newCols;
      heights.clear();
      for (const [key, c] of cards) recordHeight(key, c.height);
    }
  }

  let frame = 0;
  const later = () => {
    // Applied in the next frame: changing the document inside a ResizeObserver callback would add
    // cards the observer can only report a frame late, which it treats as an error.
    if (!frame) frame = requestAnimationFrame(() => ((frame = 0), update()));
  };

  let sizes: ResizeObserver | null = null;
  let cardSizes: ResizeObserver | null = null;
  let children: MutationObserver | null = null;

  function onCardSizes(entries: ResizeObserverEntry[]) {
    let changed = false;
    let widthChanged = false;
    for (const e of entries) {
      const el = e.target as HTMLElement;
      const key = el.getAttribute(opts.keyAttr);
      const c = key !== null ? cards.get(key) : undefined;
      if (!c || c.el !== el) continue;
      const box = e.borderBoxSize?.[0];
      const height = box ? box.blockSize : el.offsetHeight;
      const width = box ? box.inlineSize : el.offsetWidth;
      if (c.width && Math.abs(width - c.width) > 0.5) widthChanged = true;
      c.height = height;
      c.width = width;
      if (recordHeight(key!, height)) changed = true;
    }
    if (widthChanged) readLayout(); // the columns may have changed with the density or the window
    if (changed || widthChanged) later();
  }

  function onChildren(records: MutationRecord[]) {
    for (const r of records) {
      r.removedNodes.forEach((n) => {
        if (!(n instanceof HTMLElement)) return;
        const key = n.getAttribute(opts.keyAttr);
        if (key !== null && cards.get(key)?.el === n) cards.delete(key);
        cardSizes?.unobserve(n);
      });
      r.addedNodes.forEach((n) => {
        if (!(n instanceof HTMLElement)) return;
        const key = n.getAttribute(opts.keyAttr);
        if (key === null) return;
        cards.set(key, { el: n, height: 0, width: 0 });
        cardSizes?.observe(n);
      });
    }
  }

  const onScroll = () => {
    if (!box) return;
    scrollTop = box.scrollTop;
    update();
  };

  // After a new list (a keystroke, a reload) only the rows in view are made at once; the margin
  // follows when the page is idle, so the updated list is painted without waiting for cards that
  // are out of sight.
  let idle = 0;
  const fillMargin = () => {
    idle = 0;
    update();
  };
  watch(items, () => {
    // Cards that stay in the document may now stand in other rows; their last sizes still hold
    // until the observer says otherwise.
    heights.clear();
    update(true);
    let known = false;
    for (const [key, c] of cards) if (c.height && recordHeight(key, c.height)) known = true;
    if (known) update(true);
    if (!idle) idle = requestIdleCallback(fillMargin);
  });

  onMounted(() => {
    const el = grid.value;
    box = (el?.closest('.view-scroll') as HTMLElement | null) ?? null;
    if (!el || !box) return;
    heights.guess = opts.guess();
    readLayout(); // once, so that the first cards made are already the right ones
    update();
    box.addEventListener('scroll', onScroll, { passive: true });
    sizes = new ResizeObserver(() => {
      readLayout();
      later();
    });
    sizes.observe(box);
    sizes.observe(el);
    if (el.parentElement) sizes.observe(el.parentElement); // what stands above the grid moving it
    cardSizes = new ResizeObserver(onCardSizes);
    children = new MutationObserver(onChildren);
    children.observe(el, { childList: true });
    for (const child of Array.from(el.children)) onChildren([{ addedNodes: [child], removedNodes: [] } as unknown as MutationRecord]);
  });
  onBeforeUnmount(() => {
    box?.removeEventListener('scroll', onScroll);
    sizes?.disconnect();
    cardSizes?.disconnect();
    children?.disconnect();
    if (frame) cancelAnimationFrame(frame);
    if (idle) cancelIdleCallback(idle);
    cards.clear();
  });

  const shown = computed<GridItem<T>[]>(() => {
    const list = items.value;
    const out: GridItem<T>[] = [];
    const s = stray.value;
    if (s && s.index < start.value && s.index < list.length) out.push({ item: list[s.index], index: s.index, style: s.style });
    for (let i = start.value; i < Math.min(end.value, list.length); i++) out.push({ item: list[i], index: i });
    if (s && s.index >= end.value && s.index < list.length) out.push({ item: list[s.index], index: s.index, style: s.style });
    return out;
  });

  const gridStyle = computed<CSSProperties>(() => ({
    paddingTop: `${padTop.value}px`,
    paddingBottom: `${padBottom.value}px`,
  }));

  return { grid, shown, gridStyle };
}
