// Log out: inside the shell the core store is cleared first (which clears the native session),
// then the sign-in; a failure is shown and the user stays signed in.
import { clearAuth, useAuthStore } from "../../lib/auth";
import { isNative } from "../../lib/bridge";
import { useCoreStore } from "../../lib/core/core-store";
import { toUserMessage } from "../../lib/errors/error-mapper";
import { showError } from "../../lib/toast";

export async function logOut(): Promise<boolean> {
  try {
    if (isNative()) await useCoreStore.getState().clear();
    clearAuth();
    useAuthStore.getState().setAuthenticated(false);
    return true;
  } catch (error) {
    showError(toUserMessage(error, undefined, "operationFailed"));
    return false;
  }
}
