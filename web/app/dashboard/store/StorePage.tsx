import { ScreenFrame } from "../ScreenFrame";

export function StorePage() {
  return <ScreenFrame titleKey="dashboard.screens.store" />;
}
