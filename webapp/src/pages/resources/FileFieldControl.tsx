// The control of a file, image or video field: the file it holds, and a new one to upload or
// the removal of the old one, both carried out when the form is saved.
import { useEffect, useId, useState } from 'react';
import type { Attachment, UploadProgress as Progress } from '../../api/attachments';
import type { FileChange } from '../../api/saveResource';
import type { TemplateField } from '../../api/templates';
import { FieldsetFrame } from '../../components/Field';
import { UploadProgress } from '../../components/UploadProgress';
import { t } from '../../i18n';
import { formatBytes } from '../../lib/text';
import { FileValue } from './FieldValue';

const ACCEPT: Record<string, string | undefined> = { image: 'image/*', video: 'video/*' };

// A picture of a chosen image before it is sent.
function LocalPreview({ file }: { file: File }) {
  const [url, setUrl] = useState<string | undefined>(undefined);
  useEffect(() => {
    const u = URL.createObjectURL(file);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [file]);
  return url ? <img className="thumb" src={url} width={240} alt={t.files.thumbnail(file.name)} /> : null;
}

export function FileFieldControl({
  field,
  file,
  change,
  progress,
  onChange,
}: {
  field: TemplateField;
  // The file the field holds now.
  file: Attachment | undefined;
  change: FileChange | undefined;
  progress: Progress | undefined;
  onChange(change: FileChange | undefined): void;
}) {
  const id = useId();
  // A new input after each choice or undo, so the same file can be chosen again.
  const [inputKey, setInputKey] = useState(0);
  const reset = () => {
    onChange(undefined);
    setInputKey((k) => k + 1);
  };
  return (
    <FieldsetFrame label={field.label} className="file-field">
      {() => (
        <>
          {change?.kind === 'replace' ? (
            <div className="file-pending">
              {field.fieldType === 'image' && change.file.type.startsWith('image/') && (
                <LocalPreview file={change.file} />
              )}
              <p className="small">{t.files.willUpload(change.file.name, formatBytes(change.file.size))}</p>
            </div>
          ) : change?.kind === 'remove' ? (
            <p className="small note note-warn">{t.files.willRemove}</p>
          ) : (
            <FileValue field={field} file={file} />
          )}
          {progress && change?.kind === 'replace' && <UploadProgress name={change.file.name} progress={progress} />}
          <div className="file-actions">
            <label htmlFor={`${id}-input`} className="small">
              {file || change?.kind === 'replace' ? t.files.replace : t.files.choose}
            </label>
            <input
              key={inputKey}
              id={`${id}-input`}
              type="file"
              accept={ACCEPT[field.fieldType]}
              aria-label={`${field.label}：${file ? t.files.replace : t.files.choose}`}
              onChange={(e) => {
                const chosen = e.target.files?.[0];
                if (chosen) onChange({ kind: 'replace', file: chosen });
              }}
            />
            {change ? (
              <button type="button" className="small-button" onClick={reset}>
                {t.files.keep}
              </button>
            ) : (
              file && (
                <button type="button" className="small-button danger" onClick={() => onChange({ kind: 'remove' })}>
                  {t.files.remove}
                </button>
              )
            )}
          </div>
        </>
      )}
    </FieldsetFrame>
  );
}
