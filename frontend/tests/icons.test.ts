import { describe, expect, it } from 'vitest';
import { ICON_NAMES, iconShapes, isFilledIcon, tileColor } from '../src/icons';

const NAMES =
  'box grid image file code net text download settings shield search play close folder trash refresh pause check plus pen bell sun moon lock tag exit edit star link device cloud layers package camera clock terminal cpu database chart bug wifi key video music zap map calendar mail'.split(
    ' ',
  );

describe('icon set', () => {
  it('has the 48 names, each drawn differently', () => {
    expect(NAMES).toHaveLength(48);
    expect([...ICON_NAMES].sort()).toEqual([...NAMES].sort());
    const shapes = NAMES.map(iconShapes);
    expect(new Set(shapes).size).toBe(48);
    for (const s of shapes) expect(s).toMatch(/^<(path|rect|circle|line|polyline|polygon|ellipse)/);
  });
  it.each([['unknown'], [''], [undefined]])('%j draws box', (name) => {
    expect(iconShapes(name)).toBe(iconShapes('box'));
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
  ])('%j → %s', (name, color) => {
    expect(tileColor(name)).toBe(color);
  });
});
