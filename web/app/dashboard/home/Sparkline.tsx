// A small line chart of recent samples.
export function Sparkline({ values, color, height = 36 }: { values: number[]; color: string; height?: number }) {
  if (values.length < 2) return null;
  const max = Math.max(...values, 1e-9);
  const step = 100 / (values.length - 1);
  const points = values.map((v, i) => (i * step).toFixed(2) + "," + (height - (v / max) * (height - 4) - 2).toFixed(2)).join(" ");
  return (
    <svg data-testid="sparkline" viewBox={"0 0 100 " + height} preserveAspectRatio="none" className="w-full" style={{ height }}>
      <polyline points={"0," + height + " " + points + " 100," + height} fill={color} fillOpacity={0.12} stroke="none" />
      <polyline points={points} fill="none" stroke={color} strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
}
