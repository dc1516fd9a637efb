import { PendingScreen } from "../auth-layout/PendingScreen";

export function VerifyPage() {
  return <PendingScreen titleKey="common.verify.title" subtitleKey="common.verify.prompt" />;
}
