// Types of samples.mjs, for the unit tests that read the same files.
export interface Triangle {
  normal: number[];
  corners: number[][];
}
export function png(width: number, height: number, rgb: [number, number, number]): Buffer;
export function cubeTriangles(size: number): Triangle[];
export function binaryStl(triangles: Triangle[]): Buffer;
export function glb(triangles: Triangle[], rgb: [number, number, number]): Buffer;
export function threeMf(triangles: Triangle[], colour: string): Buffer;
export function apiUpload(
  base: string,
  cookie: string,
  resourceId: string,
  name: string,
  bytes: Buffer,
  fieldKey?: string,
): Promise<{ id: string; [key: string]: unknown }>;
