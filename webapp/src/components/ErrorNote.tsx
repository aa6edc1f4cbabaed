import type { Problem } from '../api/errors';
import { t } from '../i18n';

// A refusal or failure, announced as it appears. The node's own words stay readable beside a
// translation of them.
export function ErrorNote({ problem }: { problem: Problem | undefined }) {
  if (!problem) return null;
  return (
    <div className="note note-error" role="alert">
      <p>{problem.text}</p>
      {problem.original && (
        <p className="note-origin">
          {t.common.nodeSaid}
          <span lang="en">{problem.original}</span>
        </p>
      )}
    </div>
  );
}

export function StatusNote({ text }: { text: string | undefined }) {
  return (
    <div className="status-slot" role="status">
      {text && <p className="note note-ok">{text}</p>}
    </div>
  );
}
