import { ScreenFrame } from "../ScreenFrame";

export function PlanPage() {
  return <ScreenFrame titleKey="dashboard.screens.plan" />;
}
