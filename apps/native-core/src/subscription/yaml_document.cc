#include "subscription/yaml_document.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "subscription/yaml_writer.h"
#include "url/url.h"

namespace orvalo::yaml {
namespace {

void silent(fy_diag*, void*, const char*, size_t) {}

struct DiagHolder {
  fy_diag* diag = nullptr;
  DiagHolder() {
    fy_diag_cfg cfg;
    fy_diag_cfg_default(&cfg);
    cfg.fp = nullptr;
    cfg.output_fn = silent;
    diag = fy_diag_create(&cfg);
  }
  ~DiagHolder() {
    if (diag != nullptr) fy_diag_destroy(diag);
  }
};

// Counts the nodes and depth a document would have once every alias is
// replaced by a copy of its anchor, without building it. Anchors come before
// their aliases, so visiting in document order finds every target already
// measured and the recursion stays as deep as the text's own nesting.
class Expansion {
 public:
  bool within_limits(fy_node* root) {
    Cost cost = measure(root);
    return !failed_ && cost.nodes <= kMaxExpandedNodes && cost.depth <= kMaxExpandedDepth;
  }

 private:
  struct Cost {
    std::size_t nodes = 0;
    std::size_t depth = 0;
  };

  Cost measure(fy_node* node) {
    if (node == nullptr || failed_) return {1, 1};
    if (fy_node_is_alias(node)) {
      fy_node* target = fy_node_resolve_alias(node);
      if (target == nullptr) {
        failed_ = true;
        return {};
      }
      auto known = memo_.find(target);
      if (known != memo_.end()) return known->second;
      // An alias to a node still being measured refers to itself.
      if (!in_progress_.emplace(target, true).second) {
        failed_ = true;
        return {};
      }
      Cost cost = measure(target);
      in_progress_.erase(target);
      return cost;
    }
    Cost total{1, 1};
    auto add = [&](Cost child) {
      total.nodes = std::min(total.nodes + child.nodes, kMaxExpandedNodes + 1);
      total.depth = std::max(total.depth, child.depth + 1);
    };
    in_progress_.emplace(node, true);
    if (fy_node_is_sequence(node)) {
      void* iter = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(node, &iter)) add(measure(item));
    } else if (fy_node_is_mapping(node)) {
      void* iter = nullptr;
      while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
        add(measure(fy_node_pair_key(pair)));
        add(measure(fy_node_pair_value(pair)));
      }
    }
    in_progress_.erase(node);
    if (total.nodes > kMaxExpandedNodes) failed_ = true;
    if (fy_node_get_anchor(node) != nullptr) memo_.emplace(node, total);
    return total;
  }

  bool failed_ = false;
  std::unordered_map<fy_node*, Cost> memo_;
  std::unordered_map<fy_node*, bool> in_progress_;
};

// Clash configurations key every mapping by a plain value; a sequence or
// mapping used as a key ("? [a]" or "[a]: 1") is refused, since the core
// could not read it and the writer cannot always write it back.
bool keys_are_scalars(fy_node* root) {
  std::vector<fy_node*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    fy_node* node = pending.back();
    pending.pop_back();
    switch (fy_node_get_type(node)) {
      case FYNT_SEQUENCE: {
        void* iter = nullptr;
        while (fy_node* item = fy_node_sequence_iterate(node, &iter)) {
          if (fy_node_get_type(item) != FYNT_SCALAR) pending.push_back(item);
        }
        break;
      }
      case FYNT_MAPPING: {
        void* iter = nullptr;
        while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
          fy_node* key = fy_node_pair_key(pair);
          if (key != nullptr && fy_node_get_type(key) != FYNT_SCALAR) return false;
          fy_node* value = fy_node_pair_value(pair);
          if (value != nullptr && fy_node_get_type(value) != FYNT_SCALAR) pending.push_back(value);
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Whether the text can hold a collection used as a key at all: that needs an
// explicit key ("?" and a blank), a flow collection closed right before a
// ':' ("[a]: 1"), or a flow collection opened as an entry of a flow mapping
// ("{[a]}", caught here as '[' or '{' right after '{' or ','). Block-style
// subscriptions have none of these, and the walk over every node is
// skipped; the writer refuses such keys in any case.
bool may_have_collection_keys(std::string_view text) {
  char previous = '\n';  // last character that is not a space or tab
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '?') {
      if (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n' ||
          text[i + 1] == '\r') {
        return true;
      }
    } else if (c == ']' || c == '}') {
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == ':') return true;
    } else if ((c == '[' || c == '{') && (previous == '{' || previous == ',')) {
      return true;
    }
    if (c != ' ' && c != '\t') previous = c;
  }
  return false;
}

// YAML streams hold printable characters only: no C0 controls but tab and
// line breaks, no DEL, no C1 controls but NEL. libfyaml lets some through and
// would then write them back raw (a NUL even cuts the written text short),
// so they are refused here; escaped forms ("\x01" in double quotes) stay
// allowed.
bool printable(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Runs of printable ASCII, the bulk of any subscription, eight at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      // A byte below 0x20, 0x7f or 0x80 and above stops the fast path.
      bool low = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
      bool del = (((word ^ (kOnes * 0x7f)) - kOnes) & ~(word ^ (kOnes * 0x7f)) & kHigh) != 0;
      if (low || del || (word & kHigh) != 0) break;
      p += 8;
    }
    if (p >= end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0x7f) return false;
    if (c == 0xc2 && p + 1 < end) {
      auto next = static_cast<unsigned char>(p[1]);
      if (next >= 0x80 && next <= 0x9f && next != 0x85) return false;
    }
    ++p;
  }
  return true;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  for (auto option : options) {
    if (text == option) return true;
  }
  return false;
}

bool all_digits(std::string_view text, bool (*digit)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!digit(c)) return false;
  }
  return true;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_core_number(std::string_view text) {
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && (unsigned_text[0] == '-' || unsigned_text[0] == '+')) unsigned_text.remove_prefix(1);
  if (all_digits(unsigned_text, is_decimal)) return true;
  if (text.starts_with("0o") && all_digits(text.substr(2), is_octal)) return true;
  if (text.starts_with("0x") && all_digits(text.substr(2), is_hex)) return true;
  if (one_of(unsigned_text, {".inf", ".Inf", ".INF"}) || one_of(text, {".nan", ".NaN", ".NAN"})) return true;
  // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0;
  const std::string_view t = unsigned_text;
  std::size_t int_digits = 0;
  while (i < t.size() && is_decimal(t[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_decimal(t[i])) ++i, ++frac_digits;
  } else if (int_digits == 0) {
    return false;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_decimal(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

std::string_view tag_of(fy_node* node) {
  std::size_t len = 0;
  const char* tag = fy_node_get_tag(node, &len);
  return tag == nullptr ? std::string_view() : std::string_view(tag, len);
}

}  // namespace

std::optional<YamlDocument> YamlDocument::parse(std::string_view text, Text lifetime) {
  if (!url::is_valid_utf8(text) || !printable(text)) return std::nullopt;
  DiagHolder diag;
  if (diag.diag == nullptr) return std::nullopt;
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  cfg.diag = diag.diag;
  fy_parser* parser = fy_parser_create(&cfg);
  if (parser == nullptr) return std::nullopt;
  // Nodes keep pointing into the parsed text, also once copied into another
  // document; unless the caller keeps the text alive, the parser gets a
  // buffer of its own, which libfyaml frees with the last node using it.
  if (lifetime == Text::kBorrowed) {
    if (fy_parser_set_string(parser, text.data(), text.size()) != 0) {
      fy_parser_destroy(parser);
      return std::nullopt;
    }
  } else {
    char* owned = static_cast<char*>(std::malloc(text.size() + 1));
    if (owned == nullptr) {
      fy_parser_destroy(parser);
      return std::nullopt;
    }
    std::memcpy(owned, text.data(), text.size());
    owned[text.size()] = '\0';
    if (fy_parser_set_malloc_string(parser, owned, text.size()) != 0) {
      std::free(owned);
      fy_parser_destroy(parser);
      return std::nullopt;
    }
  }
  fy_document* doc = fy_parse_load_document(parser);
  bool failed = fy_parser_get_stream_error(parser);
  if (doc != nullptr && !failed) {
    // A second document in the stream is refused, not silently ignored.
    fy_document* extra = fy_parse_load_document(parser);
    if (extra != nullptr || fy_parser_get_stream_error(parser)) {
      failed = true;
      if (extra != nullptr) fy_parse_document_destroy(parser, extra);
    }
  }
  if (failed) {
    if (doc != nullptr) fy_parse_document_destroy(parser, doc);
    fy_parser_destroy(parser);
    return std::nullopt;
  }
  fy_parser_destroy(parser);
  if (doc == nullptr) {
    doc = fy_document_create(nullptr);
    if (doc == nullptr) return std::nullopt;
    return YamlDocument(doc);
  }
  YamlDocument result(doc);
  // Aliases and merge keys need both a '*' or "<<" in the text; most
  // subscriptions have neither and skip the measuring walk.
  if (text.find('*') != std::string_view::npos || text.find("<<") != std::string_view::npos) {
    if (!Expansion().within_limits(result.root())) return std::nullopt;
    if (fy_document_resolve(doc) != 0) return std::nullopt;
  }
  if (may_have_collection_keys(text) && !keys_are_scalars(result.root())) return std::nullopt;
  return result;
}

YamlDocument YamlDocument::empty() { return YamlDocument(fy_document_create(nullptr)); }

YamlDocument::YamlDocument(YamlDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

YamlDocument& YamlDocument::operator=(YamlDocument&& other) noexcept {
  if (this != &other) {
    if (doc_ != nullptr) fy_document_destroy(doc_);
    doc_ = other.doc_;
    other.doc_ = nullptr;
  }
  return *this;
}

YamlDocument::~YamlDocument() {
  if (doc_ != nullptr) fy_document_destroy(doc_);
}

fy_node* YamlDocument::root() const { return doc_ == nullptr ? nullptr : fy_document_root(doc_); }

bool YamlDocument::set_root(fy_node* node) { return doc_ != nullptr && fy_document_set_root(doc_, node) == 0; }

std::optional<std::string> YamlDocument::emit() const {
  if (doc_ == nullptr) return std::nullopt;
  auto written = write_block_yaml(root());
  if (!written) return std::nullopt;
  return std::move(*written);
}

bool is_mapping(fy_node* node) { return node != nullptr && fy_node_is_mapping(node); }
bool is_sequence(fy_node* node) { return node != nullptr && fy_node_is_sequence(node); }
bool is_scalar(fy_node* node) { return node != nullptr && fy_node_is_scalar(node) && !fy_node_is_alias(node); }

bool is_string(fy_node* node) {
  if (!is_scalar(node)) return false;
  std::string_view tag = tag_of(node);
  if (tag == "!!str" || tag == "tag:yaml.org,2002:str") return true;
  // Nodes we create ourselves have no style yet and read like plain ones.
  enum fy_node_style style = fy_node_get_style(node);
  if (style != FYNS_PLAIN && style != FYNS_ANY) return true;
  std::string_view text = scalar_text(node);
  if (one_of(text, {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE"})) {
    return false;
  }
  return !is_core_number(text);
}

bool is_true(fy_node* node) {
  enum fy_node_style style = is_scalar(node) ? fy_node_get_style(node) : FYNS_ALIAS;
  return (style == FYNS_PLAIN || style == FYNS_ANY) &&
         one_of(scalar_text(node), {"true", "True", "TRUE"}) && tag_of(node) != "!!str";
}

std::string_view scalar_text(fy_node* node) {
  if (!is_scalar(node)) return {};
  std::size_t len = 0;
  const char* text = fy_node_get_scalar(node, &len);
  return text == nullptr ? std::string_view() : std::string_view(text, len);
}

std::optional<std::string_view> string_value(fy_node* node) {
  if (!is_string(node)) return std::nullopt;
  return scalar_text(node);
}

fy_node_pair* find_pair(fy_node* map, std::string_view key) {
  if (!is_mapping(map)) return nullptr;
  return fy_node_mapping_lookup_pair_by_simple_key(map, key.data(), key.size());
}

fy_node* find(fy_node* map, std::string_view key) {
  fy_node_pair* pair = find_pair(map, key);
  return pair == nullptr ? nullptr : fy_node_pair_value(pair);
}

fy_node* take(fy_node* map, std::string_view key) {
  fy_node_pair* pair = find_pair(map, key);
  if (pair == nullptr) return nullptr;
  // Passing the entry's own key node lets libfyaml free the entry whole.
  return fy_node_mapping_remove_by_key(map, fy_node_pair_key(pair));
}

fy_node* take_swapping_last(fy_node* map, std::string_view key) {
  fy_node_pair* pair = find_pair(map, key);
  if (pair == nullptr) return nullptr;
  int index = fy_node_mapping_get_pair_index(map, pair);
  fy_node* value = fy_node_mapping_remove_by_key(map, fy_node_pair_key(pair));
  int count = fy_node_mapping_item_count(map);
  if (index < 0 || index >= count) return value;  // it was the last entry
  // Detach the entries from `index` on, then put the last one first.
  fy_document* doc = fy_node_document(map);
  std::vector<std::pair<fy_node*, fy_node*>> tail;
  while (fy_node_mapping_item_count(map) > index) {
    fy_node_pair* moved = fy_node_mapping_get_by_index(map, index);
    fy_node* moved_key = fy_node_copy(doc, fy_node_pair_key(moved));
    fy_node* moved_value = fy_node_mapping_remove_by_key(map, fy_node_pair_key(moved));
    tail.emplace_back(moved_key, moved_value);
  }
  fy_node_mapping_append(map, tail.back().first, tail.back().second);
  for (std::size_t i = 0; i + 1 < tail.size(); ++i) fy_node_mapping_append(map, tail[i].first, tail[i].second);
  return value;
}

void discard(fy_node* node) {
  if (node != nullptr) fy_node_free(node);
}

fy_node* make_string(fy_document* doc, std::string_view text) {
  // A double-quoted scalar: escape what YAML double quotes require.
  std::string quoted = "\"";
  quoted.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          quoted += "\\x";
          quoted += hex[c >> 4];
          quoted += hex[c & 15];
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  // The node keeps pointing into the text it was built from, so it gets a
  // buffer of its own that the document frees.
  char* owned = static_cast<char*>(std::malloc(quoted.size() + 1));
  if (owned == nullptr) return nullptr;
  std::memcpy(owned, quoted.data(), quoted.size() + 1);
  fy_node* node = fy_node_build_from_malloc_string(doc, owned, quoted.size());
  if (node == nullptr) std::free(owned);
  return node;
}

fy_node* make_plain(fy_document* doc, std::string_view text) {
  return fy_node_create_scalar_copy(doc, text.data(), text.size());
}

fy_node* make_mapping(fy_document* doc) { return fy_node_create_mapping(doc); }
fy_node* make_sequence(fy_document* doc) { return fy_node_create_sequence(doc); }
fy_node* copy(fy_document* doc, fy_node* node) { return fy_node_copy(doc, node); }

bool append(fy_node* map, std::string_view key, fy_node* value) {
  if (value == nullptr) return false;
  fy_document* doc = fy_node_document(map);
  // Keys made of letters, digits, '-' and '_' are written plain, as
  // subscriptions write them; anything else is quoted.
  bool plain = !key.empty();
  for (char c : key) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    plain = plain && word;
  }
  fy_node* key_node = plain ? make_plain(doc, key) : nullptr;
  if (key_node != nullptr && !is_string(key_node)) {
    fy_node_free(key_node);
    key_node = nullptr;
  }
  if (key_node == nullptr) key_node = make_string(doc, key);
  if (key_node == nullptr) return false;
  return fy_node_mapping_append(map, key_node, value) == 0;
}

bool put(fy_node* map, std::string_view key, fy_node* value) {
  if (fy_node_pair* pair = find_pair(map, key)) return fy_node_pair_set_value(pair, value) == 0;
  return append(map, key, value);
}

bool push(fy_node* seq, fy_node* item) { return item != nullptr && fy_node_sequence_append(seq, item) == 0; }

}  // namespace orvalo::yaml
