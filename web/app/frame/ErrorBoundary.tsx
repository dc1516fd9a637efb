// Keeps a failing screen from blanking the window: a render error shows fixed copy with a way
// back, and the technical details go to the console only. Resets when the route changes.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useLocation } from "react-router";
import { useTranslation } from "react-i18next";

interface Props {
  children: ReactNode;
  resetKey: string;
  fallback: ReactNode;
}

class Boundary extends Component<Props, { failed: boolean; key: string }> {
  override state = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: { failed: boolean; key: string }) {
    return props.resetKey !== state.key ? { failed: false, key: props.resetKey } : null;
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[Orvalo] screen failed", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

function Fallback() {
  const { t } = useTranslation();
  return (
    <div role="alert" className="flex min-h-64 flex-col items-center justify-center gap-4 p-8 text-center">
      <p className="text-slate-600 dark:text-slate-300">{t("errors.unknownError")}</p>
      <div className="flex gap-3">
        <button type="button" className="rounded-xl border border-slate-300 px-4 py-2 dark:border-slate-700" onClick={() => window.location.reload()}>
          {t("common.actions.retry")}
        </button>
        <a href="/" className="brand-button rounded-xl px-4 py-2">
          {t("common.actions.backToHome")}
        </a>
      </div>
    </div>
  );
}

export function ScreenBoundary({ children }: { children: ReactNode }) {
  const location = useLocation();
  return (
    <Boundary resetKey={location.pathname + location.search} fallback={<Fallback />}>
      {children}
    </Boundary>
  );
}
