// What the keyring benchmark runs inside the browser: the web app's own derivation and sealing
// code, bundled on its own so that a blank page can load it.
import { deriveKey, type KdfParams } from '../../webapp/src/keyring/bundle';
import { type Envelope, openEnvelope, sealEnvelope } from '../../webapp/src/keyring/envelope';

declare global {
  interface Window {
    keyringBench: typeof keyringBench;
  }
}

const keyringBench = {
  // Milliseconds of one Argon2id derivation with the bundle's parameters.
  async derive(passphrase: string, kdf: KdfParams): Promise<{ ms: number; key: number[] }> {
    const start = performance.now();
    const derived = await deriveKey(passphrase, kdf);
    return { ms: performance.now() - start, key: Array.from(derived.key) };
  },
  // Milliseconds to seal `n` passwords and to open them again, each for its own resource.
  envelopes(key: number[], n: number): { sealMs: number; openMs: number } {
    const k = new Uint8Array(key);
    const sealed: Envelope[] = [];
    const start = performance.now();
    for (let i = 0; i < n; i++) {
      sealed.push(sealEnvelope(k, 'vault', `password-${i}`, { resourceId: `r${i}`, fieldKey: 'password' }));
    }
    const mid = performance.now();
    for (let i = 0; i < n; i++) {
      if (openEnvelope(k, sealed[i] as Envelope, { resourceId: `r${i}`, fieldKey: 'password' }) !== `password-${i}`) {
        throw new Error(`envelope ${i} did not open`);
      }
    }
    return { sealMs: mid - start, openMs: performance.now() - mid };
  },
};

window.keyringBench = keyringBench;
