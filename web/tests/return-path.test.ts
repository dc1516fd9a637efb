import { describe, expect, it } from "vitest";
import { returnPath } from "../app/login/return-path";
import { activeNarrowKey } from "../app/dashboard/nav";

describe("sign-in return path", () => {
  it.each([
    ["", "/dashboard/"],
    ["?guest_plan=007", "/dashboard/"],
    ["?guest_plan=12&guest_cycle=year_price", "/dashboard/plan/?id=12&cycle=year_price"],
    ["?guest_plan=12", "/dashboard/plan/?id=12&cycle=month_price"],
    ["?guest_plan=12&guest_cycle=year_price&guest_cycle=month_price", "/dashboard/"],
    ["?guest_plan=12&guest_cycle=weekly", "/dashboard/"],
    ["?guest_plan=99999999999999999999", "/dashboard/"],
    ["?commerce_order=AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE&guest_plan=3", "/dashboard/order/?source=commerce&id=aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"],
    ["?commerce_order=not-a-uuid&guest_plan=3", "/dashboard/plan/?id=3&cycle=month_price"],
  ])("%s → %s", (search, expected) => {
    expect(returnPath(search)).toBe(expected);
  });
});

describe("narrow navigation", () => {
  it.each([
    ["/dashboard/", "connect"],
    ["/dashboard/nodes", "nodes"],
    ["/dashboard/plan/", "plans"],
    ["/dashboard/order/", "profile"],
    ["/dashboard/profile/orders/", "profile"],
    ["/dashboard/tickets/", "more"],
    ["/dashboard/settings/", "more"],
  ])("%s lights %s", (path, key) => {
    expect(activeNarrowKey(path)).toBe(key);
  });
});
