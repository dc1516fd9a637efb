import { Toaster } from "sonner";
import { useTranslation } from "react-i18next";
import { TOAST_DURATION_MS } from "../../lib/toast";

export function Toasts() {
  const { t } = useTranslation();
  return (
    <Toaster position="top-center" offset="1.25rem" duration={TOAST_DURATION_MS} containerAriaLabel={t("common.messagesLabel")} />
  );
}
