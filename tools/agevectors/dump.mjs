// Writes every age test vector of the cctv-age package into a folder, one file per
// vector under its own name: node dump.mjs <folder>
//
// Vectors marked "compressed: zlib" are written inflated, with that header line
// dropped, so that the reader needs no zlib of its own.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import * as vectors from "cctv-age";

const out = process.argv[2];
if (!out) {
  console.error("usage: node dump.mjs <folder>");
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const blank = Buffer.from("\n\n");
let count = 0;
for (const [name, bytes] of Object.entries(vectors)) {
  if (name === "default") continue;
  const data = Buffer.from(bytes);
  const split = data.indexOf(blank);
  if (split < 0) throw new Error(`${name}: no blank line after the header`);
  const lines = data.subarray(0, split).toString("utf8").split("\n");
  let body = data.subarray(split + 2);
  if (lines.includes("compressed: zlib")) body = inflateSync(body);
  const header = lines.filter((l) => l !== "compressed: zlib").join("\n");
  writeFileSync(join(out, name), Buffer.concat([Buffer.from(`${header}\n\n`), body]));
  count++;
}
console.log(`${count} vectors`);
