// The dashboard's screens, by path below `/dashboard/`.
import type { ReactElement } from "react";
import { HomeRoute } from "./home/HomeRoute";
import { NodesPage } from "./nodes/NodesPage";
import { ConnectionsPage } from "./connections/ConnectionsPage";
import { SettingsPage } from "./settings/SettingsPage";
import { PlanPage } from "./plan/PlanPage";
import { OrderPage } from "./order/OrderPage";
import { StorePage } from "./store/StorePage";
import { ProfilePage } from "./profile/ProfilePage";
import { OrdersPage } from "./profile/orders/OrdersPage";
import { UsagePage } from "./usage/UsagePage";
import { TicketsPage } from "./tickets/TicketsPage";
import { MorePage } from "./more/MorePage";
import { CheckinsPage } from "./more/checkins/CheckinsPage";

export const dashboardRoutes: { path: string; element: ReactElement }[] = [
  { path: "", element: <HomeRoute /> },
  { path: "nodes", element: <NodesPage /> },
  { path: "connections", element: <ConnectionsPage /> },
  { path: "settings", element: <SettingsPage /> },
  { path: "plan", element: <PlanPage /> },
  { path: "order", element: <OrderPage /> },
  { path: "store", element: <StorePage /> },
  { path: "profile", element: <ProfilePage /> },
  { path: "profile/orders", element: <OrdersPage /> },
  { path: "usage", element: <UsagePage /> },
  { path: "tickets", element: <TicketsPage /> },
  { path: "more", element: <MorePage /> },
  { path: "more/checkins", element: <CheckinsPage /> },
];
