import type { UploadProgress as Progress } from '../api/attachments';
import { t } from '../i18n';
import { formatBytes } from '../lib/text';

// How far one file's upload has got, as a bar with its numbers.
export function UploadProgress({ name, progress }: { name: string; progress: Progress }) {
  const total = Math.max(progress.total, 1);
  const percent = Math.min(100, Math.round((progress.loaded / total) * 100));
  return (
    <div className="upload-progress">
      <span className="small">{t.files.uploading(name)}</span>
      <progress max={total} value={progress.loaded} aria-label={t.files.progress(name)} />
      <span className="small muted">
        {percent}% · {formatBytes(progress.loaded)} / {formatBytes(progress.total)}
      </span>
    </div>
  );
}
