import { SignedInOnly } from "../../frame/guards";
import { HomePage } from "./HomePage";

export function HomeRoute() {
  return (
    <SignedInOnly>
      <HomePage />
    </SignedInOnly>
  );
}
