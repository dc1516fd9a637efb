import { useTranslation } from "react-i18next";
import { OrderHistory } from "./OrderHistory";

export function OrdersPage() {
  const { t } = useTranslation();
  return (
    <section className="mx-auto w-full max-w-5xl p-4 md:p-8" data-testid="orders-page">
      <h1 className="text-2xl font-bold">{t("dashboard.screens.orders")}</h1>
      <OrderHistory />
    </section>
  );
}
