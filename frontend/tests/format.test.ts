import { describe, expect, it } from 'vitest';
import { formatSize, speedText } from '../src/format';

describe('size text', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [0, '—'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [1073741824, '1.0 GB'],
    [2 * 1024 ** 4, '2048.0 GB'],
  ])('%s bytes → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('speed text', () => {
  it.each([
    [undefined, ''],
    [0, ''],
    [900, '900 B/s'],
    [1536, '1.5 KB/s'],
  ])('%s bytes per second → %j', (speed, text) => {
    expect(speedText(speed)).toBe(text);
  });
});
