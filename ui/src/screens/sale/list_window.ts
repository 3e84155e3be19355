// Which rows of a long list of equal-height rows are drawn, and how far to
// scroll so that one row shows. Only what is visible (plus a few rows either
// side, so a fast wheel does not show blanks) is ever in the page.

export type RowWindow = { first: number; last: number }; // last is exclusive

export function visibleRows(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = 4): RowWindow {
  if (count <= 0 || rowHeight <= 0) return { first: 0, last: 0 };
  const top = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const bottom = Math.ceil((scrollTop + Math.max(0, viewHeight)) / rowHeight) + overscan;
  return { first: Math.min(top, count), last: Math.min(Math.max(bottom, top), count) };
}

// The scroll position that shows row `index` moving as little as needed:
// unchanged when it already shows whole.
export function scrollToShow(index: number, scrollTop: number, viewHeight: number, rowHeight: number): number {
  const rowTop = index * rowHeight;
  const rowBottom = rowTop + rowHeight;
  if (rowTop < scrollTop) return rowTop;
  if (rowBottom > scrollTop + viewHeight) return Math.max(0, rowBottom - viewHeight);
  return scrollTop;
}

// Whether drawn rows [first, last) reach past the ranked rows the core sent
// (`loaded` of them from position `offset`), so the list must ask for them.
export function missingRows(window: RowWindow, offset: number, loaded: number, count: number): boolean {
  const last = Math.min(window.last, count);
  if (window.first >= last) return false;
  return window.first < offset || last > offset + loaded;
}
