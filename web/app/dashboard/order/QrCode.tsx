// A QR code drawn as SVG from the payment payload (already checked by the checkout rules).
import qrcode from "qrcode-generator";

export function QrCode({ text, size = 200 }: { text: string; size?: number }) {
  const qr = qrcode(0, "M");
  qr.addData(text);
  qr.make();
  const count = qr.getModuleCount();
  const cells: string[] = [];
  for (let r = 0; r < count; r++) for (let c = 0; c < count; c++) if (qr.isDark(r, c)) cells.push(`M${c + 4} ${r + 4}h1v1h-1z`);
  return (
    <svg role="img" aria-label="QR" data-testid="payment-qr" width={size} height={size} viewBox={`0 0 ${count + 8} ${count + 8}`} className="rounded-lg bg-white">
      <rect width="100%" height="100%" fill="#fff" />
      <path d={cells.join("")} fill="#000" />
    </svg>
  );
}
