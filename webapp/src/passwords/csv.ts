// Comma-separated values as browsers export them (RFC 4180): fields in double quotes may hold
// commas, quotes written twice and line breaks; lines end in CRLF, LF or CR.

export interface CsvRow {
  // The line of the file on which the row begins, from 1.
  line: number;
  cells: string[];
}

export interface CsvResult {
  rows: CsvRow[];
  // The line of a quoted field that never closes; the rows before it are kept.
  unclosedQuoteAt?: number;
}

export function parseCsv(text: string): CsvResult {
  const s = text.startsWith('\uFEFF') ? text.slice(1) : text;
  const rows: CsvRow[] = [];
  let cells: string[] = [];
  let cell = '';
  let line = 1;
  let rowLine = 1;
  let i = 0;
  let rowStarted = false;

  const endRow = () => {
    cells.push(cell);
    rows.push({ line: rowLine, cells });
    cells = [];
    cell = '';
    rowStarted = false;
  };

  while (i < s.length) {
    const ch = s[i];
    if (!rowStarted) {
      rowStarted = true;
      rowLine = line;
    }
    if (ch === '"' && cell === '') {
      const quoteLine = line;
      i++;
      let closed = false;
      while (i < s.length) {
        const c = s[i];
        if (c === '"') {
          if (s[i + 1] === '"') {
            cell += '"';
            i += 2;
            continue;
          }
          i++;
          closed = true;
          break;
        }
        if (c === '\n' || (c === '\r' && s[i + 1] !== '\n')) line++;
        cell += c;
        i++;
      }
      if (!closed) return { rows, unclosedQuoteAt: quoteLine };
      // Anything between the closing quote and the next separator belongs to the same cell.
      continue;
    }
    if (ch === ',') {
      cells.push(cell);
      cell = '';
      i++;
      continue;
    }
    if (ch === '\r' || ch === '\n') {
      endRow();
      i += ch === '\r' && s[i + 1] === '\n' ? 2 : 1;
      line++;
      continue;
    }
    cell += ch;
    i++;
  }
  if (rowStarted) endRow();
  return { rows };
}
