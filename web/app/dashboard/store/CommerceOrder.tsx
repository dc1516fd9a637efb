// A store order (`/dashboard/order/?source=commerce&id=`).
import { useTranslation } from "react-i18next";

export function CommerceOrder({ id }: { id: string }) {
  const { t } = useTranslation();
  return <p className="mt-4 text-sm text-slate-500" data-testid="commerce-order">{t("account.order.tradeNo")}: {id}</p>;
}
