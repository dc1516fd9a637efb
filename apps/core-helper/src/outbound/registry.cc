/*
 * Keeps the table from a `proxies` entry's type to the factory that builds it, and the field
 * readers those factories share. The standard table is filled on first use and then handed out as
 * const, so callers can only look types up. The required readers report a bad field as an error
 * naming the node, while the optional ones quietly fall back.
 */
#include "outbound/basic_outbounds.h"
#include "outbound/outbound.h"

namespace orvalo::helper {

void OutboundRegistry::add(std::string type, OutboundFactory factory) {
  // Assignment, not insertion: adding a type a second time replaces its factory.
  factories_[std::move(type)] = std::move(factory);
}

const OutboundFactory* OutboundRegistry::find(std::string_view type) const {
  auto found = factories_.find(type);
  return found == factories_.end() ? nullptr : &found->second;
}

const OutboundRegistry& OutboundRegistry::standard() {
  // A local static is initialised once, even with several threads calling. The lambda is needed
  // because add() cannot be called on the const object.
  static const OutboundRegistry registry = [] {
    OutboundRegistry r;
    r.add("direct", [](const nlohmann::ordered_json& entry) -> std::expected<OutboundPtr, std::string> {
      return make_direct(optional_string(entry, "name"));
    });
    r.add("reject", [](const nlohmann::ordered_json& entry) -> std::expected<OutboundPtr, std::string> {
      return make_reject(optional_string(entry, "name"));
    });
    r.add("socks5", socks5_from_entry);
    r.add("http", http_from_entry);
    register_protocol_outbounds(r);
    return r;
  }();
  return registry;
}

namespace {
std::string node_label(const nlohmann::ordered_json& entry) {
  auto name = optional_string(entry, "name");
  return name.empty() ? std::string("节点") : "节点 " + name;
}
}  // namespace

std::expected<std::string, std::string> required_string(const nlohmann::ordered_json& entry,
                                                        std::string_view field) {
  auto found = entry.find(field);
  // Missing, non-string and empty values share one message. A number is refused here, though
  // optional_string would turn it into text.
  if (found == entry.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::unexpected(node_label(entry) + " 缺少字段 " + std::string(field));
  }
  return found->get<std::string>();
}

std::string optional_string(const nlohmann::ordered_json& entry, std::string_view field) {
  auto found = entry.find(field);
  if (found == entry.end()) {
    return {};
  }
  if (found->is_string()) {
    return found->get<std::string>();
  }
  // A YAML name such as 123 arrives as an integer and becomes "123"; fractions, booleans and null
  // read as empty, like a missing field.
  if (found->is_number_integer()) {
    return std::to_string(found->get<long long>());
  }
  return {};
}

std::expected<std::uint16_t, std::string> required_port(const nlohmann::ordered_json& entry,
                                                        std::string_view field) {
  auto found = entry.find(field);
  // -1 marks "nothing usable", so the range check below also covers missing fields and wrong
  // types.
  long long value = -1;
  if (found != entry.end() && found->is_number_integer()) {
    value = found->get<long long>();
  } else if (found != entry.end() && found->is_string()) {
    const auto& text = found->get_ref<const std::string&>();
    // Digits only and at most five of them, so stoll cannot throw: "443" gives 443, "99999" parses
    // and fails the range check, "-1" is never parsed.
    if (!text.empty() && text.size() <= 5 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      value = std::stoll(text);
    }
  }
  if (value < 1 || value > 65535) {
    return std::unexpected(node_label(entry) + " 的 " + std::string(field) + " 不是有效端口");
  }
  return static_cast<std::uint16_t>(value);
}

bool optional_bool(const nlohmann::ordered_json& entry, std::string_view field, bool fallback) {
  auto found = entry.find(field);
  // Only a real boolean counts; the string "true" yields the fallback.
  if (found == entry.end() || !found->is_boolean()) {
    return fallback;
  }
  return found->get<bool>();
}

}  // namespace orvalo::helper
