// The world map of the node regions: simplified continents of our own drawing (rounded by a
// thick stroke) in an
// equirectangular frame, one point per region that has nodes, the selected one highlighted and
// pulsing while connected.
import { useTranslation } from "react-i18next";
import { useCoreStore } from "../../../lib/core/core-store";
import { REGION_POINTS, regionOf, type Region } from "../../../lib/core/regions";

type LonLat = [number, number];

const CONTINENTS: LonLat[][] = [
  [[-168, 66], [-140, 70], [-95, 72], [-75, 62], [-60, 50], [-67, 44], [-80, 25], [-97, 18], [-88, 15], [-80, 8], [-105, 20], [-118, 32], [-125, 48], [-140, 60], [-165, 55]],
  [[-80, 10], [-60, 8], [-35, -7], [-40, -22], [-58, -38], [-70, -55], [-75, -40], [-72, -18], [-81, -5]],
  [[-10, 36], [-9, 44], [-2, 48], [-4, 50], [5, 54], [8, 57], [5, 62], [20, 70], [30, 70], [40, 65], [40, 45], [28, 41], [15, 38], [0, 38]],
  [[-6, 50], [2, 51], [-2, 58], [-6, 56]],
  [[-17, 21], [-10, 35], [10, 37], [32, 31], [43, 12], [51, 11], [40, -15], [30, -34], [18, -35], [12, -17], [9, 4], [-8, 4], [-17, 14]],
  [[40, 65], [60, 72], [100, 77], [140, 72], [180, 68], [160, 58], [140, 50], [130, 42], [122, 30], [120, 22], [108, 18], [105, 10], [100, 14], [95, 20], [90, 22], [80, 8], [72, 20], [60, 25], [50, 28], [40, 40], [40, 45]],
  [[130, 31], [141, 36], [142, 44], [139, 40]],
  [[114, -22], [130, -12], [142, -11], [153, -27], [147, -38], [135, -35], [115, -34]],
];

const path = (ring: LonLat[]) =>
  ring.map(([lon, lat], i) => (i ? "L" : "M") + (((lon + 180) / 360) * 1000).toFixed(1) + " " + (((90 - lat) / 180) * 500).toFixed(1)).join(" ") + "Z";

export function WorldMap() {
  const { t } = useTranslation();
  const snapshot = useCoreStore((s) => s.snapshot);
  const connected = snapshot.phase === "connected";
  const regions = new Set<Region>();
  for (const node of snapshot.profile?.nodes ?? []) {
    const region = regionOf(node.name);
    if (region) regions.add(region);
  }
  const selectedRegion = snapshot.selected ? regionOf(snapshot.selected) : null;
  return (
    <svg data-testid="world-map" role="img" aria-label={t("core.map.label")} viewBox="0 40 1000 400" className="h-full w-full">
      {CONTINENTS.map((ring, i) => (
        <path key={i} d={path(ring)} strokeLinejoin="round" strokeWidth={6} className="fill-slate-200 stroke-slate-200 dark:fill-slate-800 dark:stroke-slate-800" />
      ))}
      {[...regions].map((region) => {
        const { x, y } = REGION_POINTS[region];
        const selected = region === selectedRegion;
        return (
          <g key={region} data-region={region} data-selected={selected || undefined}>
            {selected && connected && (
              <circle cx={x} cy={y} r={10} className="fill-emerald-400/40">
                <animate attributeName="r" values="8;22;8" dur="2.4s" repeatCount="indefinite" />
                <animate attributeName="opacity" values="0.8;0;0.8" dur="2.4s" repeatCount="indefinite" />
              </circle>
            )}
            <circle
              cx={x}
              cy={y}
              r={selected ? 9 : 6}
              className={selected ? (connected ? "fill-emerald-500" : "fill-[var(--brand-primary)]") : "fill-sky-500/80"}
              stroke="white"
              strokeWidth={selected ? 2 : 1}
            />
          </g>
        );
      })}
    </svg>
  );
}
