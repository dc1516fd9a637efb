// The two-column frame of the pages before sign-in: the decorative visual (a customisation slot)
// on wide windows, the page's own content beside it, and the language menu. Over the visual the
// layout plays the form's moment of success (a spreading ring and a check) or failure (a shake
// and a red wash).
import type { ReactNode } from "react";
import { AuthVisual } from "../../lib/branding/AuthVisual";
import { useBranding, useCustomization } from "../../lib/branding/BrandingProvider";
import { LanguageMenu } from "../frame/LanguageMenu";
import { useVisualSignal } from "./visual-signal";
import "./auth-signal.css";

function SignalOverlay() {
  const state = useVisualSignal((s) => s.state);
  if (state === "idle") return null;
  return (
    <div data-testid="auth-visual-signal" data-state={state} className="pointer-events-none absolute inset-4 flex items-center justify-center overflow-hidden rounded-3xl">
      {state === "success" ? (
        <>
          <span className="auth-signal-ring absolute h-40 w-40 rounded-full border-4 border-emerald-300" />
          <svg viewBox="0 0 52 52" className="auth-signal-check relative h-24 w-24 drop-shadow-lg" aria-hidden="true">
            <circle cx="26" cy="26" r="24" fill="rgb(16 185 129 / 0.9)" />
            <path d="M15 27 l7 7 l15 -16" fill="none" stroke="white" strokeWidth="4.5" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        </>
      ) : (
        <span className="auth-signal-error absolute inset-0 bg-rose-500/25" />
      )}
    </div>
  );
}

export function AuthLayout({ greeting, children }: { greeting: string; children: ReactNode }) {
  const theme = useBranding();
  const Visual = useCustomization()["auth.visual"] ?? AuthVisual;
  const state = useVisualSignal((s) => s.state);
  return (
    <div className="flex min-h-full bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <aside className={"relative hidden w-1/2 p-4 md:block " + (state === "error" ? "auth-signal-shake" : "")} data-testid="auth-visual">
        <Visual greeting={greeting} theme={theme} />
        <SignalOverlay />
      </aside>
      <main className="relative flex flex-1 flex-col items-center justify-center px-6 py-12">
        <LanguageMenu className="absolute right-4 top-4" />
        <div className="w-full max-w-sm">{children}</div>
      </main>
    </div>
  );
}

export function BrandMark() {
  const theme = useBranding();
  return (
    <div className="mb-8 flex items-center gap-3">
      <img src={theme.logoPath} alt="" className="h-10 w-10 rounded-xl" />
      {theme.logoLayout === "icon-name" && <span className="text-lg font-semibold">{theme.name}</span>}
    </div>
  );
}
