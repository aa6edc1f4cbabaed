import { useCallback, useRef, useState } from 'react';
import type { ChangeEvent, FormEvent } from 'react';
import type { FieldErrors } from '../api/errors';
import { useFormErrors } from './useFormErrors';

// The values of a form of text fields and its errors. Editing a field clears its error; when
// new errors arrive, focus goes to the first field that has one.
export function useForm<T extends Record<string, string>>(initial: T) {
  const [values, setValues] = useState<T>(initial);
  const { errors, setErrors, clear, formRef } = useFormErrors();

  const field = (name: keyof T & string) => ({
    name,
    value: values[name],
    error: errors.fields[name],
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLSelectElement>) => {
      const value = e.target.value;
      setValues((v) => ({ ...v, [name]: value }));
      clear(name);
    },
  });

  const initialRef = useRef(initial);
  const reset = useCallback(
    (next?: Partial<T>) => {
      setValues({ ...initialRef.current, ...next });
      setErrors({ fields: {} });
    },
    [setErrors],
  );

  // A submit handler: does nothing while `busy`, shows the errors `check` finds, and otherwise
  // hands the values to `send`.
  const submitWith =
    (opts: { busy: boolean; check: (v: T) => FieldErrors; send: (v: T) => void }) => (e: FormEvent) => {
      e.preventDefault();
      if (opts.busy) return;
      const fields = opts.check(values);
      if (Object.keys(fields).length > 0) setErrors({ fields });
      else opts.send(values);
    };

  return { values, errors, setErrors, field, reset, formRef, submitWith };
}
