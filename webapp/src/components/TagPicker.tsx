import { useId, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { t } from '../i18n';

interface Props {
  label: string;
  hint?: string;
  value: string[];
  suggestions: readonly string[];
  onChange(next: string[]): void;
}

// Tag names as removable chips, and a text box (with the known names offered) that adds one
// on Enter or with its button.
export function TagPicker({ label, hint, value, suggestions, onChange }: Props) {
  const id = useId();
  const [draft, setDraft] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const chips = useRef<HTMLUListElement>(null);

  const add = () => {
    const name = draft.trim();
    if (name !== '' && !value.includes(name)) onChange([...value, name]);
    setDraft('');
  };
  const remove = (i: number) => {
    onChange(value.filter((_, j) => j !== i));
    // Focus goes to the neighbouring chip, or back to the text box when none is left.
    requestAnimationFrame(() => {
      const buttons = chips.current?.querySelectorAll<HTMLButtonElement>('button');
      const next = buttons?.[Math.min(i, buttons.length - 1)];
      (next ?? input.current)?.focus();
    });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  };
  const offered = suggestions.filter((s) => !value.includes(s));

  return (
    <div className="field tag-picker">
      <label htmlFor={`${id}-input`}>{label}</label>
      {value.length > 0 && (
        <ul className="chips" ref={chips} aria-label={t.resources.selectedTags}>
          {value.map((name, i) => (
            <li key={name} className="chip">
              <span>{name}</span>
              <button
                type="button"
                className="chip-remove"
                aria-label={t.resources.removeTag(name)}
                onClick={() => remove(i)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="inline-input">
        <input
          id={`${id}-input`}
          ref={input}
          value={draft}
          list={`${id}-list`}
          autoComplete="off"
          placeholder={t.resources.tagPickerInput}
          aria-describedby={hint ? `${id}-hint` : undefined}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="button" onClick={add} disabled={draft.trim() === ''}>
          {t.common.add}
        </button>
      </div>
      <datalist id={`${id}-list`}>
        {offered.map((s) => (
          <option key={s} value={s} />
        ))}
      </datalist>
      {hint && (
        <p id={`${id}-hint`} className="hint">
          {hint}
        </p>
      )}
    </div>
  );
}
