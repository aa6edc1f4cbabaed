// Version vectors: how many edits each device has made to a resource. Comparing two tells
// whether one copy descends from the other or whether both were edited independently.
//
// A slot names one device within one space (its fingerprint, or "local"). An absent slot
// counts as 0. Values are immutable: every operation returns a new vector.
//
// Stored and JSON form (the same text): an object mapping slot to counter, keys in
// ascending byte order, no white space: {"local":2}. The empty vector is "{}".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "syncstate/stored.hpp"

namespace tw::syncstate {

// How vector `a` relates to vector `b` (a.Compare(b)).
enum class Ordering : int {
  Equal = 0,       // no slot differs
  After = 1,       // a has seen everything b has, and more
  Before = 2,      // b has seen everything a has, and more
  Concurrent = 3,  // each has seen an edit the other has not
};

// "equal", "after", "before", "concurrent"; any other value prints as "concurrent".
std::string_view String(Ordering o);

class VersionVector {
 public:
  using Slots = std::map<std::string, int64_t, std::less<>>;

  VersionVector() = default;
  VersionVector(std::initializer_list<Slots::value_type> slots) : slots_(slots) {}
  explicit VersionVector(Slots slots) : slots_(std::move(slots)) {}

  const Slots& slots() const { return slots_; }
  bool empty() const { return slots_.empty(); }
  // The counter of `slot`, 0 when absent.
  int64_t Get(std::string_view slot) const;

  // A copy with `slot` increased by one (an absent slot becomes 1).
  [[nodiscard]] VersionVector Bump(std::string_view slot) const;
  // For every slot of either vector, the larger counter.
  VersionVector Merge(const VersionVector& other) const;
  Ordering Compare(const VersionVector& other) const;

  // Same slots with the same counters. A slot at 0 is not the same as an absent one here;
  // Compare treats them alike.
  bool operator==(const VersionVector&) const = default;

  // The stored and JSON form.
  std::string JSON() const;
  // Reads the JSON form; null reads as the empty vector. Counters must be integers.
  static Result<VersionVector> ParseJSON(std::string_view json);
  // Reads the stored column: NULL is the empty vector, text or blob holds the JSON form;
  // any other type fails with "syncstate: unsupported Scan type %T for VersionVector".
  static Result<VersionVector> Scan(StoredType type, std::string_view value);

 private:
  Slots slots_;
};

}  // namespace tw::syncstate
