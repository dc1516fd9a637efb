// Where a sign-in returns to, from the sign-in page's query.
const CYCLES = ["month_price", "quarter_price", "half_year_price", "year_price", "two_year_price", "three_year_price"];
const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function returnPath(search: string): string {
  const query = new URLSearchParams(search);
  const orders = query.getAll("commerce_order");
  if (orders.length === 1 && UUID.test(orders[0]!)) {
    return "/dashboard/order/?source=commerce&id=" + orders[0]!.toLowerCase();
  }
  const plans = query.getAll("guest_plan");
  const cycles = query.getAll("guest_cycle");
  if (plans.length === 1 && /^[1-9][0-9]*$/.test(plans[0]!) && Number.isSafeInteger(Number(plans[0])) && cycles.length <= 1) {
    const cycle = cycles[0] ?? "month_price";
    if (CYCLES.includes(cycle)) return "/dashboard/plan/?id=" + plans[0] + "&cycle=" + cycle;
  }
  return "/dashboard/";
}
