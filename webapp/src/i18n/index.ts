import { zh, type Messages } from './zh';

export type { Messages };

// The interface language. Chinese is the only one so far.
export const t: Messages = zh;
