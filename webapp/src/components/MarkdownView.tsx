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
      <section className="markdown plain" aria-label={label}>
        {source}
      </section>
    );
  }
  return (
    <section
      className="markdown"
      aria-label={label}
      // biome-ignore lint/security/noDangerouslySetInnerHtml: rendered without raw HTML and sanitised by DOMPurify
      dangerouslySetInnerHTML={{ __html: render(source) }}
    />
  );
}
