// The Asio pieces every coroutine of the helper uses, in one place, because
// their homes move between Asio versions (as_tuple is still experimental in
// Debian 12's Asio 1.22). `use_tuple` completes an operation as a tuple whose
// first element is the error code, so no operation throws.
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace orvalo::helper {

inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace orvalo::helper
