// Checking a runtime configuration with the helper (`--validate`).
//
// The helper reads the configuration from its standard input and exits with
// status 0 when it is valid; otherwise its standard error says why, and the
// text "配置校验超时" there means the helper's own check ran out of time
// (rule resources it could not fetch).
//
// Blocking, on the caller's thread. The helper bounds its own check; we add
// an outer limit (kValidateLimit) after which the helper is killed and the
// check counts as timed out, so that a hung helper cannot hold the session
// controller's lock forever. Thread-safe (no shared state).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalo::helper_process {

inline constexpr std::chrono::seconds kValidateLimit{180};
// At most this much of the helper's standard error is kept.
inline constexpr std::size_t kMaxValidateStderr = 1024 * 1024;

namespace message {
inline constexpr const char* kNoValidator = "缺少配置校验程序，请先运行 npm run prepare:core";
inline constexpr const char* kNoValidateChannel = "校验通道不可用";
inline constexpr const char* kCannotSubmit = "无法提交配置校验";
inline constexpr const char* kNotFinished = "配置校验未完成";
inline constexpr const char* kValidateTimedOut =
    "Mihomo 配置校验超时，请检查规则资源的网络连接；此前可用配置已保留";
inline constexpr const char* kValidateFailed = "Mihomo 配置校验失败，保留此前可用配置";
inline constexpr const char* kHelperTimeoutMarker = "配置校验超时";
}  // namespace message

// Nothing when `helper --validate` accepts `config`, else the user message.
std::expected<void, std::string> validate(const std::filesystem::path& helper,
                                          std::string_view config,
                                          std::chrono::milliseconds limit = kValidateLimit);

}  // namespace orvalo::helper_process
