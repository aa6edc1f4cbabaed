// Password envelopes: values sealed in the browser, which the node checks only for shape.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tw::resources {

inline constexpr size_t kMaxEnvelopeCiphertext = 8192;

// The first rule the value breaks, as a plain error whose text is the rule's message.
Result<> validatePasswordEnvelope(std::string_view raw);

// The envelope version when the value is an object holding v, vaultId, iv and ct.
std::optional<int64_t> envelopeVersion(std::string_view raw);

}  // namespace tw::resources
