// Notice bodies are shown as plain text with their line breaks kept. Panels often write them as
// HTML; such a body is reduced to its text: sanitised first, then parsed into an inert document
// (nothing in it loads or runs) whose text is read back, with a line break after each block and
// each <br>. A body without markup is returned as it is.
import { sanitizeHtml } from "../safe-html";

const MARKUP = /<\/?[a-z][^>]*>|&(?:[a-z]+|#\d+|#x[0-9a-f]+);/i;
const BLOCKS = "p,div,li,h3,h4,h5,tr,blockquote,pre";

export function noticeText(content: string): string {
  if (!MARKUP.test(content)) return content;
  const clean = sanitizeHtml(content);
  const doc = new DOMParser().parseFromString("<!doctype html><body>" + clean + "</body>", "text/html");
  for (const br of Array.from(doc.body.querySelectorAll("br"))) br.replaceWith("\n");
  for (const li of Array.from(doc.body.querySelectorAll("li"))) li.prepend("• ");
  for (const block of Array.from(doc.body.querySelectorAll(BLOCKS))) block.append("\n");
  return (doc.body.textContent ?? "").replace(/[ \t]+\n/g, "\n").replace(/\n{3,}/g, "\n\n").trim();
}
