// Fuzz entry points for the parsers of outside input: subscription YAML
// (normalize, materialize_with), share links and proxy mappings
// (configuration). Each takes arbitrary bytes, must never crash, hang or
// leak, and aborts when a property that must hold is broken.
//
// The same functions back the libFuzzer executables (built with ORVALO_FUZZ,
// run by run-fuzzers) and the short smoke run of the test suite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalo::fuzz {

// normalize; on success, normalize of the output gives the same Profile.
int normalize_one(const std::uint8_t* data, std::size_t size);
// materialize_with, with a fetch that serves one fixed provider list; a
// success is then normalized.
int materialize_one(const std::uint8_t* data, std::size_t size);
// configuration of node_link.
int configuration_one(const std::uint8_t* data, std::size_t size);

}  // namespace orvalo::fuzz
