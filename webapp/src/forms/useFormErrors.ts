import { useCallback, useEffect, useRef, useState } from 'react';
import type { FieldErrors, FormErrors } from '../api/errors';

// A form's errors: when new ones arrive, focus goes to the first control marked invalid (or,
// for a group without a text box, to the control marked with data-invalid); `clear` drops one
// field's error as the person edits it.
export function useFormErrors() {
  const [errors, setErrors] = useState<FormErrors>({ fields: {} });
  const formRef = useRef<HTMLFormElement>(null);

  useEffect(() => {
    if (Object.keys(errors.fields).length === 0) return;
    formRef.current?.querySelector<HTMLElement>('[aria-invalid="true"], [data-invalid="true"]')?.focus();
  }, [errors]);

  const clear = useCallback(
    (name: string) =>
      setErrors((errs) => {
        if (!(name in errs.fields)) return errs;
        const fields: FieldErrors = { ...errs.fields };
        delete fields[name];
        return { ...errs, fields };
      }),
    [],
  );

  return { errors, setErrors, clear, formRef };
}
