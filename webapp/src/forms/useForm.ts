import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChangeEvent, FormEvent } from 'react';
import type { FieldErrors, FormErrors } from '../api/errors';

// The values of a form of text fields and its errors. Editing a field clears its error; when
// new errors arrive, focus goes to the first field that has one.
export function useForm<T extends Record<string, string>>(initial: T) {
  const [values, setValues] = useState<T>(initial);
  const [errors, setErrors] = useState<FormErrors>({ fields: {} });
  const formRef = useRef<HTMLFormElement>(null);

  useEffect(() => {
    if (Object.keys(errors.fields).length === 0) return;
    formRef.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [errors]);

  const field = (name: keyof T & string) => ({
    name,
    value: values[name],
    error: errors.fields[name],
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLSelectElement>) => {
      const value = e.target.value;
      setValues((v) => ({ ...v, [name]: value }));
      setErrors((errs) => {
        if (!(name in errs.fields)) return errs;
        const fields: FieldErrors = { ...errs.fields };
        delete fields[name];
        return { ...errs, fields };
      });
    },
  });

  const initialRef = useRef(initial);
  const reset = useCallback((next?: Partial<T>) => {
    setValues({ ...initialRef.current, ...next });
    setErrors({ fields: {} });
  }, []);

  // A submit handler: does nothing while `busy`, shows the errors `check` finds, and otherwise
  // hands the values to `send`.
  const submitWith =
    (opts: { busy: boolean; check: (v: T) => FieldErrors; send: (v: T) => void }) =>
    (e: FormEvent) => {
      e.preventDefault();
      if (opts.busy) return;
      const fields = opts.check(values);
      if (Object.keys(fields).length > 0) setErrors({ fields });
      else opts.send(values);
    };

  return { values, errors, setErrors, field, reset, formRef, submitWith };
}
