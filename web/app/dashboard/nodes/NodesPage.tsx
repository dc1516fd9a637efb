import { ScreenFrame } from "../ScreenFrame";

export function NodesPage() {
  return <ScreenFrame titleKey="dashboard.screens.nodes" />;
}
