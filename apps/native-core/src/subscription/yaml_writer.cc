#include "subscription/yaml_writer.h"

#include <string_view>

#include "subscription/yaml_document.h"

namespace orvalo::yaml {
namespace {

// Longest key written plain; YAML limits implicit keys to 1024 characters.
constexpr std::size_t kMaxPlainKey = 1000;

class Writer {
 public:
  bool ok() const { return ok_; }
  bool collection_key() const { return collection_key_; }
  std::string take() { return std::move(out_); }

  void document(fy_node* root) {
    out_.reserve(1u << 20);
    if (root == nullptr) {
      out_ += "null\n";
      return;
    }
    if (is_collection(root) && !empty_collection(root)) {
      block(root, 0);
    } else {
      inline_value(root, false);
      out_ += '\n';
    }
  }

 private:
  static bool is_collection(fy_node* node) {
    return node != nullptr && (fy_node_is_mapping(node) || fy_node_is_sequence(node));
  }
  static bool empty_collection(fy_node* node) {
    if (fy_node_is_mapping(node)) return fy_node_mapping_is_empty(node);
    return fy_node_sequence_is_empty(node);
  }

  void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

  // A collection written as block lines at `level`, the first line's indent
  // already written when `first_indented` is true.
  void block(fy_node* node, int level, bool first_indented = false) {
    bool first = true;
    if (fy_node_is_mapping(node)) {
      void* iter = nullptr;
      while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iter)) {
        if (!(first && first_indented)) indent(level);
        first = false;
        scalar_key(fy_node_pair_key(pair));
        out_ += ':';
        value_after(fy_node_pair_value(pair), level, /*in_sequence=*/false);
        if (!ok_) return;
      }
    } else {
      void* iter = nullptr;
      while (fy_node* item = fy_node_sequence_iterate(node, &iter)) {
        if (!(first && first_indented)) indent(level);
        first = false;
        out_ += '-';
        value_after(item, level, /*in_sequence=*/true);
        if (!ok_) return;
      }
    }
  }

  // What follows "key:" or "-".
  void value_after(fy_node* value, int level, bool in_sequence) {
    // Nulls are written as "~": libfyaml does not read back a dash or key
    // with nothing after it when a less indented line follows.
    if (value == nullptr) {
      out_ += " ~\n";
      return;
    }
    if (fy_node_is_alias(value)) {
      ok_ = false;
      return;
    }
    if (is_collection(value) && !empty_collection(value)) {
      if (has_tag(value)) {
        out_ += ' ';
        tag(value);
      }
      if (in_sequence && !has_tag(value)) {
        // "- key: value" and "- - item" keep the item on the dash's line.
        out_ += ' ';
        block(value, level + 2, /*first_indented=*/true);
      } else if (!in_sequence && fy_node_is_sequence(value)) {
        // A list under a key starts at the key's own column, as YAML allows;
        // on 20,000-node lists the two spaces saved per line add up.
        out_ += '\n';
        block(value, level);
      } else {
        out_ += '\n';
        block(value, level + 2);
      }
      return;
    }
    out_ += ' ';
    inline_value(value, false);
    out_ += '\n';
  }

  void inline_value(fy_node* node, bool as_key) {
    if (has_tag(node)) {
      tag(node);
      out_ += ' ';
    }
    if (fy_node_is_mapping(node)) {
      out_ += "{}";
    } else if (fy_node_is_sequence(node)) {
      out_ += "[]";
    } else {
      scalar(node, as_key);
    }
  }

  void scalar_key(fy_node* key) {
    if (key == nullptr) {
      out_ += "\"\"";  // never produced by the parser; keeps the text valid
      ok_ = false;
      return;
    }
    if (!fy_node_is_scalar(key)) {
      ok_ = false;
      collection_key_ = true;
      return;
    }
    if (fy_node_is_alias(key)) {
      ok_ = false;
      return;
    }
    inline_value(key, true);
  }

  static bool has_tag(fy_node* node) {
    std::size_t len = 0;
    return fy_node_get_tag(node, &len) != nullptr && len > 0;
  }

  void tag(fy_node* node) {
    std::size_t len = 0;
    const char* text = fy_node_get_tag(node, &len);
    std::string_view t(text, len);
    for (unsigned char c : t) {
      if (c <= 0x20 || c == 0x7f || c == '>') {
        ok_ = false;
        return;
      }
    }
    // "!name" and "!!name" of plain word characters are written as they
    // are; anything else (a full URI, other handles, flow indicators) in
    // the verbatim form "!<...>", which needs no %TAG directive.
    bool shorthand = t.starts_with("!") && t.size() > 1;
    std::string_view name = t.substr(t.starts_with("!!") ? 2 : 1);
    for (char c : name) {
      bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
      shorthand = shorthand && word;
    }
    if (shorthand && !name.empty()) {
      out_ += t;
    } else {
      out_ += "!<";
      out_ += t;
      out_ += '>';
    }
  }

  void scalar(fy_node* node, bool as_key) {
    std::size_t len = 0;
    const char* data = fy_node_get_scalar(node, &len);
    std::string_view text = data == nullptr ? std::string_view() : std::string_view(data, len);
    enum fy_node_style style = fy_node_get_style(node);
    bool plain_source = style == FYNS_PLAIN || style == FYNS_ANY;
    if (plain_source) {
      if (text.empty()) {
        out_ += '~';  // the empty plain scalar is null
        return;
      }
      if (safe_plain(text, as_key)) {
        out_ += text;
        return;
      }
      // Quoting keeps a string a string; anything else must stay plain.
      if (!is_string(node)) {
        ok_ = false;
        return;
      }
    }
    quoted(text);
  }

  static bool safe_plain(std::string_view t, bool as_key) {
    if (as_key && t.size() > kMaxPlainKey) return false;
    unsigned char first = static_cast<unsigned char>(t.front());
    if (first == ' ' || t.back() == ' ' || t.back() == ':') return false;
    if (std::string_view("?:,[]{}#&*!|>'\"%@`").find(static_cast<char>(first)) != std::string_view::npos) {
      return false;
    }
    if (first == '-' && (t.size() == 1 || t[1] == ' ' || t.starts_with("---"))) return false;
    if (t.starts_with("...")) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < 0x20 || c == 0x7f) return false;
      if (c == ':' && (i + 1 == t.size() || t[i + 1] == ' ')) return false;
      if (c == '#' && i > 0 && t[i - 1] == ' ') return false;
      // NEL, the Unicode line and paragraph separators and the BOM.
      if (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) return false;
      if (c == 0xe2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(t[i + 2]) == 0xa8 || static_cast<unsigned char>(t[i + 2]) == 0xa9)) {
        return false;
      }
      if (c == 0xef && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xbb &&
          static_cast<unsigned char>(t[i + 2]) == 0xbf) {
        return false;
      }
    }
    return true;
  }

  void quoted(std::string_view t) {
    static const char* hex = "0123456789abcdef";
    out_ += '"';
    for (std::size_t i = 0; i < t.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out_ += "\\x";
            out_ += hex[c >> 4];
            out_ += hex[c & 15];
          } else if (c == 0xc2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) {
            out_ += "\\N";
            ++i;
          } else if (c == 0xe2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(t[i + 2]) == 0xa8 || static_cast<unsigned char>(t[i + 2]) == 0xa9)) {
            out_ += static_cast<unsigned char>(t[i + 2]) == 0xa8 ? "\\L" : "\\P";
            i += 2;
          } else if (c == 0xef && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xbb &&
                     static_cast<unsigned char>(t[i + 2]) == 0xbf) {
            out_ += "\\ufeff";
            i += 2;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }

  std::string out_;
  bool ok_ = true;
  bool collection_key_ = false;
};

}  // namespace

std::expected<std::string, WriteFailure> write_block_yaml(fy_node* root) {
  Writer writer;
  writer.document(root);
  if (writer.collection_key()) return std::unexpected(WriteFailure::kCollectionKey);
  if (!writer.ok()) return std::unexpected(WriteFailure::kUnsupported);
  return writer.take();
}

}  // namespace orvalo::yaml
