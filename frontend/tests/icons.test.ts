import { describe, expect, it } from 'vitest';
import { Box, EighthNotes, X } from 'lucide';
import { ICON_NAMES, iconShapes, isFilledIcon, tileColor } from '../src/icons';

const NAMES =
  'box grid image file code net text download settings shield search play close folder trash refresh pause check plus pen bell sun moon lock tag exit edit star link device cloud layers package camera clock terminal cpu database chart bug wifi key video music zap map calendar mail'.split(
    ' ',
  );

describe('icon set', () => {
  it('has the 48 names, each drawn differently', () => {
    expect(NAMES).toHaveLength(48);
    expect([...ICON_NAMES].sort()).toEqual([...NAMES].sort());
    const shapes = NAMES.map((n) => JSON.stringify(iconShapes(n)));
    expect(new Set(shapes).size).toBe(48);
    for (const n of NAMES) {
      const list = iconShapes(n);
      expect(list.length).toBeGreaterThan(0);
      for (const [tag, attrs] of list) {
        expect(['path', 'rect', 'circle', 'line', 'polyline', 'polygon', 'ellipse']).toContain(tag);
        expect(Object.keys(attrs).length).toBeGreaterThan(0);
      }
    }
  });
  it.each([['unknown'], [''], [undefined]])('%j draws box', (name) => {
    expect(iconShapes(name)).toEqual(iconShapes('box'));
  });
  it('draws the shapes the icon package ships, as they are', () => {
    expect(iconShapes('close')).toBe(X);
    expect(iconShapes('music')).toBe(EighthNotes);
    expect(iconShapes('box')).toBe(Box);
  });
  it('only play is filled', () => {
    expect(NAMES.filter(isFilledIcon)).toEqual(['play']);
  });
});

describe('tile colours', () => {
  it.each([
    ['blue', '#3B74D6'],
    ['teal', '#17876B'],
    ['purple', '#6A5FCC'],
    ['amber', '#B07C16'],
    ['gray', '#5A6068'],
    ['pink', '#B84E74'],
    ['coral', '#C2572F'],
    ['green', '#4F8A22'],
    ['', null],
    ['none', null],
    ['magenta', '#3B74D6'],
    // Names every object inherits are unknown names too.
    ['constructor', '#3B74D6'],
    ['toString', '#3B74D6'],
    ['valueOf', '#3B74D6'],
    ['__proto__', '#3B74D6'],
    ['hasOwnProperty', '#3B74D6'],
  ])('%j → %s', (name, color) => {
    expect(tileColor(name)).toBe(color);
  });
});
