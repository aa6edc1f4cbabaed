// How a write to the node becomes a mutation hook. On success the node's answer may first go
// into the cache; then everything a change of the write's kind shows in is refreshed, as the
// node's change event refreshes it on every other open page (this page need not wait for it).
// A page adds its own reactions (status lines, navigation) through `config`; they run after the
// hook's.
import {
  useMutation,
  useQueryClient,
  type QueryClient,
  type UseMutationOptions,
  type UseMutationResult,
} from '@tanstack/react-query';
import { refreshAfter } from '../session/changes';

export type MutationConfig<TData, TVariables> = Omit<UseMutationOptions<TData, Error, TVariables>, 'mutationFn'>;

export interface Write<TData, TVariables> {
  // The kind of change the node publishes for it.
  kind: string;
  send(variables: TVariables): Promise<TData>;
  // Puts the answer into the cache before the refresh.
  apply?(client: QueryClient, data: TData, variables: TVariables): void;
  // A failure refreshes too: what the page showed may be what made it fail.
  refreshOnError?: boolean;
}

export function useWrite<TData, TVariables = void>(
  write: Write<TData, TVariables>,
  config: MutationConfig<TData, TVariables> = {},
): UseMutationResult<TData, Error, TVariables> {
  const client = useQueryClient();
  return useMutation<TData, Error, TVariables>({
    ...config,
    mutationFn: write.send,
    onSuccess: (data, variables, ...rest) => {
      write.apply?.(client, data, variables);
      void refreshAfter(client, write.kind);
      return config.onSuccess?.(data, variables, ...rest);
    },
    onError: (error, variables, ...rest) => {
      if (write.refreshOnError) void refreshAfter(client, write.kind);
      return config.onError?.(error, variables, ...rest);
    },
  });
}
