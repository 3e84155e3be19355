// The result list: only the rows that show are in the page, so 100 000
// products scroll as smoothly as ten. Rows come from the catalog topic; the
// results topic only says which, in which order, for the part of the list the
// core has ranked: scrolling past it asks for more.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { send } from '../../intent';
import { Badge } from '../../components';
import { catalogRowLookup, missingRows, scrollToShow, visibleRows } from './list_window';
import type { CatalogPatchTopic, CatalogRow, CatalogTopic, ResultsTopic } from './types';

const stockTone = ['success', 'warning', 'error'] as const;

function rowHeightOf(el: HTMLElement | null): number {
  if (!el) return 60;
  const v = parseFloat(getComputedStyle(el).getPropertyValue('--sale-row'));
  return Number.isFinite(v) && v > 0 ? v : 60;
}

export function ResultList({
  catalog,
  patch,
  results,
  favoriteIds,
  selectedRow,
  selectedPosition,
}: {
  catalog: CatalogTopic | undefined;
  patch: CatalogPatchTopic | undefined;
  results: ResultsTopic | undefined;
  favoriteIds: string[];
  selectedRow: number | null;
  selectedPosition: number | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0, row: 60 });
  const frame = useRef(0);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight, row: rowHeightOf(el) });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (el) setView((v) => ({ ...v, top: el.scrollTop, height: el.clientHeight }));
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const rowOf = useMemo(() => catalogRowLookup(catalog, patch, results?.version), [catalog, patch, results?.version]);
  const count = results?.count ?? 0;
  const offset = results?.offset ?? 0;
  const ranked = results?.rows ?? [];
  const rowAt = (i: number): number => (i >= offset && i - offset < ranked.length ? ranked[i - offset] : -1);

  // The selection moves the list as little as needed, and a new search starts
  // at the top; more rows of the same list do not move it. The rows drawn are
  // those of where the list is going, so a move costs one drawing, not two.
  const placed = useRef<{ selectedPosition: number | null; ranking?: number }>({ selectedPosition: null, ranking: results?.ranking });
  const newRanking = placed.current.ranking !== results?.ranking;
  const moves = newRanking || placed.current.selectedPosition !== selectedPosition;
  let top = view.top;
  if (moves && selectedPosition != null) top = scrollToShow(selectedPosition, view.top, view.height, view.row);
  else if (newRanking) top = 0;
  useLayoutEffect(() => {
    placed.current = { selectedPosition, ranking: results?.ranking };
    const el = box.current;
    if (!el || !moves) return;
    const next = selectedPosition != null ? scrollToShow(selectedPosition, el.scrollTop, el.clientHeight, view.row) : newRanking ? 0 : el.scrollTop;
    if (el.scrollTop !== next) el.scrollTop = next;
    if (el.scrollTop !== view.top) setView((v) => ({ ...v, top: el.scrollTop }));
  });

  const favorites = new Set(favoriteIds);
  const { first, last } = visibleRows(top, view.height, view.row, count);
  useEffect(() => {
    if (results && missingRows({ first, last }, offset, ranked.length, count)) send('sale.showRows', { first, last });
  }, [first, last, results]);
  const drawn = [];
  for (let i = first; i < last; i++) {
    const r = rowAt(i);
    const row: CatalogRow | undefined = rowOf(r);
    if (!row) continue;
    drawn.push(
      <ResultRow key={row[0]} row={row} top={i * view.row} selected={r === selectedRow} favorite={favorites.has(row[0])} />,
    );
  }
  return (
    <div class="sale-results-box">
      <div class="sale-results" ref={box} onScroll={onScroll} data-count={count}>
        <div class="sale-results-space" style={{ height: `${count * view.row}px` }}>
          {drawn}
        </div>
      </div>
    </div>
  );
}

// A row whose catalog row, place and marks are unchanged is not drawn again:
// a narrower search keeps most rows where they were.
const ResultRow = memo(function ResultRow({
  row,
  top,
  selected,
  favorite,
}: {
  row: CatalogRow;
  top: number;
  selected: boolean;
  favorite: boolean;
}) {
  const [id, name, stock, barcode, price, level] = row;
  const cls = ['sale-row'];
  if (selected) cls.push('sale-row-selected');
  if (level === 2) cls.push('sale-row-out');
  else if (level === 1) cls.push('sale-row-low');
  return (
    <div class={cls.join(' ')} style={{ transform: `translateY(${top}px)` }} data-product={id} aria-selected={selected ? 'true' : 'false'}>
      <button type="button" class="sale-row-main" onClick={() => send('sale.addProduct', { productId: id })}>
        <span class="sale-row-text">
          <span class="sale-row-name">{name}</span>
          <span class="sale-row-meta">
            <Badge tone={stockTone[level] ?? 'info'}>{stock}</Badge>
            {barcode ? <span class="sale-row-code">{` · ${barcode}`}</span> : null}
          </span>
        </span>
        <span class="sale-row-price">{price}</span>
      </button>
      <button
        type="button"
        class={favorite ? 'sale-star sale-star-on' : 'sale-star'}
        title={favorite ? 'Quitar de favoritos' : 'Añadir a favoritos'}
        aria-label={favorite ? 'Quitar de favoritos' : 'Añadir a favoritos'}
        aria-pressed={favorite}
        onClick={() => send('sale.toggleFavorite', { productId: id })}
      >
        {favorite ? '★' : '☆'}
      </button>
    </div>
  );
});
