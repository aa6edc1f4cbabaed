import { api, type RequestOptions } from './client';

export const FIELD_TYPES = [
  'text',
  'textarea',
  'markdown',
  'code',
  'url',
  'number',
  'select',
  'stringlist',
  'secret',
  'password',
  'reference',
  'image',
  'file',
  'video',
] as const;

export type FieldType = (typeof FIELD_TYPES)[number];

export interface FieldRequest {
  key: string;
  label: string;
  // Kept as the node sent it: a type this app does not know is shown, not guessed at.
  fieldType: string;
  options: string[];
  required: boolean;
  referenceTemplateId?: string;
}

export interface TemplateField extends FieldRequest {
  id: string;
  templateId: string;
  sortOrder: number;
}

// What a template is besides its fields, as the node answers it and takes it.
export interface TemplateProps {
  name: string;
  description: string;
  icon: string;
  iconResourceId?: string;
  allowsAttachments: boolean;
  enabled: boolean;
}

export interface Template extends TemplateProps {
  id: string;
  createdAt: string;
  updatedAt: string;
  fields: TemplateField[];
}

// A full replacement on update, not a patch.
export interface TemplateRequest extends TemplateProps {
  fields: FieldRequest[];
}

export const templatesKey = ['templates'] as const;

const path = (id: string) => `/api/templates/${encodeURIComponent(id)}`;

export function listTemplates(options?: RequestOptions): Promise<Template[]> {
  return api.get<Template[]>('/api/templates', options);
}

export function getTemplate(id: string, options?: RequestOptions): Promise<Template> {
  return api.get<Template>(path(id), options);
}

export function createTemplate(body: TemplateRequest): Promise<Template> {
  return api.post<Template>('/api/templates', body);
}

export function updateTemplate(id: string, body: TemplateRequest): Promise<Template> {
  return api.patch<Template>(path(id), body);
}

export function deleteTemplate(id: string): Promise<void> {
  return api.delete<void>(path(id));
}
