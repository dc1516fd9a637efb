// The two-column frame of the pages before sign-in: the decorative visual (a customisation slot)
// on wide windows, the page's own content beside it, and the language menu.
import type { ReactNode } from "react";
import { AuthVisual } from "../../lib/branding/AuthVisual";
import { useBranding, useCustomization } from "../../lib/branding/BrandingProvider";
import { LanguageMenu } from "../frame/LanguageMenu";

export function AuthLayout({ greeting, children }: { greeting: string; children: ReactNode }) {
  const theme = useBranding();
  const Visual = useCustomization()["auth.visual"] ?? AuthVisual;
  return (
    <div className="flex min-h-full bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <aside className="hidden w-1/2 p-4 md:block" data-testid="auth-visual">
        <Visual greeting={greeting} theme={theme} />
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
