// A resource's 3D model, drawn in the page. The drawing code (three.js and its loaders) is its
// own chunk, loaded with the first model shown; until the model is drawn the resource's preview
// image stands in for it. A file larger than ASK_ABOVE_BYTES waits to be asked for.
import { useEffect, useId, useRef, useState } from 'react';
import { downloadUrl, thumbnailUrl, type Attachment } from '../api/attachments';
import { describeError, type Problem } from '../api/errors';
import { t } from '../i18n';
import { formatBytes } from '../lib/text';
import { ErrorNote, StatusNote } from '../components/ErrorNote';
import { ASK_ABOVE_BYTES, modelFormatOf } from './formats';
import type { ModelScene } from './scene';

type Stage = { is: 'asking' } | { is: 'loading' } | { is: 'shown' } | { is: 'failed'; problem: Problem };

export interface SnapshotTarget {
  // The image field that the snapshot becomes the value of.
  label: string;
  save(png: Blob): Promise<void>;
}

async function fetchBytes(file: Attachment, signal: AbortSignal): Promise<ArrayBuffer> {
  const res = await fetch(downloadUrl(file), { signal, credentials: 'same-origin' });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.arrayBuffer();
}

export function ModelViewer({
  file,
  preview,
  snapshot,
}: {
  file: Attachment;
  // The resource's preview image, shown until the model is drawn.
  preview?: Attachment;
  snapshot?: SnapshotTarget;
}) {
  const id = useId();
  const host = useRef<HTMLDivElement>(null);
  const scene = useRef<ModelScene | null>(null);
  const [stage, setStage] = useState<Stage>(() =>
    file.sizeBytes > ASK_ABOVE_BYTES ? { is: 'asking' } : { is: 'loading' },
  );
  const [status, setStatus] = useState<string | undefined>(undefined);
  const [saving, setSaving] = useState(false);
  const [saveProblem, setSaveProblem] = useState<Problem | undefined>(undefined);
  const format = modelFormatOf(file.originalName);
  const loading = stage.is === 'loading';
  // Once asked for, the model stays until another file is shown.
  const wanted = stage.is !== 'asking';
  const current = useRef(file);
  current.current = file;

  // biome-ignore lint/correctness/useExhaustiveDependencies: the file is named by its id, as its row is a new object after every refetch
  useEffect(() => {
    if (!wanted || !format) return;
    const file = current.current;
    const abort = new AbortController();
    let made: ModelScene | null = null;
    (async () => {
      const [{ ModelScene, ModelFileError, NoWebGLError }, bytes] = await Promise.all([
        import('./scene'),
        fetchBytes(file, abort.signal),
      ]);
      if (abort.signal.aborted || !host.current) return;
      try {
        made = await ModelScene.create(host.current, bytes, format);
      } catch (err) {
        if (err instanceof ModelFileError) throw new Error(t.viewer.unreadable, { cause: err });
        if (err instanceof NoWebGLError) throw new Error(t.viewer.noWebGL, { cause: err });
        throw err;
      }
      if (abort.signal.aborted) {
        made.dispose();
        return;
      }
      scene.current = made;
      setStage({ is: 'shown' });
    })().catch((err: unknown) => {
      if (abort.signal.aborted) return;
      const cause = err instanceof Error && err.cause instanceof Error ? err.cause.message : undefined;
      const problem =
        err instanceof Error && cause !== undefined ? { text: err.message, original: cause } : describeError(err);
      setStage({ is: 'failed', problem });
    });
    return () => {
      abort.abort();
      made?.dispose();
      scene.current = null;
    };
  }, [file.id, format, wanted]);

  const shown = stage.is === 'shown';
  const takeSnapshot = async () => {
    if (!scene.current || !snapshot) return;
    setSaving(true);
    setSaveProblem(undefined);
    setStatus(undefined);
    try {
      await snapshot.save(await scene.current.snapshot());
      setStatus(t.viewer.snapshotSaved(snapshot.label));
    } catch (err) {
      setSaveProblem(describeError(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="model-viewer" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t.viewer.title(file.originalName)}</h2>
      <div className="model-stage">
        {!shown && preview && (
          <img
            className="model-preview"
            src={thumbnailUrl(preview, 960)}
            alt={t.viewer.previewAlt(preview.originalName)}
          />
        )}
        {/* The canvas goes in here. Keys reach the scene while it has the focus. */}
        <div
          ref={host}
          className="model-host"
          tabIndex={shown ? 0 : -1}
          role="img"
          aria-label={t.viewer.canvasLabel(file.originalName)}
          aria-describedby={`${id}-keys`}
          onKeyDown={(e) => {
            if (e.altKey || e.ctrlKey || e.metaKey) return;
            if (scene.current?.key(e.key, e.shiftKey)) e.preventDefault();
          }}
        />
      </div>
      <p id={`${id}-keys`} className="hint">
        {t.viewer.keys}
      </p>
      {stage.is === 'asking' && (
        <p>
          {t.viewer.large(formatBytes(file.sizeBytes))}{' '}
          <button type="button" onClick={() => setStage({ is: 'loading' })}>
            {t.viewer.loadAnyway}
          </button>
        </p>
      )}
      {loading && (
        <p className="muted" role="status">
          {t.viewer.loading}
        </p>
      )}
      {!format && <ErrorNote problem={{ text: t.viewer.unknownFormat }} />}
      {stage.is === 'failed' && <ErrorNote problem={stage.problem} />}
      {shown && (
        <div className="toolbar">
          <button type="button" onClick={() => scene.current?.fit()}>
            {t.viewer.fit}
          </button>
          {snapshot && (
            <button type="button" disabled={saving} onClick={() => void takeSnapshot()}>
              {saving ? t.viewer.snapshotSaving : t.viewer.snapshot(snapshot.label)}
            </button>
          )}
        </div>
      )}
      <StatusNote text={status} />
      <ErrorNote problem={saveProblem} />
    </section>
  );
}
