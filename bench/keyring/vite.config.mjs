// Bundles entry.ts into one script for the benchmark page (see run.sh). A plain object: this
// folder has no node_modules to import vite's helpers from.
import { resolve } from 'node:path';

const here = import.meta.dirname;
export default {
  logLevel: 'warn',
  build: {
    outDir: process.env.KEYRING_BENCH_OUT,
    emptyOutDir: true,
    minify: true,
    lib: { entry: resolve(here, 'entry.ts'), formats: ['iife'], name: 'keyringBenchBundle', fileName: () => 'bench.js' },
  },
};
