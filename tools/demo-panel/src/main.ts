// `npm start`: runs the demo panel until interrupted. Prints one JSON line with the origin and
// the CA file to trust (ORVALO_EXTRA_CA_FILE); the demo password is never printed.
import { readSettings } from "./settings.js";
import { startDemoPanel } from "./server.js";

async function main(): Promise<void> {
  const settings = readSettings(process.argv.slice(2), process.env);
  const panel = await startDemoPanel(settings);
  process.stdout.write(
    JSON.stringify({
      origin: panel.origin,
      ca_file: panel.caFile,
      board: settings.board,
      demo_account: settings.demoPassword ? settings.demoEmail : null,
    }) + "\n",
  );
  if (!settings.demoPassword) process.stderr.write("ORVALO_DEMO_PASSWORD is not set: no demo account was created; register one instead.\n");
  const stop = () => void panel.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

main().catch((error: unknown) => {
  process.stderr.write("demo panel: " + (error instanceof Error ? error.message : String(error)) + "\n");
  process.exit(1);
});
