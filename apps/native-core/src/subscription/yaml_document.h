// The YAML layer of subscription processing, on libfyaml.
//
// `YamlDocument` owns one parsed (or empty) document. Nodes are libfyaml's
// `fy_node*`, owned by their document; a node is moved within its document by
// detaching it (`take`) and attaching it elsewhere, never shared between
// documents. Mappings keep insertion order; tags stay on their nodes, so
// "looking through a tag" needs no work: a tagged mapping is a mapping.
//
// Parsing is strict and bounded, because the text comes from a remote panel:
// the input must be valid UTF-8 of printable characters (YAML's own rule:
// no control characters but tab and line breaks) and hold at most one
// document; nesting deeper
// than 64 levels and duplicate keys are syntax errors (libfyaml's defaults),
// and so are sequences or mappings used as keys;
// anchors and merge keys are resolved, but a document whose aliases would
// expand beyond kMaxExpandedNodes nodes or kMaxExpandedDepth levels is refused
// (a few lines of aliases can otherwise describe billions of nodes).
//
// Scalars carry only text and style; `is_string`, `is_true` and `is_null`
// resolve plain scalars by the YAML 1.2 core schema (`123` is a number,
// `true` a boolean, `~` null), while quoted and block scalars and the `!!str`
// tag are always strings.
//
// Threads: a document and its nodes belong to one thread at a time; separate
// documents may be used on separate threads.
#pragma once

#include <libfyaml.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::yaml {

inline constexpr std::size_t kMaxExpandedNodes = 4'000'000;
inline constexpr std::size_t kMaxExpandedDepth = 256;

class YamlDocument {
 public:
  // Who keeps the parsed text alive. Nodes point into it, also once copied
  // into another document.
  enum class Text {
    kCopied,    // the document keeps a copy (safe always)
    kBorrowed,  // the caller keeps `text` alive and unchanged while the
                // document, or any node copied from it, exists
  };

  // Parses one document; nullopt on any syntax error or refused input. An
  // empty stream (or only comments) is a document with a null root.
  static std::optional<YamlDocument> parse(std::string_view text, Text lifetime = Text::kCopied);
  // A document without a root.
  static YamlDocument empty();

  YamlDocument(YamlDocument&& other) noexcept;
  YamlDocument& operator=(YamlDocument&& other) noexcept;
  ~YamlDocument();

  fy_document* get() const { return doc_; }
  // The root node; null for an empty document.
  fy_node* root() const;
  // Makes `node` (created in this document, unattached) the root; the old
  // root is freed.
  bool set_root(fy_node* node);

  // Block-style text (see yaml_writer.h), or nullopt when the writer
  // refuses the document.
  std::optional<std::string> emit() const;

 private:
  explicit YamlDocument(fy_document* doc) : doc_(doc) {}
  fy_document* doc_ = nullptr;
};

bool is_mapping(fy_node* node);
bool is_sequence(fy_node* node);
bool is_scalar(fy_node* node);
// A scalar that is a string under the core schema (see above).
bool is_string(fy_node* node);
// The boolean true: a plain `true`, `True` or `TRUE`.
bool is_true(fy_node* node);
// The text of a scalar (escapes resolved); empty for other nodes.
std::string_view scalar_text(fy_node* node);
// The string value of a scalar string node, else nullopt.
std::optional<std::string_view> string_value(fy_node* node);

// The entry of `map` whose key is the string `key`; null when `map` is not a
// mapping or has no such key.
fy_node_pair* find_pair(fy_node* map, std::string_view key);
fy_node* find(fy_node* map, std::string_view key);

// Detaches and returns the value of `key` (its entry is removed, the others
// keep their order); null when absent. The caller attaches or frees it.
fy_node* take(fy_node* map, std::string_view key);
// Removes the entry of `key` and puts the mapping's last entry in its place
// (the order an index map's swap removal leaves). Returns the detached value.
fy_node* take_swapping_last(fy_node* map, std::string_view key);
// Frees a detached node.
void discard(fy_node* node);

// New nodes in `doc`, unattached. Strings are double-quoted so that no text
// ever reads back as a number, boolean or null; `plain` writes YAML plain
// text (numbers, booleans) as it is.
fy_node* make_string(fy_document* doc, std::string_view text);
fy_node* make_plain(fy_document* doc, std::string_view text);
fy_node* make_mapping(fy_document* doc);
fy_node* make_sequence(fy_document* doc);
// A deep copy of `node` in `doc` (contents are shared, not copied).
fy_node* copy(fy_document* doc, fy_node* node);

// Appends `key: value` (value unattached, from the same document).
bool append(fy_node* map, std::string_view key, fy_node* value);
// Sets the value of `key`: replaces it in place when present, else appends.
bool put(fy_node* map, std::string_view key, fy_node* value);
bool push(fy_node* seq, fy_node* item);

}  // namespace orvalo::yaml
