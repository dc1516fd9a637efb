// with_deadline: races an operation against a timer on the same executor.
// Included by outbound.h; not meant to be included on its own.
#pragma once

#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace orvalo::helper {

template <typename T>
asio::awaitable<std::expected<T, std::string>> with_deadline(
    asio::awaitable<std::expected<T, std::string>> operation, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome =
      co_await (std::move(operation) || timer.async_wait(use_tuple));
  if (outcome.index() == 0) {
    co_return std::move(std::get<0>(outcome));
  }
  co_return std::unexpected(std::string("timed out"));
}

}  // namespace orvalo::helper
