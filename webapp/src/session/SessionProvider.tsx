import { useQuery, useQueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useState } from 'react';
import type { ReactNode } from 'react';
import { fetchSession, type User } from '../api/auth';
import { describeError, type Problem } from '../api/errors';
import { onSessionLost, sessionKey, sessionState, type SessionState } from './session';

export interface Session {
  state: SessionState;
  // Why the last session ended without the person signing out, shown on the sign-in page.
  notice: Problem | undefined;
  signedIn(user: User): void;
  signedOut(notice?: Problem): void;
  retry(): void;
}

const SessionContext = createContext<Session | null>(null);

export function SessionProvider({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const me = useQuery({
    queryKey: sessionKey,
    queryFn: ({ signal }) => fetchSession({ signal }),
    staleTime: Infinity,
  });
  const [notice, setNotice] = useState<Problem | undefined>(undefined);

  // Nothing of one account's data may outlive its session.
  const forgetAccountData = useCallback(() => {
    const others = { predicate: (q: { queryKey: readonly unknown[] }) => q.queryKey[0] !== 'auth' };
    void client.cancelQueries(others);
    client.removeQueries(others);
  }, [client]);

  const signedOut = useCallback(
    (why?: Problem) => {
      forgetAccountData();
      client.setQueryData(sessionKey, null);
      setNotice(why);
    },
    [client, forgetAccountData],
  );

  const signedIn = useCallback(
    (user: User) => {
      forgetAccountData();
      client.setQueryData(sessionKey, user);
      setNotice(undefined);
    },
    [client, forgetAccountData],
  );

  useEffect(() => onSessionLost((err) => signedOut(describeError(err))), [signedOut]);

  // The provider renders again only when the session query or the notice changed.
  const value: Session = {
    state: sessionState(me),
    notice,
    signedIn,
    signedOut,
    retry: () => void me.refetch(),
  };
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession outside SessionProvider');
  return session;
}

// The signed-in account, for the pages that only exist while someone is signed in.
export function useUser(): User {
  const { state } = useSession();
  if (state.status !== 'signedIn') throw new Error('useUser while nobody is signed in');
  return state.user;
}
