// The moment of success or failure that the decorative visual of the sign-in pages plays: the
// form raises it, the layout's visual shows it. An error plays for 1.55 s; success stays.
import { create } from "zustand";

export const ERROR_ANIMATION_MS = 1550;
export const SUCCESS_ANIMATION_MS = 900;

interface VisualSignal {
  state: "idle" | "success" | "error";
  raise(state: "success" | "error"): void;
}

let errorTimer = 0;

export const useVisualSignal = create<VisualSignal>()((set) => ({
  state: "idle",
  raise: (state) => {
    window.clearTimeout(errorTimer);
    set({ state });
    if (state === "error") errorTimer = window.setTimeout(() => set({ state: "idle" }), ERROR_ANIMATION_MS);
  },
}));

// How long after a success the page waits before it moves on: with the built-in image visual on
// screen, 1 s after its animation has finished and never more than 2 s; with any other visual,
// which counts as finished at once, 1 s; with no visual on screen, not at all.
export function moveOnDelay(visualOnScreen: boolean, animatedImage: boolean): number {
  if (!visualOnScreen) return 0;
  return animatedImage ? Math.min(SUCCESS_ANIMATION_MS + 1000, 2000) : 1000;
}
