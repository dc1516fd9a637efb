import { ScreenFrame } from "../ScreenFrame";

export function ConnectionsPage() {
  return <ScreenFrame titleKey="dashboard.screens.connections" />;
}
