// "Configuración": printing preferences, a test receipt, session and version,
// and the support tools. Every rule is the core's (topic "settings").
import { useEffect } from 'preact/hooks';
import { Banner, Button, Select, Toggle } from '../components';
import { send } from '../intent';
import { useTopic } from '../store';

export type SettingsState = {
  autoPrint: boolean;
  showReceived: boolean;
  silentPrint: boolean;
  openDrawerOnCash: boolean;
  receiptWidth: 58 | 80;
  printers: string[] | null;
  selectedPrinter: string;
  desktopShell: boolean;
  updateBusy: boolean;
  info: string;
  error: string;
  branchName: string;
  userFullName: string;
  accountUrl: string;
  businessName: string;
  version: string;
  logCount: number;
  confirm: string | null;
};

function Setting({ label, on, intent }: { label: string; on: boolean; intent: string }) {
  return <Toggle label={label} on={on} onPress={() => send(intent, { on: !on })} />;
}

export function SettingsScreen() {
  const { state } = useTopic<SettingsState>('settings');
  const question = state?.confirm ?? null;
  // The system's yes/no prompt; the core waits for the answer.
  useEffect(() => {
    if (question === null) return;
    const yes = window.confirm(question);
    send('settings.answerConfirm', { yes });
  }, [question]);
  if (!state) return null;
  const printers = state.printers ?? [];
  return (
    <main class="screen settings-screen" aria-label="Configuración">
      <header class="screen-header screen-header-stacked">
        <h1 class="screen-title">Configuración</h1>
        <p class="muted">Preferencias de caja y soporte técnico.</p>
      </header>
      {state.info ? <Banner tone="success">{state.info}</Banner> : null}
      {state.error ? <Banner tone="error">{state.error}</Banner> : null}
      <div class="settings-cards">
        <section class="panel" aria-label="Impresión">
          <h2 class="panel-title">Impresión</h2>
          <Setting label="Imprimir boleta al cobrar" on={state.autoPrint} intent="settings.setAutoPrint" />
          <p class="muted settings-note">
            F1–F5 los define el dueño en el panel web (Configuración del negocio). Por defecto: F1 ticket del medio
            marcado, F2 sin ticket, F3 efectivo, F4 débito, F5 crédito.
          </p>
          <Setting label="Mostrar monto recibido y vuelto" on={state.showReceived} intent="settings.setShowReceived" />
          <p class="muted settings-note">
            En esta app el ticket se envía <strong>directo a la impresora</strong> (sin popup). Elige abajo la XP-58C o
            déjala como predeterminada en Windows.
          </p>
          <Setting label="Preferir impresión nativa (recomendado)" on={state.silentPrint} intent="settings.setSilentPrint" />
          <Setting
            label="Abrir cajón al cobrar en efectivo"
            on={state.openDrawerOnCash}
            intent="settings.setOpenDrawerOnCash"
          />
          <Select
            label="Ancho de boleta"
            value={String(state.receiptWidth)}
            options={[
              { value: '58', label: '58 mm (XP-58)' },
              { value: '80', label: '80 mm' },
            ]}
            onChange={(v) => send('settings.setReceiptWidth', { width: Number(v) })}
          />
          <p class="muted settings-note">
            En Windows con impresión silenciosa, elige la impresora térmica o déjala en predeterminada. Sin silenciosa, se
            abre el diálogo de WebView2.
          </p>
          <div class="settings-actions">
            <Button onClick={() => send('settings.listPrinters')}>Ver impresoras</Button>
            <Button onClick={() => send('settings.printTest')}>Imprimir prueba</Button>
          </div>
          {printers.length > 0 ? (
            <Select
              label="Impresora para boletas"
              value={state.selectedPrinter}
              options={[{ value: '', label: 'Predeterminada de Windows' }, ...printers.map((p) => ({ value: p, label: p }))]}
              onChange={(name) => send('settings.choosePrinter', { name })}
            />
          ) : null}
          {printers.length > 0 && state.selectedPrinter ? <p class="muted">Seleccionada: {state.selectedPrinter}</p> : null}
        </section>
        <section class="panel" aria-label="Sesión y cuenta">
          <h2 class="panel-title">Sesión y cuenta</h2>
          <dl class="settings-facts">
            <dt>Sucursal:</dt>
            <dd>{state.branchName}</dd>
            <dt>Usuario:</dt>
            <dd>{state.userFullName}</dd>
            <dt>Cuenta Tallix:</dt>
            <dd>{state.accountUrl}</dd>
            <dt>Negocio:</dt>
            <dd>{state.businessName}</dd>
          </dl>
          <p>Versión {state.version}</p>
          <p class="muted settings-note">
            Desde la v0.1.14 la app busca e instala actualizaciones al abrir (antes del login). También podés comprobar
            manualmente abajo.
          </p>
          {state.desktopShell ? (
            <div class="settings-actions">
              <Button disabled={state.updateBusy} onClick={() => send('settings.checkUpdate')}>
                Buscar actualizaciones
              </Button>
              <Button disabled={state.updateBusy} onClick={() => send('settings.installUpdate')}>
                Instalar actualización
              </Button>
            </div>
          ) : null}
        </section>
        <section class="panel" aria-label="Soporte">
          <h2 class="panel-title">Soporte</h2>
          <p>{state.logCount} eventos registrados localmente.</p>
          <div class="settings-actions">
            <Button onClick={() => send('settings.copyLogs')}>Copiar registros</Button>
            <Button onClick={() => send('settings.copyLogFile')}>Copiar archivo de registro</Button>
            <Button onClick={() => send('settings.clearLogs')}>Limpiar registros</Button>
            <Button variant="danger" onClick={() => send('settings.clearLocalData')}>
              Borrar datos locales
            </Button>
          </div>
        </section>
      </div>
    </main>
  );
}
