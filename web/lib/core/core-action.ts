// The one wrapper for `core_action`: outside the shell it fails at once with the native-only
// copy; a rejected call's text becomes user copy (fallback "operationFailed").
import { invoke, isNative, NATIVE_ONLY } from "../bridge";
import { toUserMessage } from "../errors/error-mapper";
import { requestLanguage } from "../i18n/languages";

export class CoreActionError extends Error {
  constructor(
    message: string,
    readonly raw: string,
  ) {
    super(message);
    this.name = "CoreActionError";
  }
}

export async function coreAction<T = unknown>(op: string, args: Record<string, unknown> | null = null): Promise<T> {
  const language = requestLanguage();
  if (!isNative()) throw new CoreActionError(toUserMessage(NATIVE_ONLY, language), NATIVE_ONLY);
  try {
    return await invoke<T>("core_action", { op, args });
  } catch (error) {
    const raw = error instanceof Error ? error.message : String(error);
    throw new CoreActionError(toUserMessage(raw, language, "operationFailed"), raw);
  }
}
