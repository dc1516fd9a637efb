/*
 * Walks a YAML value recursively and stops at the first entry that refers to a local file.
 * `screen` does the walking and `screen_entry` judges one key with its value; both public
 * functions are thin entries into `screen`.
 */
#include "subscription/reject_paths.h"

namespace orvalo::subscription {
namespace {

constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemBegin = "-----BEGIN";
constexpr std::size_t kWireguardKeyLength = 44;  // base64 of a 32-byte key

std::expected<void, std::string> screen(fy_node* value, std::string_view skipped_key);

std::expected<void, std::string> screen_entry(fy_node* mapping, std::string_view key, fy_node* value) {
  if (key == "certificate" || key == "ca" || key == "ca-str") {
    auto text = yaml::string_value(value);
    // A value that is not a string passes this test, but `screen` still descends into it.
    if (text && text->find(kPemCertificate) == std::string_view::npos) {
      return std::unexpected("订阅包含不允许的本机文件引用");
    }
  }
  if (key == "private-key") {
    auto text = yaml::string_value(value);
    if (text && text->find(kPemBegin) == std::string_view::npos) {
      // A WireGuard key is bare base64 with no PEM header, so the sibling `type` and the exact
      // length stand in for it: 32 bytes encode to 44 characters.
      auto type = yaml::string_value(yaml::find(mapping, "type"));
      bool wireguard_key = type && *type == "wireguard" && text->size() == kWireguardKeyLength;
      if (!wireguard_key) return std::unexpected("订阅私钥必须为内联内容");
    }
  }
  if (key.size() >= 5 && key.ends_with("-path")) return std::unexpected("订阅包含不允许的文件路径参数");
  return {};
}

std::expected<void, std::string> screen(fy_node* value, std::string_view skipped_key) {
  if (yaml::is_sequence(value)) {
    void* iter = nullptr;
    while (fy_node* item = fy_node_sequence_iterate(value, &iter)) {
      if (auto ok = screen(item, {}); !ok) return ok;
    }
  } else if (yaml::is_mapping(value)) {
    void* iter = nullptr;
    while (fy_node_pair* pair = fy_node_mapping_iterate(value, &iter)) {
      fy_node* key = fy_node_pair_key(pair);
      fy_node* entry_value = fy_node_pair_value(pair);
      if (auto name = yaml::string_value(key)) {
        // The exemption covers the outermost mapping alone; the recursive calls pass an empty key.
        if (!skipped_key.empty() && *name == skipped_key) continue;
        if (auto ok = screen_entry(value, *name, entry_value); !ok) return ok;
      }
      // Outside the string test, so values under non-string keys are screened too.
      if (auto ok = screen(entry_value, {}); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> reject_paths(fy_node* value) { return screen(value, {}); }

std::expected<void, std::string> reject_paths_without(fy_node* mapping, std::string_view skipped_key) {
  return screen(mapping, skipped_key);
}

}  // namespace orvalo::subscription
