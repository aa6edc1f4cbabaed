import { useEffect, useRef } from 'react';
import type { ReactNode, RefObject } from 'react';
import { t } from '../i18n';

// Focus moves to the heading of each page the person goes to (so that a screen reader starts
// there and Tab continues from it), but not on the first page of a visit. A page whose first
// step is typing names its own `focus` target, which takes the focus on every arrival.
let firstPage = true;

export function Page({
  title,
  focus,
  children,
}: {
  title: string;
  focus?: RefObject<HTMLElement | null>;
  children?: ReactNode;
}) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    document.title = t.pageTitle(title);
  }, [title]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: only on arrival, not when the target changes
  useEffect(() => {
    const first = firstPage;
    firstPage = false;
    if (focus) focus.current?.focus();
    else if (!first) heading.current?.focus();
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
