import { useEffect, useState } from 'react';

type Render = (source: string) => string;
let loaded: Promise<Render> | undefined;

// The renderer and its sanitiser load with the first Markdown shown, not with the app.
function loadRenderer(): Promise<Render> {
  loaded ??= import('../catalog/markdown').then((m) => m.renderMarkdown);
  return loaded;
}

// Markdown shown as sanitised HTML; the plain source until the renderer has loaded.
export function MarkdownView({ source, label }: { source: string; label?: string }) {
  const [render, setRender] = useState<Render | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void loadRenderer().then((r) => {
      if (live) setRender(() => r);
    });
    return () => {
      live = false;
    };
  }, []);
  if (!render) {
    return (
      <div className="markdown plain" role={label ? 'region' : undefined} aria-label={label}>
        {source}
      </div>
    );
  }
  return (
    <div
      className="markdown"
      role={label ? 'region' : undefined}
      aria-label={label}
      // Rendered without raw HTML and sanitised by DOMPurify.
      dangerouslySetInnerHTML={{ __html: render(source) }}
    />
  );
}
