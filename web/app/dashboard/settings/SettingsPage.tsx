import { ScreenFrame } from "../ScreenFrame";

export function SettingsPage() {
  return <ScreenFrame titleKey="dashboard.screens.settings" />;
}
