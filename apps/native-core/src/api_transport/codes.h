// The API transport's error codes.
//
// These upper-case strings are the whole contract with the web interface,
// which maps each to its own text; they are never translated here. Every
// failure of the transport is exactly one of them.
#pragma once

namespace orvalo::api_transport::code {

inline constexpr const char* kRequestInvalid = "API_PROXY_REQUEST_INVALID";
inline constexpr const char* kTransportFailed = "API_PROXY_TRANSPORT_FAILED";
inline constexpr const char* kOriginInvalid = "API_PROXY_ORIGIN_INVALID";
inline constexpr const char* kNotInitialized = "API_PROXY_NOT_INITIALIZED";
inline constexpr const char* kNotConfigured = "API_PROXY_NOT_CONFIGURED";
inline constexpr const char* kConfigUnavailable = "API_PROXY_CONFIG_UNAVAILABLE";
inline constexpr const char* kConfigInvalid = "API_PROXY_CONFIG_INVALID";
inline constexpr const char* kSaveFailed = "API_PROXY_SAVE_FAILED";
inline constexpr const char* kStartFailed = "API_PROXY_START_FAILED";
inline constexpr const char* kRequestFailed = "API_PROXY_REQUEST_FAILED";
inline constexpr const char* kResponseTooLarge = "API_PROXY_RESPONSE_TOO_LARGE";
inline constexpr const char* kLocalOrigin = "API_PROXY_LOCAL_ORIGIN";
inline constexpr const char* kTestBusy = "API_PROXY_TEST_BUSY";
inline constexpr const char* kTestCancelled = "API_PROXY_TEST_CANCELLED";
inline constexpr const char* kTestFailed = "API_PROXY_TEST_FAILED";
inline constexpr const char* kTestTimeout = "API_PROXY_TEST_TIMEOUT";

}  // namespace orvalo::api_transport::code
