import { ScreenFrame } from "../ScreenFrame";

export function HomePage() {
  return <ScreenFrame titleKey="dashboard.screens.home" />;
}
