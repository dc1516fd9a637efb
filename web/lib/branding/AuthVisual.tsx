// The built-in decorative visual of the welcome and sign-in pages (the `auth.visual` slot): the
// brand's hero image, or one of the two grid animations the branding can choose.
import { useEffect, useRef } from "react";
import type { ThemeConfig } from "./theme-config";

export interface AuthVisualProps {
  greeting: string;
  theme: ThemeConfig;
}

function FlickeringGrid({ theme }: { theme: ThemeConfig }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    const context = element?.getContext("2d");
    if (!element || !context) return;
    const { color, squareSize, gap, flickerChance, maxOpacity } = theme.flickeringGrid;
    let frame = 0;
    const draw = () => {
      const step = squareSize + gap;
      element.width = element.clientWidth;
      element.height = element.clientHeight;
      for (let x = 0; x < element.width; x += step) {
        for (let y = 0; y < element.height; y += step) {
          if (Math.random() > flickerChance) continue;
          context.globalAlpha = Math.random() * maxOpacity;
          context.fillStyle = color;
          context.fillRect(x, y, squareSize, squareSize);
        }
      }
      frame = window.setTimeout(draw, 180);
    };
    draw();
    return () => window.clearTimeout(frame);
  }, [theme]);
  return <canvas ref={canvas} className="absolute inset-0 h-full w-full" aria-hidden="true" />;
}

function InteractiveGrid({ theme }: { theme: ThemeConfig }) {
  const { squareSize, columns, rows } = theme.interactiveGrid;
  return (
    <div
      className="absolute inset-0 grid opacity-40"
      style={{ gridTemplateColumns: `repeat(${columns}, ${squareSize}px)`, gridAutoRows: `${squareSize}px` }}
      aria-hidden="true"
    >
      {Array.from({ length: columns * rows }, (_, i) => (
        <div key={i} className="border border-white/10 transition-colors hover:bg-white/20" />
      ))}
    </div>
  );
}

export function AuthVisual({ greeting, theme }: AuthVisualProps) {
  return (
    <div className="relative flex h-full min-h-64 w-full items-end overflow-hidden rounded-3xl bg-slate-900 p-8 text-white">
      {theme.authVisual === "image" && (
        <img src={theme.heroImage} alt="" className="absolute inset-0 h-full w-full object-cover" />
      )}
      {theme.authVisual === "flickering-grid" && <FlickeringGrid theme={theme} />}
      {theme.authVisual === "interactive-grid" && <InteractiveGrid theme={theme} />}
      <p className="relative text-3xl font-semibold tracking-tight drop-shadow" data-testid="auth-greeting">
        {greeting}
      </p>
    </div>
  );
}
