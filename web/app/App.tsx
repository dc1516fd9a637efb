// The application frame around every page, in order: theme, language, the frame's effects,
// branding (with its colour scope and customisation slots), the routes, and the toast area.
import { I18nextProvider } from "react-i18next";
import i18next from "i18next";
import { Route, Routes } from "react-router";
import { BrandingProvider } from "../lib/branding/BrandingProvider";
import { AppEffects } from "./frame/AppEffects";
import { ThemeProvider } from "./frame/ThemeProvider";
import { Toasts } from "./frame/Toasts";
import { ScreenBoundary } from "./frame/ErrorBoundary";
import { WelcomePage } from "./welcome/WelcomePage";
import { LoginPage } from "./login/LoginPage";
import { SignUpPage } from "./sign-up/SignUpPage";
import { ForgotPasswordPage } from "./forgot-password/ForgotPasswordPage";
import { VerifyPage } from "./verify/VerifyPage";
import { GuestCheckoutPage } from "./guest-checkout/GuestCheckoutPage";
import { NotFoundPage } from "./not-found/NotFoundPage";
import { DashboardFrame } from "./dashboard/DashboardFrame";
import { dashboardRoutes } from "./dashboard/routes";

export function App() {
  return (
    <ThemeProvider>
      <I18nextProvider i18n={i18next}>
        <AppEffects />
        <BrandingProvider>
          <ScreenBoundary>
            <Routes>
              <Route path="/" element={<WelcomePage />} />
              <Route path="/login" element={<LoginPage />} />
              <Route path="/sign-up" element={<SignUpPage />} />
              <Route path="/forgot-password" element={<ForgotPasswordPage />} />
              <Route path="/verify" element={<VerifyPage />} />
              <Route path="/guest-checkout" element={<GuestCheckoutPage />} />
              <Route path="/dashboard" element={<DashboardFrame />}>
                {dashboardRoutes.map((route) =>
                  route.path === "" ? (
                    <Route key="index" index element={route.element} />
                  ) : (
                    <Route key={route.path} path={route.path} element={route.element} />
                  ),
                )}
                <Route path="*" element={<NotFoundPage />} />
              </Route>
              <Route path="*" element={<NotFoundPage />} />
            </Routes>
          </ScreenBoundary>
          <Toasts />
        </BrandingProvider>
      </I18nextProvider>
    </ThemeProvider>
  );
}
