import { useId } from 'react';
import type { InputHTMLAttributes, ReactNode, SelectHTMLAttributes, TextareaHTMLAttributes } from 'react';
import { t } from '../i18n';

export interface ControlProps {
  id: string;
  'aria-invalid'?: true;
  'aria-describedby'?: string;
  'aria-required'?: true;
}

interface FrameProps {
  label: string;
  hint?: string;
  error?: string;
  required?: boolean;
  // Shown after the control, before the hint (a link, a preview).
  after?: ReactNode;
  children: (control: ControlProps) => ReactNode;
}

function RequiredMark({ required }: { required?: boolean }) {
  if (!required) return null;
  return (
    <span className="required-mark" title={t.common.required} aria-hidden="true">
      *
    </span>
  );
}

// Ids of the hint and the error of a field, so that they are read out as the control's
// description.
function useDescription(hint: string | undefined, error: string | undefined) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  const describedBy = [errorId, hintId].filter(Boolean).join(' ') || undefined;
  const notes = (
    <>
      {hint && (
        <p id={hintId} className="hint">
          {hint}
        </p>
      )}
      {error && (
        <p id={errorId} className="field-error">
          {error}
        </p>
      )}
    </>
  );
  return { id, describedBy, notes };
}

// A label, the control, an optional hint and the field's error, tied together for assistive
// technology: the error and the hint are read out as the control's description.
export function FieldFrame({ label, hint, error, required, after, children }: FrameProps) {
  const { id, describedBy, notes } = useDescription(hint, error);
  return (
    <div className="field">
      {/* The mark stays outside the label, so that the control's name is the label alone. */}
      <div className="field-label">
        <label htmlFor={id}>{label}</label>
        <RequiredMark required={required} />
      </div>
      {children({
        id,
        'aria-invalid': error ? true : undefined,
        'aria-describedby': describedBy,
        'aria-required': required ? true : undefined,
      })}
      {after}
      {notes}
    </div>
  );
}

// A group of controls under one name (a list, a set of choices). The group carries the
// description; `invalid` goes on the control that focus should reach first.
export function FieldsetFrame({
  label,
  hint,
  error,
  required,
  className,
  children,
}: {
  label: string;
  hint?: string;
  error?: string;
  required?: boolean;
  className?: string;
  children: (group: { describedBy?: string; invalid?: true }) => ReactNode;
}) {
  const { describedBy, notes } = useDescription(hint, error);
  return (
    <fieldset className={`field fieldset${className ? ` ${className}` : ''}`} aria-describedby={describedBy}>
      <legend>
        {label}
        <RequiredMark required={required} />
      </legend>
      {children({ describedBy, invalid: error ? true : undefined })}
      {notes}
    </fieldset>
  );
}

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'id'> & {
  label: string;
  hint?: string;
  error?: string;
  after?: ReactNode;
};

export function TextField({ label, hint, error, required, after, ...input }: InputProps) {
  return (
    <FieldFrame label={label} hint={hint} error={error} required={required} after={after}>
      {(control) => <input {...input} {...control} />}
    </FieldFrame>
  );
}

type TextAreaProps = Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'id'> & {
  label: string;
  hint?: string;
  error?: string;
  after?: ReactNode;
};

export function TextAreaField({ label, hint, error, required, after, ...area }: TextAreaProps) {
  return (
    <FieldFrame label={label} hint={hint} error={error} required={required} after={after}>
      {(control) => <textarea {...area} {...control} />}
    </FieldFrame>
  );
}

type SelectProps = Omit<SelectHTMLAttributes<HTMLSelectElement>, 'id'> & {
  label: string;
  hint?: string;
  error?: string;
};

export function SelectField({ label, hint, error, required, children, ...select }: SelectProps) {
  return (
    <FieldFrame label={label} hint={hint} error={error} required={required}>
      {(control) => (
        <select {...select} {...control}>
          {children}
        </select>
      )}
    </FieldFrame>
  );
}

type CheckboxProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> & { children: ReactNode };

// A check box with its name beside it.
export function Checkbox({ children, ...input }: CheckboxProps) {
  return (
    <label className="inline">
      <input type="checkbox" {...input} />
      {children}
    </label>
  );
}
