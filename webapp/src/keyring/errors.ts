// A refusal of the keyring or of the sealing code. Its message is the text shown to the user.
export class KeyringError extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = 'KeyringError';
  }
}
