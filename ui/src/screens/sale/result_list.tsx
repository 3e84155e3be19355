// The result list: only the rows that show are in the page, so 100 000
// products scroll as smoothly as ten. The results topic carries the rows of
// the part of the list the core has ranked: scrolling past it asks for more.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { send } from '../../intent';
import { Badge } from '../../components';
import { missingRows, scrollToShow, visibleRows } from './list_window';
import type { CatalogRow, ResultsTopic } from './types';

const stockTone = ['success', 'warning', 'error'] as const;

function rowHeightOf(el: HTMLElement | null): number {
  if (!el) return 60;
  const v = parseFloat(getComputedStyle(el).getPropertyValue('--sale-row'));
  return Number.isFinite(v) && v > 0 ? v : 60;
}

export function ResultList({
  results,
  favoriteIds,
  selectedPosition,
}: {
  results: ResultsTopic | undefined;
  favoriteIds: string[];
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

  const count = results?.count ?? 0;
  const offset = results?.offset ?? 0;
  const ranked = results?.rows ?? [];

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
  for (let i = Math.max(first, offset); i < last && i - offset < ranked.length; i++) {
    const row: CatalogRow = ranked[i - offset];
    drawn.push(
      <ResultRow key={row[0]} row={row} top={i * view.row} selected={i === selectedPosition} favorite={favorites.has(row[0])} />,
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

type RowProps = { row: CatalogRow; top: number; selected: boolean; favorite: boolean };

// Every results state brings its rows anew: a row is the same when what it
// shows is.
const sameRow = (a: RowProps, b: RowProps) =>
  a.top === b.top && a.selected === b.selected && a.favorite === b.favorite && a.row.every((v, i) => v === b.row[i]);

// A row whose text, place and marks are unchanged is not drawn again: a
// narrower search keeps most rows where they were.
const ResultRow = memo(function ResultRow({ row, top, selected, favorite }: RowProps) {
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
}, sameRow);
