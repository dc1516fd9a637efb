import { ScreenFrame } from "../ScreenFrame";

export function MorePage() {
  return <ScreenFrame titleKey="dashboard.screens.more" />;
}
