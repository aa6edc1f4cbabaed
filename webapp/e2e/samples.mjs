// Files the browser tests upload, made by code so that no sample file is needed: one-colour
// PNGs, and a cube as binary STL, GLB and 3MF.
import assert from 'node:assert/strict';
import { crc32, deflateSync } from 'node:zlib';
import { strToU8, zipSync } from 'three/addons/libs/fflate.module.js';

/**
 * A PNG of one colour.
 * @param {number} width @param {number} height @param {[number, number, number]} rgb
 */
export function png(width, height, rgb) {
  /** @param {string} type @param {Buffer} data */
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * The twelve triangles of an axis-aligned cube of side `size` at the origin, each with its
 * outward normal, wound counter-clockwise seen from outside.
 * @param {number} size
 * @returns {{ normal: number[], corners: number[][] }[]}
 */
export function cubeTriangles(size) {
  const s = size;
  /** @type {[number[], number[][]][]} */
  const faces = [
    [
      [0, 0, 1],
      [
        [0, 0, s],
        [s, 0, s],
        [s, s, s],
        [0, s, s],
      ],
    ],
    [
      [0, 0, -1],
      [
        [0, 0, 0],
        [0, s, 0],
        [s, s, 0],
        [s, 0, 0],
      ],
    ],
    [
      [1, 0, 0],
      [
        [s, 0, 0],
        [s, s, 0],
        [s, s, s],
        [s, 0, s],
      ],
    ],
    [
      [-1, 0, 0],
      [
        [0, 0, 0],
        [0, 0, s],
        [0, s, s],
        [0, s, 0],
      ],
    ],
    [
      [0, 1, 0],
      [
        [0, s, 0],
        [0, s, s],
        [s, s, s],
        [s, s, 0],
      ],
    ],
    [
      [0, -1, 0],
      [
        [0, 0, 0],
        [s, 0, 0],
        [s, 0, s],
        [0, 0, s],
      ],
    ],
  ];
  return faces.flatMap(([normal, [a, b, c, d]]) => [
    { normal, corners: [a, b, c] },
    { normal, corners: [a, c, d] },
  ]);
}

/**
 * A binary STL of these triangles.
 * @param {{ normal: number[], corners: number[][] }[]} triangles
 */
export function binaryStl(triangles) {
  const out = Buffer.alloc(84 + triangles.length * 50);
  out.write('cube made by the browser tests', 0, 'latin1');
  out.writeUInt32LE(triangles.length, 80);
  for (const [i, { normal, corners }] of triangles.entries()) {
    for (const [j, f] of [...normal, ...corners.flat()].entries()) out.writeFloatLE(f, 84 + i * 50 + j * 4);
  }
  return out;
}

/**
 * A GLB holding one mesh of these triangles in one colour (glTF 2.0: a JSON chunk, then a
 * binary chunk with the positions).
 * @param {{ normal: number[], corners: number[][] }[]} triangles @param {[number, number, number]} rgb 0..1
 */
export function glb(triangles, rgb) {
  const positions = new Float32Array(triangles.flatMap((t) => t.corners.flat()));
  const bin = Buffer.from(positions.buffer);
  const axis = (/** @type {number} */ k, /** @type {(a: number, b: number) => number} */ pick) =>
    positions.filter((_, i) => i % 3 === k).reduce((a, b) => pick(a, b));
  const json = {
    asset: { version: '2.0', generator: 'browser tests' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ mesh: 0 }],
    meshes: [{ primitives: [{ attributes: { POSITION: 0 }, material: 0 }] }],
    materials: [{ pbrMetallicRoughness: { baseColorFactor: [...rgb, 1], metallicFactor: 0, roughnessFactor: 0.8 } }],
    buffers: [{ byteLength: bin.length }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: bin.length }],
    accessors: [
      {
        bufferView: 0,
        componentType: 5126,
        count: positions.length / 3,
        type: 'VEC3',
        min: [0, 1, 2].map((k) => axis(k, Math.min)),
        max: [0, 1, 2].map((k) => axis(k, Math.max)),
      },
    ],
  };
  /** @param {Buffer} b @param {number} fill */
  const pad = (b, fill) => Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4, fill)]);
  const jsonChunk = pad(Buffer.from(JSON.stringify(json)), 0x20);
  const binChunk = pad(bin, 0);
  /** @param {Buffer} data @param {number} type */
  const chunk = (data, type) => {
    const head = Buffer.alloc(8);
    head.writeUInt32LE(data.length, 0);
    head.writeUInt32LE(type, 4);
    return Buffer.concat([head, data]);
  };
  const body = Buffer.concat([chunk(jsonChunk, 0x4e4f534a), chunk(binChunk, 0x004e4942)]);
  const header = Buffer.alloc(12);
  header.writeUInt32LE(0x46546c67, 0);
  header.writeUInt32LE(2, 4);
  header.writeUInt32LE(12 + body.length, 8);
  return Buffer.concat([header, body]);
}

/**
 * A 3MF package (a zip of XML parts) holding one object of these triangles in one colour.
 * @param {{ normal: number[], corners: number[][] }[]} triangles @param {string} colour "#RRGGBB"
 */
export function threeMf(triangles, colour) {
  /** @type {number[][]} */
  const vertices = [];
  /** @type {Map<string, number>} */
  const index = new Map();
  const faces = triangles.map((t) =>
    t.corners.map((c) => {
      const key = c.join(',');
      if (!index.has(key)) index.set(key, vertices.push(c) - 1);
      return index.get(key);
    }),
  );
  const model = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<model unit="millimeter" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02"><resources>',
    `<basematerials id="1"><base name="paint" displaycolor="${colour}"/></basematerials>`,
    '<object id="2" type="model" pid="1" pindex="0"><mesh><vertices>',
    ...vertices.map(([x, y, z]) => `<vertex x="${x}" y="${y}" z="${z}"/>`),
    '</vertices><triangles>',
    ...faces.map(([a, b, c]) => `<triangle v1="${a}" v2="${b}" v3="${c}"/>`),
    '</triangles></mesh></object></resources><build><item objectid="2"/></build></model>',
  ].join('');
  const rels =
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    '<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/></Relationships>';
  const types =
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
    '<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/></Types>';
  return Buffer.from(
    zipSync({
      '[Content_Types].xml': strToU8(types),
      '_rels/.rels': strToU8(rels),
      '3D/3dmodel.model': strToU8(model),
    }),
  );
}

/**
 * Uploads a file to a resource through the API, as the value of `fieldKey` when given, and
 * answers the attachment.
 * @param {string} base @param {string} cookie @param {string} resourceId
 * @param {string} name @param {Buffer} bytes @param {string} [fieldKey]
 */
export async function apiUpload(base, cookie, resourceId, name, bytes, fieldKey) {
  const form = new FormData();
  if (fieldKey) form.append('fieldKey', fieldKey);
  form.append('file', new Blob([new Uint8Array(bytes)]), name);
  const res = await fetch(new URL(`/api/resources/${resourceId}/files`, base), {
    method: 'POST',
    headers: { 'X-Requested-With': 'e2e', Cookie: cookie },
    body: form,
  });
  const text = await res.text();
  assert.equal(res.status, 201, text);
  return JSON.parse(text);
}
