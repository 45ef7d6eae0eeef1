const UNITS = ['B', 'KB', 'MB', 'GB'];

/** Byte count as the page shows it: "—" for nothing, else B with no decimals, larger units with one. */
export function formatSize(bytes: number | null | undefined): string {
  if (!bytes) return '—';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value : value.toFixed(1)} ${UNITS[unit]}`;
}

/** Bytes per second as text, empty when there is no speed to show. */
export function speedText(bytesPerSecond: number | null | undefined): string {
  return bytesPerSecond ? `${formatSize(bytesPerSecond)}/s` : '';
}
