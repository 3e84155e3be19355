// The shared components every screen composes (their look lives in
// styles.css). They draw what they are given and report what was pressed;
// what a press means is the core's business.
import type { ComponentChildren, JSX, Ref } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';

type Tone = 'info' | 'success' | 'warning' | 'error';

export type ButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, 'size'> & {
  variant?: 'primary' | 'secondary' | 'danger' | 'ghost';
  size?: 'normal' | 'large';
  block?: boolean;
  disabled?: boolean;
  type?: 'button' | 'submit';
  buttonRef?: Ref<HTMLButtonElement>;
};

export function Button({ variant = 'secondary', size = 'normal', block, type = 'button', buttonRef, class: extra, ...rest }: ButtonProps) {
  const classes = ['btn'];
  if (variant !== 'secondary') classes.push(`btn-${variant}`);
  if (size === 'large') classes.push('btn-large');
  if (block) classes.push('btn-block');
  if (extra) classes.push(String(extra));
  return <button {...rest} ref={buttonRef} type={type} class={classes.join(' ')} />;
}

export type FieldProps = Omit<JSX.HTMLAttributes<HTMLInputElement>, 'label' | 'value' | 'onInput'> & {
  label: string;
  value: string;
  onInput: (value: string) => void;
  hint?: string;
  invalid?: boolean;
  type?: string;
  placeholder?: string;
  autoComplete?: string;
  autoFocus?: boolean;
  required?: boolean;
  disabled?: boolean;
  inputRef?: Ref<HTMLInputElement>;
};

// The label, the control and its hint; the label is the control's accessible name.
function FieldFrame({
  id,
  label,
  hint,
  invalid,
  children,
}: {
  id: string;
  label: string;
  hint?: string;
  invalid?: boolean;
  children: ComponentChildren;
}) {
  return (
    <div class={invalid ? 'field field-invalid' : 'field'}>
      <label class="field-label" for={id}>
        {label}
      </label>
      {children}
      {hint ? (
        <span class="field-hint" id={`${id}-hint`}>
          {hint}
        </span>
      ) : null}
    </div>
  );
}

// A labelled text input.
// `required` is told to assistive technology only: the core's rules and texts
// decide what is missing, never the browser's own field checks.
export function Field({ label, value, onInput, hint, invalid, inputRef, autoFocus, required, ...rest }: FieldProps) {
  const id = useId();
  const own = useRef<HTMLInputElement>(null);
  const ref = (inputRef ?? own) as Ref<HTMLInputElement>;
  useEffect(() => {
    if (autoFocus && ref && typeof ref === 'object' && ref.current) ref.current.focus();
  }, []);
  return (
    <FieldFrame id={id} label={label} hint={hint} invalid={invalid}>
      <input
        {...rest}
        id={id}
        ref={ref}
        class="field-input"
        value={value}
        aria-required={required ? 'true' : undefined}
        aria-invalid={invalid ? 'true' : undefined}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onInput={(e) => onInput((e.currentTarget as HTMLInputElement).value)}
      />
    </FieldFrame>
  );
}

export type TextAreaFieldProps = Omit<JSX.HTMLAttributes<HTMLTextAreaElement>, 'label' | 'value' | 'onInput'> & {
  label: string;
  value: string;
  onInput: (value: string) => void;
  hint?: string;
  invalid?: boolean;
  rows?: number;
  maxLength?: number;
  placeholder?: string;
  required?: boolean;
  disabled?: boolean;
  textAreaRef?: Ref<HTMLTextAreaElement>;
};

// A labelled text of several lines.
export function TextAreaField({ label, value, onInput, hint, invalid, textAreaRef, required, ...rest }: TextAreaFieldProps) {
  const id = useId();
  return (
    <FieldFrame id={id} label={label} hint={hint} invalid={invalid}>
      <textarea
        {...rest}
        id={id}
        ref={textAreaRef}
        class="field-input field-area"
        value={value}
        aria-required={required ? 'true' : undefined}
        aria-invalid={invalid ? 'true' : undefined}
        aria-describedby={hint ? `${id}-hint` : undefined}
        onInput={(e) => onInput((e.currentTarget as HTMLTextAreaElement).value)}
      />
    </FieldFrame>
  );
}

// A screen's search field (its label is the accessible name only). `class`
// places it in the screen's layout.
export function SearchField({
  inputRef,
  label,
  placeholder,
  value,
  onText,
  onKeyDown,
  onBlur,
  class: extra = 'screen-search',
}: {
  inputRef: Ref<HTMLInputElement>;
  label: string;
  placeholder: string;
  value: string;
  onText: (text: string) => void;
  onKeyDown?: JSX.KeyboardEventHandler<HTMLInputElement>;
  onBlur?: JSX.FocusEventHandler<HTMLInputElement>;
  class?: string;
}) {
  return (
    <input
      ref={inputRef}
      class={`field-input ${extra}`}
      type="search"
      aria-label={label}
      placeholder={placeholder}
      value={value}
      autoComplete="off"
      spellcheck={false}
      onInput={(e) => onText((e.currentTarget as HTMLInputElement).value)}
      onKeyDown={onKeyDown}
      onBlur={onBlur}
    />
  );
}

// An on/off setting: a switch whose press asks for the other value.
export function Toggle({ label, on, onPress }: { label: string; on: boolean; onPress: () => void }) {
  return (
    <button type="button" role="switch" aria-checked={on} class={on ? 'toggle toggle-on' : 'toggle'} onClick={onPress}>
      <span class="toggle-track" aria-hidden="true">
        <span class="toggle-thumb" />
      </span>
      <span class="toggle-label">{label}</span>
    </button>
  );
}

export type SelectOption = { value: string; label: string };

export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
  hideLabel,
}: {
  label: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  hideLabel?: boolean;
}) {
  const id = useId();
  return (
    <div class="field">
      <label class={hideLabel ? 'visually-hidden' : 'field-label'} for={id}>
        {label}
      </label>
      <select
        id={id}
        class="field-input"
        value={value}
        disabled={disabled}
        onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// A message in the flow of the page. Errors are announced at once.
export function Banner({ tone = 'info', title, children, action }: { tone?: Tone; title?: string; children?: ComponentChildren; action?: ComponentChildren }) {
  return (
    <div class={`banner banner-${tone}`} role={tone === 'error' ? 'alert' : 'status'}>
      <div class="banner-body">
        {title ? <span class="banner-title">{title}</span> : null}
        {children}
      </div>
      {action}
    </div>
  );
}

// A short notice over the page; the core says when it comes and goes. `top`
// puts it at the top edge, where a screen that works at the bottom wants it.
export function Toast({ tone, top, children }: { tone?: 'success' | 'error'; top?: boolean; children: ComponentChildren }) {
  return (
    <div class={top ? 'toast-region toast-region-top' : 'toast-region'} role="status" aria-live="polite">
      <div class={tone ? `toast toast-${tone}` : 'toast'}>{children}</div>
    </div>
  );
}

const focusable = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// A modal dialog: on top of everything, focus kept inside it while open and
// given back to where it was when it closes. Escape calls onEscape (if any).
export function Modal({
  title,
  children,
  actions,
  onEscape,
  wide,
  initialFocus,
  focusKey,
}: {
  title: string;
  children?: ComponentChildren;
  actions?: ComponentChildren;
  onEscape?: () => void;
  wide?: boolean;
  // Selectors inside the dialog, tried in order, for what gets the focus first; else its first control.
  initialFocus?: string | string[];
  // A dialog that changes its face in place: each new key focuses afresh.
  focusKey?: string;
}) {
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  // Taken while rendering: by the time effects run, the page behind may be inert and have lost it.
  const [before] = useState(() => document.activeElement as HTMLElement | null);
  useEffect(
    () => () => {
      before?.focus?.();
      if (!before || document.activeElement === before) return;
      // Still inert in this frame: try once more, unless something else took the keyboard.
      requestAnimationFrame(() => {
        if (before.isConnected && (!document.activeElement || document.activeElement === document.body)) before.focus();
      });
    },
    [],
  );
  useEffect(() => {
    const el = box.current;
    const wanted = typeof initialFocus === 'string' ? [initialFocus] : (initialFocus ?? []);
    const first =
      wanted.map((selector) => el?.querySelector<HTMLElement>(selector)).find((found) => !!found) ||
      el?.querySelector<HTMLElement>(focusable);
    (first ?? el)?.focus();
  }, [focusKey]);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && onEscape) {
      e.preventDefault();
      onEscape();
      return;
    }
    if (e.key !== 'Tab' || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(focusable));
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };
  return (
    <div class="modal-scrim">
      <div
        ref={box}
        class={wide ? 'modal modal-wide' : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={id}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <h2 class="modal-title" id={id}>
          {title}
        </h2>
        {children ? <div class="modal-body">{children}</div> : null}
        {actions ? <div class="modal-actions">{actions}</div> : null}
      </div>
    </div>
  );
}

// One row of a list; pressable when it has onClick.
export function ListRow({
  title,
  detail,
  end,
  selected,
  disabled,
  onClick,
}: {
  title: ComponentChildren;
  detail?: ComponentChildren;
  end?: ComponentChildren;
  selected?: boolean;
  disabled?: boolean;
  onClick?: () => void;
}) {
  const body = (
    <>
      <span class="list-row-main">
        <span class="list-row-title">{title}</span>
        {detail ? <span class="list-row-detail">{detail}</span> : null}
      </span>
      {end ? <span class="list-row-end">{end}</span> : null}
    </>
  );
  const cls = selected ? 'list-row list-row-selected' : 'list-row';
  if (onClick)
    return (
      <button type="button" class={cls} disabled={disabled} onClick={onClick}>
        {body}
      </button>
    );
  return <div class={cls}>{body}</div>;
}

export function Badge({ tone, children }: { tone?: Tone | 'brand'; children: ComponentChildren }) {
  return <span class={tone ? `badge badge-${tone}` : 'badge'}>{children}</span>;
}

export function Card({ children, class: extra }: { children: ComponentChildren; class?: string }) {
  return <section class={extra ? `card ${extra}` : 'card'}>{children}</section>;
}
