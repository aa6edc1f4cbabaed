// Names of device keys: the fingerprint that identifies a device wherever keys are
// compared (status records, transport errors, version-vector slots), and its short form
// for people.
#pragma once

#include <string>
#include <string_view>

namespace tw::devices {

// The lowercase hex SHA-256 of the raw public-key bytes (64 characters).
std::string Fingerprint(std::string_view publicKey);

// The first 16 characters of a fingerprint in four groups of four separated by spaces
// ("0123 4567 89ab cdef"). A shorter text is returned unchanged. For display only.
std::string HumanFingerprint(std::string_view fingerprint);

}  // namespace tw::devices
