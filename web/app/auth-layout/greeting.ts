// The greeting of the decorative visual by the local hour.
export function greetingKey(hour: number): string {
  if (hour < 5) return "auth.greetings.night";
  if (hour < 12) return "auth.greetings.morning";
  if (hour < 18) return "auth.greetings.afternoon";
  if (hour < 22) return "auth.greetings.evening";
  return "auth.greetings.night";
}
