// The pictures of a resource as the gallery shows them, and the addresses of their variants.
import { downloadUrl, hasImageVariants, thumbnailUrl, type Attachment } from '../api/attachments';
import type { TemplateField } from '../api/templates';

export type GalleryImage = Pick<Attachment, 'id' | 'resourceId' | 'originalName'>;

export function isImage(a: Pick<Attachment, 'originalName' | 'mimeType'>): boolean {
  return hasImageVariants(a.originalName) || a.mimeType.startsWith('image/');
}

// The files of the image fields in the template's order, then the loose attachments that are
// pictures, in upload order.
export function galleryImages(files: readonly Attachment[], fields: readonly TemplateField[]): Attachment[] {
  const inFields = fields
    .filter((f) => f.fieldType === 'image')
    .map((f) => files.find((a) => a.fieldKey === f.key))
    .filter((a): a is Attachment => a !== undefined && isImage(a));
  return [...inFields, ...files.filter((a) => !a.fieldKey && isImage(a))];
}

// A thumbnail `width` CSS pixels across at 1, 2 and 3 device pixels per CSS pixel; the browser
// picks the one for its screen. Files the node does not convert come as they are.
export function thumbnailSources(a: GalleryImage, width: number): { src: string; srcSet?: string } {
  if (!hasImageVariants(a.originalName)) return { src: downloadUrl(a) };
  return variantSources(a, width);
}

// The same for a picture known only by its id (an image field's value): the node answers a file
// it cannot convert as it is.
export function variantSources(a: Pick<GalleryImage, 'id' | 'resourceId'>, width: number) {
  return {
    src: thumbnailUrl(a, width),
    srcSet: [1, 2, 3].map((d) => `${thumbnailUrl(a, width * d)} ${d}x`).join(', '),
  };
}

// Widths offered for the full-screen view, chosen by the browser from the screen's width and
// pixel density.
const FULL_WIDTHS = [640, 1280, 1920, 2560];

export function fullSources(a: GalleryImage): { src: string; srcSet?: string; sizes?: string } {
  if (!hasImageVariants(a.originalName)) return { src: downloadUrl(a) };
  return {
    src: thumbnailUrl(a, 1280),
    srcSet: FULL_WIDTHS.map((w) => `${thumbnailUrl(a, w)} ${w}w`).join(', '),
    sizes: '100vw',
  };
}
