// Says in one line what is missing before any browser test starts.
import { accessSync, constants } from 'node:fs';
import { CHROMIUM_PATH, nodeBinary } from './harness.mjs';

try {
  nodeBinary();
  try {
    accessSync(CHROMIUM_PATH, constants.X_OK);
  } catch {
    throw new Error(`no Chromium at ${CHROMIUM_PATH}: run scripts/setup.sh`);
  }
} catch (err) {
  console.error(`e2e: ${err instanceof Error ? err.message : err}`);
  process.exit(1);
}
