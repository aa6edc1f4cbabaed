import { highlightPieces } from '../lib/highlight';

// The text with each occurrence of the query marked.
export function Highlighted({ text, query }: { text: string; query: string }) {
  return (
    <>
      {highlightPieces(text, query).map((p, i) =>
        // biome-ignore lint/suspicious/noArrayIndexKey: pieces are cut anew from the text and hold no state; their place is all they have
        p.match ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>,
      )}
    </>
  );
}
