// The order page (`/dashboard/order/`): a panel order with `id`, or with `source` "commerce" a
// store order.
import { useTranslation } from "react-i18next";
import { useSearchParams } from "react-router";
import { CommerceOrder } from "../store/CommerceOrder";
import { PanelOrder } from "./PanelOrder";

export function OrderPage() {
  const { t } = useTranslation();
  const [params] = useSearchParams();
  const id = params.get("id");
  const commerce = params.get("source") === "commerce";
  return (
    <section className="mx-auto w-full max-w-5xl p-4 md:p-8" data-testid="order-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.order")}</h1>
      {!id ? (
        <p className="mt-4 text-sm text-slate-500">{t("account.order.notFound")}</p>
      ) : commerce ? (
        <CommerceOrder key={"c" + id} id={id} />
      ) : (
        <PanelOrder key={id} tradeNo={id} />
      )}
    </section>
  );
}
