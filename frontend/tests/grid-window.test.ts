import { describe, expect, it } from 'vitest';
import { gridSlice, rowCount, rowTop, RowHeights, totalHeight, type GridRows } from '../src/logic/gridWindow';

// 100 cards, 4 a row, rows 200 px tall and 16 px apart: row r spans 216·r … 216·r + 200.
const uniform: GridRows = { count: 100, cols: 4, gap: 16, heightOf: () => 200 };
// Rows of 100 and 300 px in turn.
const mixed: GridRows = { count: 40, cols: 2, gap: 10, heightOf: (r) => (r % 2 ? 300 : 100) };

describe('grid slice', () => {
  it.each([
    // name, rows, top, viewport, margin, start, end, padTop
    ['top of the list', uniform, 0, 800, 400, 0, 24, 0],
    ['scrolled: a margin of rows above and below', uniform, 2160, 800, 400, 32, 64, 1728],
    ['a row only just inside the margin is kept', uniform, 2160, 800, 448, 28, 64, 1512],
    ['grid starting below the visible top', uniform, -300, 800, 0, 0, 12, 0],
    ['past the end of a shortened list: the last rows', uniform, 10000, 800, 0, 84, 100, 4536],
    ['short last row', { ...uniform, count: 10 }, 0, 800, 0, 0, 10, 0],
    ['rows of their own heights', mixed, 450, 200, 0, 4, 8, 420],
    ['no view and no margin still keeps a row', uniform, 2160, 0, 0, 40, 44, 2160],
    ['no columns counts as one', { ...uniform, cols: 0, count: 3 }, 0, 300, 0, 0, 2, 0],
  ])('%s', (_name, rows, top, viewport, margin, start, end, padTop) => {
    const s = gridSlice(rows, top, viewport, margin);
    expect([s.start, s.end, s.padTop]).toEqual([start, end, padTop]);
  });

  it('is empty for an empty list', () => {
    expect(gridSlice({ ...uniform, count: 0 }, 0, 800, 400)).toEqual({ start: 0, end: 0, padTop: 0, padBottom: 0 });
  });

  // The padding stands in for exactly the rows left out, so the scroll height never changes with
  // the scroll position.
  it.each([
    ['uniform', uniform],
    ['mixed', mixed],
  ])('keeps the whole height at every position (%s)', (_name, rows) => {
    const total = totalHeight(rows);
    for (let top = -500; top < total + 500; top += 137) {
      const s = gridSlice(rows, top, 600, 250);
      const first = Math.floor(s.start / Math.max(1, rows.cols));
      const last = rowCount(s.end, rows.cols) - 1;
      const inside = rowTop(rows, last) + rows.heightOf(last) - rowTop(rows, first);
      expect(s.padTop).toBe(rowTop(rows, first));
      expect(s.padTop + inside + s.padBottom).toBe(total);
      expect(s.start % rows.cols).toBe(0);
    }
  });
});

describe('row heights', () => {
  it('estimate rows not yet seen by the mean of those measured, else the guess', () => {
    const h = new RowHeights(180);
    expect(h.get(3)).toBe(180);
    expect(h.set(0, 200)).toBe(true);
    expect(h.set(1, 220)).toBe(true);
    expect(h.set(1, 220)).toBe(false);
    expect([h.get(0), h.get(1), h.get(7)]).toEqual([200, 220, 210]);
    h.set(1, 200);
    expect(h.get(7)).toBe(200);
  });

  it('keep the mean as the estimate once cleared', () => {
    const h = new RowHeights(56);
    h.set(0, 100);
    h.set(4, 120);
    h.clear();
    expect([h.size, h.get(0), h.get(9)]).toEqual([0, 110, 110]);
  });
});
