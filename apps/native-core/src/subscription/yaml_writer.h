// A fast block-style YAML writer for resolved documents.
//
// libfyaml's emitter analyses every scalar character by character to choose
// a style; with three parse-and-write rounds per session preparation on
// subscriptions of 20,000 nodes that analysis is most of the waiting time.
// This writer keeps the style each scalar already had wherever that is safe
// in block context (plain text is copied as it is; quoted and block scalars
// are written double-quoted with escapes), so it does one copy per scalar.
// It reports kUnsupported for what it does not handle (unresolved aliases,
// a tag with blanks, a plain scalar it cannot prove safe that is not a
// string) and kCollectionKey for a sequence or mapping used as a key, which
// no Clash configuration has. There is no fallback to libfyaml's emitter on
// purpose: on hostile input it writes text that libfyaml itself cannot read
// back (a bare "- " before a shallower line), and a configuration the core
// cannot read is worse than a refusal.
//
// Pure function; the document must not change while it is written.
#pragma once

#include <libfyaml.h>

#include <expected>
#include <string>

namespace orvalo::yaml {

enum class WriteFailure { kUnsupported, kCollectionKey };

std::expected<std::string, WriteFailure> write_block_yaml(fy_node* root);

}  // namespace orvalo::yaml
