// Size limits shared by the subscription functions.
#pragma once

#include <cstddef>

namespace orvalo::subscription {

// Subscriptions, provider lists and generated configurations: 8 MiB each.
inline constexpr std::size_t kMaxSubscriptionBytes = 8u * 1024u * 1024u;

}  // namespace orvalo::subscription
