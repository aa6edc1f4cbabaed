// The full-screen picture viewer, loaded with the first picture opened: one picture at a time,
// moved through with the arrow keys, the buttons or a swipe; zoomed with + and -, the buttons,
// the wheel or a double click, and dragged while zoomed; Escape closes it.
import { useRef, useState, type PointerEvent } from 'react';
import { downloadUrl } from '../api/attachments';
import { useModalDialog } from '../components/useModalDialog';
import { t } from '../i18n';
import { fullSources, type GalleryImage } from './images';

const ZOOMS = [1, 1.5, 2, 3, 4];
// A horizontal move of at least this many CSS pixels, more across than down, is a swipe.
const SWIPE = 50;

export function Lightbox({ images, start, onClose }: { images: GalleryImage[]; start: number; onClose(): void }) {
  const ref = useModalDialog(true, onClose);
  const [index, setIndex] = useState(Math.min(Math.max(start, 0), images.length - 1));
  const [zoom, setZoom] = useState(0);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const drag = useRef<{ id: number; x: number; y: number; ox: number; oy: number } | null>(null);
  const image = images[index];
  if (!image) return null;

  const go = (to: number) => {
    if (to < 0 || to >= images.length) return;
    setIndex(to);
    setZoom(0);
    setOffset({ x: 0, y: 0 });
  };
  const zoomTo = (z: number) => {
    const next = Math.min(Math.max(z, 0), ZOOMS.length - 1);
    setZoom(next);
    if (next === 0) setOffset({ x: 0, y: 0 });
  };
  const scale = ZOOMS[zoom] ?? 1;

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const actions: Record<string, () => void> = {
      ArrowLeft: () => go(index - 1),
      ArrowRight: () => go(index + 1),
      Home: () => go(0),
      End: () => go(images.length - 1),
      '+': () => zoomTo(zoom + 1),
      '=': () => zoomTo(zoom + 1),
      '-': () => zoomTo(zoom - 1),
      '0': () => zoomTo(0),
    };
    const act = actions[e.key];
    if (!act) return;
    e.preventDefault();
    act();
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId || zoom === 0) return;
    setOffset({ x: d.ox + (e.clientX - d.x) / scale, y: d.oy + (e.clientY - d.y) / scale });
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    drag.current = null;
    if (!d || d.id !== e.pointerId || zoom !== 0) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (Math.abs(dx) >= SWIPE && Math.abs(dx) > Math.abs(dy)) go(dx < 0 ? index + 1 : index - 1);
  };

  const position = t.gallery.position(index + 1, images.length, image.originalName);
  return (
    <dialog ref={ref} className="lightbox" aria-label={t.gallery.viewer} onKeyDown={onKeyDown}>
      <div className="lightbox-bar">
        <p className="lightbox-position" role="status">
          {position}
        </p>
        <div className="lightbox-actions">
          <button type="button" onClick={() => zoomTo(zoom - 1)} disabled={zoom === 0}>
            {t.gallery.zoomOut}
          </button>
          <button type="button" onClick={() => zoomTo(zoom + 1)} disabled={zoom === ZOOMS.length - 1}>
            {t.gallery.zoomIn}
          </button>
          <a className="button-link" href={downloadUrl(image)} download={image.originalName}>
            {t.gallery.download(image.originalName)}
          </a>
          <button type="button" onClick={onClose}>
            {t.gallery.close}
          </button>
        </div>
      </div>
      {/* biome-ignore lint/a11y/noStaticElementInteractions: swipes, drags, the wheel and double clicks repeat what the buttons and keys do */}
      <div
        className="lightbox-stage"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          drag.current = null;
        }}
        onWheel={(e) => zoomTo(zoom + (e.deltaY < 0 ? 1 : -1))}
        onDoubleClick={() => zoomTo(zoom === 0 ? 2 : 0)}
      >
        <img
          key={image.id}
          {...fullSources(image)}
          alt={image.originalName}
          draggable={false}
          style={{ transform: `scale(${scale}) translate(${offset.x}px, ${offset.y}px)` }}
        />
      </div>
      <button
        type="button"
        className="lightbox-nav lightbox-previous"
        onClick={() => go(index - 1)}
        disabled={index === 0}
        aria-label={t.gallery.previous}
      >
        ‹
      </button>
      <button
        type="button"
        className="lightbox-nav lightbox-next"
        onClick={() => go(index + 1)}
        disabled={index === images.length - 1}
        aria-label={t.gallery.next}
      >
        ›
      </button>
      <p className="lightbox-keys">{t.gallery.keys}</p>
    </dialog>
  );
}
