// Which files the 3D viewer can show, decided by the uploaded name's extension, and the checks
// made on a file's bytes before a loader is trusted with them.
import type { Attachment } from '../api/attachments';
import type { TemplateField } from '../api/templates';

export type ModelFormat = 'stl' | 'obj' | 'glb' | 'gltf' | '3mf';

const FORMATS: readonly ModelFormat[] = ['stl', 'obj', 'glb', 'gltf', '3mf'];

export function modelFormatOf(name: string): ModelFormat | undefined {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return undefined;
  const ext = name.slice(dot + 1).toLowerCase();
  return FORMATS.find((f) => f === ext);
}

// Above this the viewer asks before it downloads and draws a model.
export const ASK_ABOVE_BYTES = 50 * 1024 * 1024;

// The models of a resource: those of its file fields in the template's order, then its loose
// attachments in upload order.
export function modelFiles(files: readonly Attachment[], fields: readonly TemplateField[]): Attachment[] {
  const isModel = (a: Attachment) => modelFormatOf(a.originalName) !== undefined;
  const inFields = fields
    .filter((f) => f.fieldType === 'file')
    .map((f) => files.find((a) => a.fieldKey === f.key))
    .filter((a): a is Attachment => a !== undefined && isModel(a));
  const loose = files.filter((a) => !a.fieldKey && isModel(a));
  return [...inFields, ...loose];
}

export class ModelFileError extends Error {}

const BINARY_STL_HEADER = 84;
const BINARY_STL_FACE = 50;

// The STL loader takes a file that does not begin with "solid" as binary and sizes its buffers
// from the face count in the header: a damaged or foreign file would make it read past the end
// or allocate gigabytes. The count must fit the bytes that are there.
export function checkStl(data: ArrayBuffer): void {
  const bytes = new Uint8Array(data);
  const head = new TextDecoder().decode(bytes.subarray(0, 10));
  if (/^(\uFEFF)?\s*solid/.test(head)) return;
  if (data.byteLength < BINARY_STL_HEADER) throw new ModelFileError('binary STL shorter than its header');
  const faces = new DataView(data).getUint32(80, true);
  if (faces === 0) throw new ModelFileError('binary STL without faces');
  if (BINARY_STL_HEADER + faces * BINARY_STL_FACE > data.byteLength) {
    throw new ModelFileError(`binary STL announces ${faces} faces but is too short for them`);
  }
}
