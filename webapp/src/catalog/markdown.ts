// Markdown to HTML for showing: raw HTML in the source is not passed through, and the result is
// sanitised again before it reaches the page. Links open in a new tab without handing it this
// page, and only web and mail addresses stay links.
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';
import { safeHref } from './links';

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });

let hooked = false;
function purifier() {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        const href = node.getAttribute('href') ?? '';
        if (safeHref(href) || /^mailto:/i.test(href)) {
          node.setAttribute('target', '_blank');
          node.setAttribute('rel', 'noopener noreferrer');
        } else {
          node.removeAttribute('href');
        }
      }
      // A code block wider than the page scrolls; the keyboard can scroll it once it has the focus.
      if (node.tagName === 'PRE') node.setAttribute('tabindex', '0');
      if (node.tagName === 'IMG' && !safeHref(node.getAttribute('src') ?? '')) {
        node.removeAttribute('src');
      }
    });
  }
  return DOMPurify;
}

export function renderMarkdown(source: string): string {
  return purifier().sanitize(md.render(source), { FORBID_TAGS: ['style', 'form', 'input'] });
}
