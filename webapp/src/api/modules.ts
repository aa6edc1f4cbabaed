import { queryOptions, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { templateShown } from '../catalog/modules';
import { api, type RequestOptions } from './client';
import { useWrite, type MutationConfig } from './write';

export interface Module {
  id: string;
  name: string;
  description: string;
  icon: string;
  templateIds: string[];
  // Always installed for everybody.
  core?: boolean;
  source: 'builtin' | 'uploaded';
  version?: string;
  author?: string;
  // An uploaded module the signed-in user may replace or remove.
  canManage?: boolean;
}

export interface ModuleState {
  // Every module, in the registry's order.
  catalog: Module[];
  installed: string[];
  // False while the user has never chosen: then every module is installed.
  chosen: boolean;
  fieldTypes: string[];
}

export interface Uploaded {
  module: Module;
  state: ModuleState;
}

export interface Removed {
  // Templates of the module still used by resources: they stay, among the custom templates.
  keptTemplates: number;
  state: ModuleState;
}

export const moduleKeys = { all: ['modules'] as const };

const packagePath = (id: string) => `/api/modules/packages/${encodeURIComponent(id)}`;

// The address that downloads an uploaded module's file.
export const exportPath = packagePath;

export function getModules(options?: RequestOptions): Promise<ModuleState> {
  return api.get<ModuleState>('/api/modules', options);
}

export function putModules(installed: string[]): Promise<ModuleState> {
  return api.put<ModuleState>('/api/modules', { installed });
}

// The file goes as the raw body: the node reads the module file itself, not a form.
export function uploadModule(file: Blob): Promise<Uploaded> {
  return api.post<Uploaded>('/api/modules/packages', file, { headers: { 'Content-Type': 'application/json' } });
}

export function removeModule(id: string): Promise<Removed> {
  return api.delete<Removed>(packagePath(id));
}

export const moduleQueries = {
  state: () => queryOptions({ queryKey: moduleKeys.all, queryFn: ({ signal }) => getModules({ signal }) }),
};

// Every write answers the new state, which the page shows at once.
const keepState = (client: QueryClient, state: ModuleState) => client.setQueryData(moduleKeys.all, state);

// The choice shows at once; a refusal brings back what the node holds.
export function useSaveInstalled(config: MutationConfig<ModuleState, string[]> = {}) {
  const client = useQueryClient();
  return useWrite(
    { kind: 'modules', send: putModules, apply: keepState, refreshOnError: true },
    {
      ...config,
      onMutate: (installed, ...rest) => {
        client.setQueryData<ModuleState>(moduleKeys.all, (s) => s && { ...s, installed, chosen: true });
        return config.onMutate?.(installed, ...rest);
      },
    },
  );
}

export function useUploadModule(config?: MutationConfig<Uploaded, File>) {
  return useWrite(
    {
      kind: 'modules',
      send: uploadModule,
      apply: (client, done) => keepState(client, done.state),
      // A refused replacement may still have changed the templates before it stopped.
      refreshOnError: true,
    },
    config,
  );
}

export function useRemoveModule(config?: MutationConfig<Removed, Module>) {
  return useWrite(
    {
      kind: 'modules',
      send: (m: Module) => removeModule(m.id),
      apply: (client, done) => keepState(client, done.state),
    },
    config,
  );
}

// Whether a template belongs to a module the signed-in user shows. Until the state is known, or
// on a node without modules, every template is shown.
export function useTemplateShown(): (templateId: string) => boolean {
  const state = useQuery({ ...moduleQueries.state(), retry: false });
  const data = state.data;
  return data ? (id) => templateShown(data, id) : () => true;
}
