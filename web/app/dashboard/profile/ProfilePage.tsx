import { ScreenFrame } from "../ScreenFrame";

export function ProfilePage() {
  return <ScreenFrame titleKey="dashboard.screens.profile" />;
}
