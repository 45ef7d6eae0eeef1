// Which part of a long card grid is in the document: the rows that meet the visible area widened by
// a margin above and below. Rows above and below the slice are stood in for by padding of the same
// height, so the grid's scroll height stays that of the whole list.
//
// Positions are in pixels from the grid's own top edge. Rows have the height measured for them, or
// an estimate until they have been in the document; rows are `gap` apart.

export interface GridRows {
  count: number; // items listed
  cols: number; // items per row (at least 1)
  gap: number;
  heightOf: (row: number) => number;
}

export interface GridSlice {
  start: number; // first item in the document
  end: number; // one past the last
  padTop: number; // height of the rows before the slice, with their gaps
  padBottom: number; // height after the slice's last row, with the gap before the next
}

export const rowCount = (count: number, cols: number) => (count > 0 ? Math.ceil(count / Math.max(1, cols)) : 0);

export function totalHeight(g: GridRows): number {
  const rows = rowCount(g.count, g.cols);
  let sum = 0;
  for (let r = 0; r < rows; r++) sum += g.heightOf(r);
  return rows ? sum + g.gap * (rows - 1) : 0;
}

// Top edge of a row.
export function rowTop(g: GridRows, row: number): number {
  let y = 0;
  for (let r = 0; r < row; r++) y += g.heightOf(r) + g.gap;
  return y;
}

// `top` is the visible area's upper edge relative to the grid's top (negative while the grid starts
// lower down), `viewport` its height. A `top` past the end (a list that just got shorter, before the
// browser has pulled the scroll position back) counts as the end, so the last rows are kept.
export function gridSlice(g: GridRows, top: number, viewport: number, margin: number): GridSlice {
  const cols = Math.max(1, g.cols);
  const rows = rowCount(g.count, cols);
  if (!rows) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const total = totalHeight(g);
  const view = Math.max(0, viewport);
  const from = Math.min(top, Math.max(0, total - view)) - margin;
  const to = Math.min(top, Math.max(0, total - view)) + view + margin;

  let first = -1;
  let last = -1; // inclusive
  let padTop = 0;
  let lastBottom = 0;
  let y = 0;
  for (let r = 0; r < rows; r++) {
    const bottom = y + g.heightOf(r);
    if (first < 0) {
      if (bottom >= from) first = r;
      else padTop = bottom + g.gap;
    }
    if (first >= 0) {
      if (y > to && last >= first) break;
      last = r;
      lastBottom = bottom;
    }
    y = bottom + g.gap;
  }
  if (first < 0) {
    // Nothing meets the range (a zero-height view below the end): keep the last row.
    first = last = rows - 1;
    padTop = rowTop(g, first);
    lastBottom = total;
  }
  return {
    start: first * cols,
    end: Math.min(g.count, (last + 1) * cols),
    padTop,
    padBottom: total - lastBottom,
  };
}

// Row heights: what has been measured for a row, else the mean of what has been measured so far,
// else a first guess. The guess should err low, so that a first render makes a row too many rather
// than leave the bottom of the view empty for a frame.
export class RowHeights {
  private heights = new Map<number, number>();
  private sum = 0;

  constructor(public guess: number) {}

  get(row: number): number {
    return this.heights.get(row) ?? this.estimate();
  }

  estimate(): number {
    return this.heights.size ? this.sum / this.heights.size : this.guess;
  }

  // Whether anything changed.
  set(row: number, height: number): boolean {
    const old = this.heights.get(row);
    if (old === height) return false;
    this.sum += height - (old ?? 0);
    this.heights.set(row, height);
    return true;
  }

  // Forgets every row but keeps their mean as the estimate (the list was filtered anew: rows now
  // hold other cards, but of the same kind).
  clear() {
    if (this.heights.size) this.guess = this.estimate();
    this.heights.clear();
    this.sum = 0;
  }

  get size() {
    return this.heights.size;
  }
}
