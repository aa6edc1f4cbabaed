// The node's routes for password fields: it stores envelopes and never opens one.
import type { Envelope } from '../keyring/envelope';
import { api } from './client';
import type { Resource } from './resources';

export interface PasswordHistoryEntry {
  id: string;
  resourceId: string;
  fieldKey: string;
  envelope: unknown;
  replacedAt: string;
}

export interface TrashedPassword {
  resourceId: string;
  title: string;
  fieldKey: string;
  envelope: unknown;
}

export interface VaultEnvelopes {
  trashed: TrashedPassword[];
  history: PasswordHistoryEntry[];
}

export interface VaultRekey {
  trashed: TrashedPassword[];
  history: { id: string; envelope: Envelope }[];
}

export interface MoveRequest {
  spaceId: string;
  newId?: string;
  passwords?: Record<string, Envelope>;
  passwordHistory?: Record<string, Envelope>;
}

const resourcePath = (id: string) => `/api/resources/${encodeURIComponent(id)}`;

export function setPassword(id: string, fieldKey: string, value: Envelope, rekey = false): Promise<Resource> {
  return api.patch<Resource>(`${resourcePath(id)}/password`, { fieldKey, value, rekey });
}

export function passwordHistory(id: string, fieldKey: string): Promise<PasswordHistoryEntry[]> {
  return api.get<PasswordHistoryEntry[]>(`${resourcePath(id)}/password/history?${new URLSearchParams({ fieldKey })}`);
}

export function moveResource(id: string, body: MoveRequest): Promise<Resource> {
  return api.post<Resource>(`${resourcePath(id)}/move`, body);
}

export function vaultEnvelopes(vaultId: string): Promise<VaultEnvelopes> {
  return api.get<VaultEnvelopes>(`/api/vault-envelopes/${encodeURIComponent(vaultId)}`);
}

export function rekeyVaultEnvelopes(vaultId: string, body: VaultRekey): Promise<void> {
  return api.post<void>(`/api/vault-envelopes/${encodeURIComponent(vaultId)}/rekey`, body);
}
