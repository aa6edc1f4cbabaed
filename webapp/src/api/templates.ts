import { queryOptions } from '@tanstack/react-query';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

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

export const templateKeys = {
  all: ['templates'] as const,
  list: () => [...templateKeys.all, 'list'] as const,
  detail: (id: string) => [...templateKeys.all, id] as const,
};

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

export const templateQueries = {
  list: () => queryOptions({ queryKey: templateKeys.list(), queryFn: ({ signal }) => listTemplates({ signal }) }),
  detail: (id: string) =>
    queryOptions({ queryKey: templateKeys.detail(id), queryFn: ({ signal }) => getTemplate(id, { signal }) }),
};

// Creates a template, or replaces `template` when one is given.
export function useSaveTemplate(template: Template | undefined, config?: MutationConfig<Template, TemplateRequest>) {
  return useWrite(
    {
      kind: 'templates',
      send: (body: TemplateRequest) => (template ? updateTemplate(template.id, body) : createTemplate(body)),
      apply: (client, saved) => client.setQueryData(templateKeys.detail(saved.id), saved),
    },
    config,
  );
}

export function useDeleteTemplate(config?: MutationConfig<void, Template>) {
  return useWrite({ kind: 'templates', send: (tpl: Template) => deleteTemplate(tpl.id) }, config);
}
