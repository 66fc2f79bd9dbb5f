// Compiled-in host lists of the navigation policy and the HTTP client's allow-list. These are
// deployment values (identity providers, backend service, checkout provider, our own web apps).
#pragma once

#include <string_view>

namespace kiv::config {

// Sign-in pages allowed in popups and kept in the app.
inline constexpr std::string_view kAccountHosts[] = {"accounts.google.com", "accounts.youtube.com", "appleid.apple.com"};
// What Google's sign-in page loads from.
inline constexpr std::string_view kGoogleSupportHosts[] = {"www.google.com", "ssl.gstatic.com", "www.gstatic.com"};
// The hosted backend's shared domain: a host matches when it ends with this and is longer.
inline constexpr std::string_view kBackendDomainSuffix = ".supabase.co";
// The storefront domain (its subdomains count too), the checkout host and the webhook host.
inline constexpr std::string_view kStorefrontDomain = "myshopify.com";
inline constexpr std::string_view kCheckoutHosts[] = {"myshopify.com", "checkout.stripe.com", "hooks.stripe.com"};
// A host that does not exist: a popup navigating there asks to be closed.
inline constexpr std::string_view kSentinelCloseHost = "kiv-closing.invalid";

// The HTTP client's allow-list: six origins (every path) and Google's token endpoint exactly.
inline constexpr std::string_view kHttpAllowList[] = {
    "https://app.kivora.com/*",
    "https://app.kivdesk.com/*",
    "https://app.kivcoach.com/*",
    "https://app.kivsignals.com/*",
    "https://kivoraprodproject00000.supabase.co/*",
    "https://kivorastageproject0000.supabase.co/*",
    "https://oauth2.googleapis.com/token",
};

}  // namespace kiv::config
