// The topics of the sale screen, as the core publishes them.

// `key`: the function key that pays with the method, empty when none.
export type MethodButton = { code: string; name: string; key: string; chosen: boolean };

export type CartLineView = {
  productId: string;
  name: string;
  weighed: boolean;
  selected: boolean;
  detail: string;
  quantity: string;
  total: string;
};

export type FailedEntry = { kind: 'sale' | 'action'; id: string; title: string; error: string; discardLabel: string };

export type SaleState = {
  branchId: string;
  header: {
    title: string;
    offline: boolean;
    savedCatalog: boolean;
    pending: string;
    noRegister: boolean;
    registerName: string;
    user: string;
  };
  failed: { banner: string; panelOpen: boolean; entries: FailedEntry[] };
  message: string;
  search: string;
  searchRev: number;
  focusRev: number;
  categories: { id: string; name: string; chosen: boolean }[];
  favorites: { id: string; name: string }[];
  favoriteIds: string[];
  list: {
    state: 'loading' | 'empty' | 'noMatch' | 'results';
    canOpenPanel: boolean;
    countText: string;
    selectedPosition: number | null;
  };
  selectedId: string | null;
  cart: { count: number; lines: CartLineView[] };
  total: string;
  totalHint: string;
  ownConsumption: boolean;
  payment: null | {
    methods: MethodButton[];
    breakdownLabel: string;
    printOnConfirm: boolean;
    showReceived: boolean;
    receivedField: boolean;
    receivedText: string;
    change: string;
  };
  confirm: { label: string; disabled: boolean; keysConfirm: boolean; ownConsumptionDisabled: boolean };
  shortcutHint: string;
  keysHint: string;
  reprint: boolean;
  // "Abrir cajón": only where the receipt printer can be driven.
  drawer: boolean;
  weight: null | { title: string; info: string; approx: string; amount: string };
  removal: null | { productId: string; name: string };
  mixed: null | {
    fields: Record<string, string>;
    totalToCoverText: string;
    summary: string;
    error: string;
  };
  dialogOpen: boolean;
  printArea: null | { text: string; width: number };
  saving: boolean;
};

// One display row of the result list: [id, name, stock label, barcode, price, stock level].
// The level is 0 for plenty, 1 for low (5 or less), 2 for none.
export type CatalogRow = [string, string, string, string, string, number];

// The results: how many there are, and the display rows of those at positions
// offset, offset + 1, … that the core has ranked so far. "ranking" changes
// with the search, the category or the catalog, not when more of the same
// list is ranked.
export type ResultsTopic = { ranking: number; count: number; offset: number; rows: CatalogRow[] };
