// A resource's pictures as a grid of thumbnails; a click opens the full-screen viewer, which
// loads with the first picture opened.
import { lazy, Suspense, useEffect, useId, useRef, useState } from 'react';
import { t } from '../i18n';
import { thumbnailSources, type GalleryImage } from './images';

const Lightbox = lazy(() => import('./Lightbox').then((m) => ({ default: m.Lightbox })));

const THUMB = 160;

export function Gallery({ images }: { images: GalleryImage[] }) {
  const id = useId();
  const [open, setOpen] = useState<number | null>(null);
  // Focus goes back to the thumbnail that opened the viewer, however it was closed.
  // After the dialog has gone: while it is open, everything outside it is inert.
  const opener = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (open !== null) return;
    opener.current?.focus();
    opener.current = null;
  }, [open]);
  if (images.length === 0) return null;
  return (
    <section aria-labelledby={`${id}-title`} className="gallery">
      <h2 id={`${id}-title`}>{t.gallery.title}</h2>
      <ul className="gallery-grid">
        {images.map((a, i) => (
          <li key={a.id}>
            <button
              type="button"
              className="gallery-thumb"
              onClick={(e) => {
                opener.current = e.currentTarget;
                setOpen(i);
              }}
            >
              <img
                {...thumbnailSources(a, THUMB)}
                width={THUMB}
                height={THUMB}
                alt={t.gallery.open(a.originalName)}
                loading="lazy"
              />
            </button>
          </li>
        ))}
      </ul>
      {open !== null && (
        <Suspense fallback={null}>
          <Lightbox images={images} start={open} onClose={() => setOpen(null)} />
        </Suspense>
      )}
    </section>
  );
}
