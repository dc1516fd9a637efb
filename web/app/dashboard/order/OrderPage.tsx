import { ScreenFrame } from "../ScreenFrame";

export function OrderPage() {
  return <ScreenFrame titleKey="dashboard.screens.order" />;
}
