// Splits a text around the occurrences of a query, compared without regard to case, so that a
// page can mark them. Works on code points, as the node's search does.
export interface Piece {
  text: string;
  match: boolean;
}

export function highlightPieces(text: string, query: string): Piece[] {
  const q = [...query.trim().toLowerCase()];
  if (q.length === 0 || text === '') return text === '' ? [] : [{ text, match: false }];
  const chars = [...text];
  const lower = chars.map((c) => c.toLowerCase());
  const pieces: Piece[] = [];
  let plain = '';
  let i = 0;
  while (i < chars.length) {
    let hit = i + q.length <= chars.length;
    for (let j = 0; hit && j < q.length; j++) hit = lower[i + j] === q[j];
    if (hit) {
      if (plain !== '') pieces.push({ text: plain, match: false });
      plain = '';
      pieces.push({ text: chars.slice(i, i + q.length).join(''), match: true });
      i += q.length;
    } else {
      plain += chars[i];
      i++;
    }
  }
  if (plain !== '') pieces.push({ text: plain, match: false });
  return pieces;
}
