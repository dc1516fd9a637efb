import { ScreenFrame } from "../ScreenFrame";

export function TicketsPage() {
  return <ScreenFrame titleKey="dashboard.screens.tickets" />;
}
