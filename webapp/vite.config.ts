/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { emojiFont } from './build-tools/emojiFont';

// The node embeds whatever lands in the output directory. The build that CMake drives names
// its own directory, either with `--outDir` on the command line or through TW_WEBAPP_OUTDIR.
export default defineConfig({
  plugins: [react(), emojiFont()],
  // `npm run dev` serves the app with hot reload and hands API calls to a running node.
  server: {
    proxy: {
      '/api': { target: process.env.TW_NODE_URL || 'http://127.0.0.1:8080', changeOrigin: true },
    },
  },
  build: {
    outDir: process.env.TW_WEBAPP_OUTDIR || 'dist',
    // The node serves every asset whose base name contains "-" as immutable for a year, so
    // every emitted file under assets/ must carry its content hash after a "-".
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
