import { QueryClient } from '@tanstack/react-query';
import { ApiError } from './api/client';

// A refusal from the node (4xx) will not change by asking again; a lost connection or a
// server failure might.
function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && error.status >= 400 && error.status < 500) return false;
  return failureCount < 2;
}

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { retry: shouldRetry, refetchOnWindowFocus: false },
    mutations: { retry: false },
  },
});
