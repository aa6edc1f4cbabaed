import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { searchQueries } from '../api/search';
import { Highlighted } from '../components/Highlighted';
import { Page } from '../components/Page';
import { QueryStatus } from '../components/QueryStatus';
import { t } from '../i18n';

function SearchForm({ initial, onSearch }: { initial: string; onSearch(q: string): void }) {
  const [q, setQ] = useState(initial);
  return (
    <search aria-label={t.search.title}>
      <form
        className="search-form"
        onSubmit={(e) => {
          e.preventDefault();
          onSearch(q.trim());
        }}
      >
        <label htmlFor="search-q" className="visually-hidden">
          {t.search.input}
        </label>
        <input
          id="search-q"
          type="search"
          value={q}
          placeholder={t.search.placeholder}
          aria-describedby="search-hint"
          onChange={(e) => setQ(e.target.value)}
        />
        <button type="submit" className="primary">
          {t.search.submit}
        </button>
        <p id="search-hint" className="hint">
          {t.search.hint}
        </p>
      </form>
    </search>
  );
}

export function SearchPage() {
  const [params, setParams] = useSearchParams();
  const q = (params.get('q') ?? '').trim();
  const hits = useQuery({
    ...searchQueries.of(q),
    enabled: q !== '',
    placeholderData: keepPreviousData,
  });
  return (
    <Page title={t.search.title}>
      {/* Refilled when the address changes (the header's box, going back). */}
      <SearchForm key={q} initial={q} onSearch={(next) => setParams(next ? { q: next } : {})} />
      {q !== '' && (
        <section aria-labelledby="search-results" aria-busy={hits.isFetching}>
          <h2 id="search-results">{t.search.resultsFor(q)}</h2>
          <QueryStatus query={hits} />
          {hits.isSuccess && hits.data.length === 0 && <p className="muted">{t.search.none}</p>}
          {hits.isSuccess && hits.data.length > 0 && (
            <>
              <p className="muted small" role="status">
                {t.search.count(hits.data.length)}
              </p>
              <ul className="resource-list search-hits">
                {hits.data.map((h) => (
                  <li key={h.id} className="resource-card">
                    <span className="resource-icon" aria-hidden="true">
                      {h.templateIcon || '📄'}
                    </span>
                    <div className="resource-main">
                      <Link to={`/resources/${encodeURIComponent(h.id)}`} className="resource-title">
                        <Highlighted text={h.title} query={q} />
                      </Link>
                      <p className="resource-meta muted">
                        {h.templateName && <span>{h.templateName}</span>}
                        {h.where && <span>{t.search.where(h.where)}</span>}
                      </p>
                      {h.snippet && (
                        <p className="snippet">
                          <Highlighted text={h.snippet} query={q} />
                        </p>
                      )}
                      {h.tags.length > 0 && (
                        <ul className="chips small">
                          {h.tags.map((name) => (
                            <li key={name} className="chip">
                              <Highlighted text={name} query={q} />
                            </li>
                          ))}
                        </ul>
                      )}
                    </div>
                  </li>
                ))}
              </ul>
            </>
          )}
        </section>
      )}
    </Page>
  );
}
