import { useEffect, useMemo, useState } from 'react';
import type { Highlight } from '../catalog/highlight';

type Render = (source: string) => Highlight;
let loaded: Promise<Render> | undefined;

function loadHighlighter(): Promise<Render> {
  loaded ??= import('../catalog/highlight').then((m) => m.highlightCode);
  return loaded;
}

// Code with its syntax coloured; the plain text until the highlighter has loaded.
export function CodeView({ source, label }: { source: string; label?: string }) {
  const [render, setRender] = useState<Render | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void loadHighlighter().then((r) => {
      if (live) setRender(() => r);
    });
    return () => {
      live = false;
    };
  }, []);
  const result = useMemo(() => render?.(source), [render, source]);
  return (
    <figure className="code-figure" role={label ? 'region' : undefined} aria-label={label}>
      {/* biome-ignore lint/a11y/noNoninteractiveTabindex: long lines scroll sideways, and the focus lets the keyboard scroll them */}
      <pre className="code-block hljs" tabIndex={0}>
        {result ? (
          // biome-ignore lint/security/noDangerouslySetInnerHtml: the highlighter escapes the source and adds only its own spans
          <code dangerouslySetInnerHTML={{ __html: result.html }} />
        ) : (
          <code>{source}</code>
        )}
      </pre>
    </figure>
  );
}
