import { PendingScreen } from "../auth-layout/PendingScreen";

export function GuestCheckoutPage() {
  return <PendingScreen titleKey="auth.welcome.buySubscription" />;
}
