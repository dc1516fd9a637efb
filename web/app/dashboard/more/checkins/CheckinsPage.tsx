import { ScreenFrame } from "../../ScreenFrame";

export function CheckinsPage() {
  return <ScreenFrame titleKey="dashboard.screens.checkins" />;
}
