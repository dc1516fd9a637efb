// Panel texts that are HTML by contract (plan descriptions, notice bodies) pass through here
// before they reach the page; everything else is rendered as text. Scripts, event handlers,
// frames, forms and styles are removed, and links open outside the window without the opener.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = ["a", "b", "strong", "i", "em", "u", "s", "p", "br", "ul", "ol", "li", "span", "div", "h3", "h4", "h5", "code", "pre", "blockquote", "hr", "img", "table", "thead", "tbody", "tr", "td", "th"];
const ALLOWED_ATTR = ["href", "title", "src", "alt", "colspan", "rowspan"];

let hooked = false;

export function sanitizeHtml(html: string): string {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      if (node.tagName === "A") {
        node.setAttribute("target", "_blank");
        node.setAttribute("rel", "noopener noreferrer");
      }
      if (node.tagName === "IMG" && !/^https:\/\//i.test(node.getAttribute("src") ?? "")) node.removeAttribute("src");
    });
  }
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
    ADD_ATTR: ["target"],
  });
}
