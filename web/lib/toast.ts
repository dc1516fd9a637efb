// Toasts shown by shared code. The toast area itself is mounted by the application frame.
import { toast } from "sonner";

export const TOAST_DURATION_MS = 2600;

export function showError(text: string, id?: string): void {
  toast.error(text, id ? { id } : undefined);
}

export function showInfo(text: string, id?: string): void {
  toast.info(text, id ? { id } : undefined);
}

// Panel messages carry an identifier built from their kind and text, so the same message is
// never stacked twice.
export function showPanelToast(kind: "error" | "info", text: string): void {
  const id = "api-" + kind + "-" + text;
  if (kind === "error") toast.error(text, { id });
  else toast.info(text, { id });
}
