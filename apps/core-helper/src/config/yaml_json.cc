#include "config/yaml_json.h"

#include <libfyaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <regex>

namespace orvalo::helper {
namespace {

using nlohmann::ordered_json;

struct DocumentDeleter {
  void operator()(fy_document* document) const { fy_document_destroy(document); }
};

bool is_integer_text(std::string_view text) {
  std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (start == text.size()) {
    return false;
  }
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  return true;
}

ordered_json plain_scalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") {
    return true;
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return false;
  }
  if (is_integer_text(text)) {
    std::string_view digits = text[0] == '+' ? text.substr(1) : text;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) {
      return value;
    }
    return std::string(text);
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o')) {
    long long value = 0;
    int base = text[1] == 'x' ? 16 : 8;
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, base);
    if (error == std::errc() && end == text.data() + text.size()) {
      return value;
    }
    return std::string(text);
  }
  static const std::regex kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (std::regex_match(text.begin(), text.end(), kFloat)) {
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return std::string(text);
}

std::string scalar_text(fy_node* node) {
  std::size_t length = 0;
  const char* data = fy_node_get_scalar(node, &length);
  return data == nullptr ? std::string() : std::string(data, length);
}

bool convert(fy_node* node, ordered_json& out, int depth) {
  if (depth > 256) {
    return false;
  }
  if (node == nullptr) {
    out = nullptr;
    return true;
  }
  switch (fy_node_get_type(node)) {
    case FYNT_SCALAR: {
      std::size_t tag_length = 0;
      const char* tag = fy_node_get_tag(node, &tag_length);
      std::string tag_text = tag == nullptr ? std::string() : std::string(tag, tag_length);
      std::string text = scalar_text(node);
      if (tag_text == "!!str" || tag_text == "tag:yaml.org,2002:str" ||
          fy_node_get_style(node) != FYNS_PLAIN) {
        out = std::move(text);
      } else {
        out = plain_scalar(text);
      }
      return true;
    }
    case FYNT_SEQUENCE: {
      out = ordered_json::array();
      void* iterator = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(node, &iterator)) {
        ordered_json value;
        if (!convert(item, value, depth + 1)) {
          return false;
        }
        out.push_back(std::move(value));
      }
      return true;
    }
    case FYNT_MAPPING: {
      out = ordered_json::object();
      void* iterator = nullptr;
      while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iterator)) {
        fy_node* key = fy_node_pair_key(pair);
        if (key == nullptr || fy_node_get_type(key) != FYNT_SCALAR) {
          return false;
        }
        ordered_json value;
        if (!convert(fy_node_pair_value(pair), value, depth + 1)) {
          return false;
        }
        out[scalar_text(key)] = std::move(value);
      }
      return true;
    }
  }
  return false;
}

void discard_diagnostic(fy_diag*, void*, const char*, size_t) {}

struct DiagDeleter {
  void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};

}  // namespace

std::expected<ordered_json, std::string> yaml_to_json(std::string_view text) {
  // Parse errors become our one message; the library's own text would only
  // reach standard error, which the client reads as the validation result.
  fy_diag_cfg diag_config;
  fy_diag_cfg_default(&diag_config);
  diag_config.fp = nullptr;
  diag_config.output_fn = discard_diagnostic;
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diag_config));
  fy_parse_cfg config{};
  config.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_RESOLVE_DOCUMENT);
  config.diag = diag.get();
  std::unique_ptr<fy_document, DocumentDeleter> document(
      fy_document_build_from_string(&config, text.data(), text.size()));
  if (!document) {
    return std::unexpected(std::string("配置不是有效的 YAML"));
  }
  ordered_json out;
  if (!convert(fy_document_root(document.get()), out, 0)) {
    return std::unexpected(std::string("配置不是有效的 YAML"));
  }
  return out;
}

}  // namespace orvalo::helper
