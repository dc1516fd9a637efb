// The narrow layout's bottom sheet. The handle opens and closes it by a tap, by a drag of at
// least 64 px or 35 % of the sheet's height, or by a flick of at least 18 px at 0.35 px/ms; Arrow
// Up and End open it, Arrow Down, Home and Escape close it.
import { useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

export const DRAG_DISTANCE = 64;
export const DRAG_FRACTION = 0.35;
export const FLICK_DISTANCE = 18;
export const FLICK_SPEED = 0.35;

// What a finished gesture does: dy is the vertical travel (negative upwards), ms its duration.
export function gestureOutcome(open: boolean, dy: number, ms: number, sheetHeight: number): boolean {
  const distance = Math.abs(dy);
  if (distance < 6) return !open; // a tap
  const far = distance >= DRAG_DISTANCE || distance >= sheetHeight * DRAG_FRACTION;
  const flick = distance >= FLICK_DISTANCE && distance / Math.max(ms, 1) >= FLICK_SPEED;
  if (!far && !flick) return open;
  return dy < 0;
}

export function BottomSheet({ always, closedExtra, openExtra }: { always: ReactNode; closedExtra: ReactNode; openExtra: ReactNode }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const sheet = useRef<HTMLDivElement>(null);
  const start = useRef<{ y: number; at: number } | null>(null);
  const [drag, setDrag] = useState(0);

  const down = (e: PointerEvent) => {
    start.current = { y: e.clientY, at: e.timeStamp };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent) => {
    if (start.current) setDrag(e.clientY - start.current.y);
  };
  const up = (e: PointerEvent) => {
    const from = start.current;
    start.current = null;
    setDrag(0);
    if (!from) return;
    setOpen(gestureOutcome(open, e.clientY - from.y, e.timeStamp - from.at, sheet.current?.clientHeight ?? 0));
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === "ArrowUp" || e.key === "End") setOpen(true);
    else if (e.key === "ArrowDown" || e.key === "Home" || e.key === "Escape") setOpen(false);
    else return;
    e.preventDefault();
  };

  return (
    <div
      ref={sheet}
      data-testid="bottom-sheet"
      data-open={open}
      className="rounded-t-3xl border-t border-slate-200 bg-white px-4 pb-4 shadow-[0_-8px_30px_rgba(0,0,0,0.08)] transition-transform dark:border-slate-800 dark:bg-slate-900"
      style={drag ? { transform: "translateY(" + Math.max(-40, Math.min(40, drag)) + "px)" } : undefined}
    >
      <button
        type="button"
        aria-expanded={open}
        aria-label={t("core.sheet.handle")}
        data-testid="sheet-handle"
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={() => {
          start.current = null;
          setDrag(0);
        }}
        onKeyDown={key}
        className="flex w-full touch-none flex-col items-center gap-1 py-2"
      >
        <span className="h-1.5 w-10 rounded-full bg-slate-300 dark:bg-slate-600" />
        <span className="text-xs text-slate-400">{t("core.sheet.handle")}</span>
      </button>
      <div className="max-h-[60vh] space-y-3 overflow-y-auto">
        {open && openExtra}
        {!open && closedExtra}
        {always}
      </div>
    </div>
  );
}
