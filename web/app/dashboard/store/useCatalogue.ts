// The store catalogue as the plan list and the More hub see it: loaded whenever commerce is
// available, on entry, on window focus and when the window becomes visible (one load at a time).
// Without commerce it is empty. The toolbar waits for it, but at most 400 ms.
import { useEffect, useRef, useState } from "react";
import { commerceAvailable, commerceRequest } from "../../../lib/api/commerce";
import { validProducts, type Product } from "./products";

export interface Catalogue {
  loaded: boolean;
  products: Product[];
}

export function useCatalogue(): Catalogue & { reload(): void } {
  const [state, setState] = useState<Catalogue>({ loaded: false, products: [] });
  const running = useRef(false);
  const alive = useRef(true);

  const reload = () => {
    if (running.current) return;
    running.current = true;
    void (async () => {
      try {
        if (!(await commerceAvailable())) {
          if (alive.current) setState({ loaded: true, products: [] });
          return;
        }
        const answer = await commerceRequest<{ products?: unknown }>("/products?client=app");
        if (alive.current) setState({ loaded: true, products: validProducts(answer.products) });
      } catch {
        if (alive.current) setState((s) => ({ loaded: true, products: s.products }));
      } finally {
        running.current = false;
      }
    })();
  };

  useEffect(() => {
    alive.current = true;
    reload();
    const again = () => {
      if (document.visibilityState !== "hidden") reload();
    };
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { ...state, reload };
}

export function useStoreShortcuts(): { ready: boolean; store: boolean; blindBox: boolean } {
  const catalogue = useCatalogue();
  const [timedOut, setTimedOut] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setTimedOut(true), 400);
    return () => window.clearTimeout(timer);
  }, []);
  return {
    ready: catalogue.loaded || timedOut,
    store: catalogue.products.some((p) => p.kind !== "blind_box"),
    blindBox: catalogue.products.some((p) => p.kind === "blind_box"),
  };
}
