// The alternative decorative visual of the single customisation entry: slow drifting colour
// fields in the brand colour.
import { motion } from "motion/react";
import type { AuthVisualProps } from "./AuthVisual";

export function AuroraVisual({ greeting, theme }: AuthVisualProps) {
  const blobs = [theme.primaryColor, theme.recommendedPlanTagColor, theme.recommendedPlanBackgroundColor];
  return (
    <div className="relative flex h-full min-h-64 w-full items-end overflow-hidden rounded-3xl bg-slate-950 p-8 text-white" data-testid="aurora-visual">
      {blobs.map((color, i) => (
        <motion.div
          key={i}
          className="absolute h-72 w-72 rounded-full opacity-60 blur-3xl"
          style={{ background: color, left: `${10 + i * 25}%`, top: `${15 + i * 15}%` }}
          animate={{ x: [0, 40, -30, 0], y: [0, -30, 20, 0] }}
          transition={{ duration: 14 + i * 3, repeat: Infinity, ease: "easeInOut" }}
          aria-hidden="true"
        />
      ))}
      <p className="relative text-3xl font-semibold tracking-tight" data-testid="auth-greeting">
        {greeting}
      </p>
    </div>
  );
}
