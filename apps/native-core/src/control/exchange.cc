#include "control/exchange.h"

#include "base/utf8.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::control {
namespace {

// nlohmann::json keeps object members in a std::map, whose std::string keys
// compare as unsigned bytes: converting to it gives the ascending byte order
// the helper protocol writes.
nlohmann::json sorted_copy(const Json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) out[key] = sorted_copy(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(sorted_copy(item));
    return out;
  }
  switch (value.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::binary: return nlohmann::json::binary(value.get_binary());
    default: return nullptr;
  }
}

Failure channel(const char* text) { return Failure{FailureKind::channel, text}; }

}  // namespace

std::optional<std::string> encode_request(const Json& request) {
  try {
    return sorted_copy(request).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::expected<Json, Failure> exchange(Connection& connection, const Json& request) {
  std::optional<std::string> text = encode_request(request);
  if (!text) return std::unexpected(channel(message::kCannotEncode));
  if (text->size() >= kMaxMessageBytes) return std::unexpected(channel(message::kTooLarge));
  text->push_back('\n');
  if (!connection.write_all(*text)) return std::unexpected(channel(message::kInterrupted));

  // One byte beyond the limit is read so that a line cut at the limit can be
  // told from one that ends exactly there.
  std::string line;
  if (!connection.read_line(line, kMaxMessageBytes + 1) || !base::is_valid_utf8(line)) {
    return std::unexpected(channel(message::kTimedOut));
  }
  if (line.empty() || line.size() > kMaxMessageBytes || line.back() != '\n') {
    return std::unexpected(channel(message::kIncomplete));
  }
  std::optional<Json> answer = base::parse_json(line);
  if (!answer) return std::unexpected(channel(message::kInterrupted));
  if (const Json* error = base::member(*answer, "error"); error != nullptr && error->is_string()) {
    return std::unexpected(Failure{FailureKind::refusal, error->get<std::string>()});
  }
  return std::move(*answer);
}

}  // namespace orvalo::control
