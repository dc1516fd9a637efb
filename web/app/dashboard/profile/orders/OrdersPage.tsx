import { ScreenFrame } from "../../ScreenFrame";

export function OrdersPage() {
  return <ScreenFrame titleKey="dashboard.screens.orders" />;
}
