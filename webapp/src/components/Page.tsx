import { useEffect, useRef } from 'react';
import type { ReactNode } from 'react';
import { t } from '../i18n';

// Focus moves to the heading of each page the person goes to (so that a screen reader starts
// there and Tab continues from it), but not on the first page of a visit.
let firstPage = true;

export function Page({ title, children }: { title: string; children?: ReactNode }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    document.title = t.pageTitle(title);
  }, [title]);
  useEffect(() => {
    if (firstPage) {
      firstPage = false;
      return;
    }
    heading.current?.focus();
  }, []);
  return (
    <>
      <h1 ref={heading} tabIndex={-1}>
        {title}
      </h1>
      {children}
    </>
  );
}
