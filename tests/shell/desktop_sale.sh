#!/usr/bin/env bash
# A sale in the real window under Xvfb, printed on a CUPS queue.
#   desktop_sale.sh <tallix-pos> <desktop_offline_probe> <output folder>
# "cajero" worked on this till before (session, register and catalog copy
# kept); the server cannot be reached, so the sale screen opens from the copy.
# A barcode arrives as a scanner types it (keys a few ms apart, then Enter)
# and F3 confirms it in cash with the receipt toggle as it starts (on): the
# sale is queued with the provisional number, and the private default CUPS
# queue receives exactly the bytes of the receipt the till kept for it.
set -euo pipefail
BIN=$1
PROBE=$2
OUT=$3
# shellcheck disable=SC1091
source "$(dirname "$0")/desktop_common.sh"
desktop_begin sale Xvfb xdotool sqlite3 cupsd lpadmin
mkdir -p "$OUT"

# A private printer: nothing printed leaves this run.
unset TALLIX_TEST_CUPS TALLIX_TEST_CUPS_OUT
TALLIX_TEST_TMP=$WORK
# shellcheck disable=SC1091
source "$DESKTOP_ROOT/scripts/test-services/cups.sh"
[ "${TALLIX_TEST_CUPS:-}" = 1 ] || fail "the private CUPS queue did not start"
PRINTED=$TALLIX_TEST_CUPS_OUT

desktop_cashier_offline
OFFLINE_DB="$DATA/tallix-desktop-offline.db"
cat >"$WORK/seed.json" <<'JSON'
{"session": {"branchId": "br-centro", "branchName": "Sucursal Centro", "organizationName": "Minimarket Don Pepe",
             "userFullName": "Felipe González", "userRole": "user",
             "branches": [{"id": "br-centro", "name": "Sucursal Centro"}],
             "registerId": "reg-centro-1", "registerName": "Caja 1",
             "receiptInfo": {"businessName": "Minimarket Don Pepe", "legalName": "Comercial Don Pepe Ltda.",
                             "rut": "76.123.456-7", "address": "Av. Providencia 1234", "receiptWidth": 80}},
 "products": [
   {"id": "prod-001", "name": "Bebida Cola 1,5 L", "barcode": "7800001200019", "salePrice": 1890, "stockInBranch": 36},
   {"id": "prod-003", "name": "Agua mineral sin gas 1,6 L", "barcode": "7800001200033", "salePrice": 990, "stockInBranch": 48}]}
JSON
"$PROBE" seed "$OFFLINE_DB" br-centro "$WORK/seed.json" || fail "the offline database could not be seeded"

desktop_start_till "$BIN"

# The sale screen has opened from the copy once the server's catalog failed.
screen_open() { grep -q "Catálogo remoto falló" "$DATA/tallix-pos.log" 2>/dev/null; }
wait_for "the sale screen" screen_open
sleep 1  # the last opening steps give the search field the keyboard
shot sale-open

activate_window
# A scanner: thirteen digits 5 ms apart, then Enter.
xdotool type --delay 5 7800001200033
xdotool key Return
# The unfinished sale is kept as a draft shortly after the line is added.
line_added() { sqlite3 "file:$OFFLINE_DB?mode=ro" .dump 2>/dev/null | grep -q '"productId":"prod-003"'; }
wait_for "the scanned line" line_added
sleep 1  # only so that the screenshot shows the line drawn
shot sale-cart

xdotool key F3
printed() { grep -q "Boleta enviada a impresora" "$DATA/tallix-pos.log" 2>/dev/null; }
wait_for "the receipt printed" printed
sleep 1  # only so that the screenshot shows the emptied cart
shot sale-done

"$PROBE" receipt "$OFFLINE_DB" br-centro >"$WORK/expected.bin" || fail "no receipt kept for the sale"
for text in "Agua mineral sin gas" "Folio: 9000001" "** Pendiente sync **" "Caja 1"; do
  grep -qF "$text" "$WORK/expected.bin" || fail "the kept receipt lacks \"$text\""
done
# The queue's backend writes the job once it has it whole.
same_bytes() { cmp -s "$WORK/expected.bin" "$PRINTED"; }
for _ in $(seq 1 100); do same_bytes && break; sleep 0.1; done
same_bytes || {
  cmp "$WORK/expected.bin" "$PRINTED" >&2 || true
  fail "the printer received other bytes than the receipt ($(wc -c <"$PRINTED") vs $(wc -c <"$WORK/expected.bin"))"
}
echo "desktop sale: ok"
