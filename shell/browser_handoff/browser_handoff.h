// Handing the account panel's login and payment pages to the user's browser.
//
// The addresses come from the panel through the web interface, so they are
// checked strictly before anything is opened: only HTTPS addresses with a
// host ever reach the desktop's URL handler, which would otherwise happily
// start a local program for a `file:` or custom-scheme address. Nothing is
// opened when a check fails. Any thread; `open` decides where the address
// goes (the platform's default-browser facility, or a recorder in tests).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvalo::shell {

using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// The app-authorisation address for a validated request: the origin, then
// "/app-authorize/?id=" and the identifier. Fails with "Invalid login
// origin" (not an absolute URL) or "Invalid login request" (not HTTPS, not
// exactly its own normalised origin, or an identifier that is not 36
// hexadecimal digits and hyphens).
std::expected<std::string, std::string> app_login_address(std::string_view origin,
                                                          std::string_view id);

// The `open_app_login` command: validates, then opens the address. Fails
// with the messages above or "Could not open the login page".
std::expected<void, std::string> open_app_login(std::string_view origin, std::string_view id,
                                                const UrlOpener& open);

// The normalised payment address: HTTPS with a host and no user information;
// path, query and fragment are kept. Fails with "Invalid payment URL".
std::expected<std::string, std::string> checkout_payment_address(std::string_view url);

// The `open_checkout_payment` command. Fails with "Invalid payment URL" or
// "Could not open the payment page".
std::expected<void, std::string> open_checkout_payment(std::string_view url,
                                                       const UrlOpener& open);

}  // namespace orvalo::shell
