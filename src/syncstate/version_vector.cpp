/*
 * Implements version vectors on a sorted map of slot to counter. Bump and Merge copy the map and
 * return a new vector, so inputs never change. Compare reads absent slots as 0 through Get.
 * ParseJSON takes members from rawjson::ParseObject and checks each counter with parseCounter, and
 * Scan sends text and blob columns to ParseJSON.
 */
#include "syncstate/version_vector.hpp"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "base/rawjson.hpp"
#include "base/utf8.hpp"

namespace tw::syncstate {
namespace {

// A JSON integer (no fraction or exponent) within int64; JSON null counts as 0.
Result<int64_t> parseCounter(const std::string& slot, std::string_view raw) {
  // A null counter gives a slot present at 0, which Compare treats like an absent slot but
  // operator== does not.
  if (raw == "null") return 0;
  int64_t v = 0;
  // A fraction or exponent is refused even when its value is whole, so 1.0 and 1e3 fail; empty
  // text fails as well.
  bool integer = !raw.empty() && raw.find_first_of(".eE") == std::string_view::npos;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // from_chars reports an error for values past int64, such as 9223372036854775808, and for quoted
  // text; end must reach the last character so that no trailing text is accepted.
  if (!integer || ec != std::errc() || end != raw.data() + raw.size()) {
    return Unexpected(Errorf("syncstate: version vector slot %q: %s is not a 64-bit integer", slot, raw));
  }
  return v;
}

}  // namespace

std::string_view String(Ordering o) {
  switch (o) {
    case Ordering::Equal:
      return "equal";
    case Ordering::After:
      return "after";
    case Ordering::Before:
      return "before";
    default:
      return "concurrent";
  }
}

int64_t VersionVector::Get(std::string_view slot) const {
  auto it = slots_.find(slot);
  return it == slots_.end() ? 0 : it->second;
}

VersionVector VersionVector::Bump(std::string_view slot) const {
  Slots out = slots_;
  // try_emplace inserts 0 only when the slot is absent, so an absent slot ends at 1 and an
  // existing one keeps its counter before the increment.
  auto [it, added] = out.try_emplace(std::string(slot), 0);
  // A counter at the maximum stays there rather than wrapping to the most negative.
  if (it->second < std::numeric_limits<int64_t>::max()) it->second++;
  return VersionVector(std::move(out));
}

VersionVector VersionVector::Merge(const VersionVector& other) const {
  Slots out = slots_;
  for (const auto& [slot, count] : other.slots_) {
    // Get reads this vector's counter, 0 when absent, so a slot only in other is copied when its
    // count is positive. Example: {A:3,B:1} with {B:2,C:1} gives {A:3,B:2,C:1}.
    if (count > Get(slot)) out[slot] = count;
  }
  return VersionVector(std::move(out));
}

Ordering VersionVector::Compare(const VersionVector& other) const {
  bool aAhead = false, bAhead = false;
  for (const auto& [slot, count] : slots_) {
    int64_t theirs = other.Get(slot);
    if (theirs < count) aAhead = true;
    if (theirs > count) bAhead = true;
  }
  // Slots held by both were settled in the first loop; here other's remaining slots are weighed
  // against an implicit 0, so a negative counter puts this vector ahead.
  for (const auto& [slot, count] : other.slots_) {
    if (slots_.contains(slot)) continue;
    if (count > 0) bAhead = true;
    if (count < 0) aAhead = true;
  }
  // Example: {A:2} against {A:1,B:1} sets aAhead on A and bAhead on B, giving Concurrent.
  if (aAhead && bAhead) return Ordering::Concurrent;
  if (aAhead) return Ordering::After;
  if (bAhead) return Ordering::Before;
  return Ordering::Equal;
}

std::string VersionVector::JSON() const {
  std::vector<std::pair<std::string, std::string>> members;
  members.reserve(slots_.size());
  for (const auto& [slot, count] : slots_) members.emplace_back(slot, std::to_string(count));
  // Counters become decimal text; key order and escaping are left to rawjson::SortedObject.
  return rawjson::SortedObject(std::move(members));
}

Result<VersionVector> VersionVector::ParseJSON(std::string_view json) {
  // ParseObject gets the untrimmed text, so white space around an object is up to its parser.
  if (utf8::TrimSpace(json) == "null") return VersionVector();
  TW_ASSIGN_OR_RETURN(auto members, rawjson::ParseObject(json), "syncstate: version vector: %w");
  Slots slots;
  for (auto& m : members) {
    TW_ASSIGN_OR_RETURN(int64_t count, parseCounter(m.key, m.raw));
    // Assignment overwrites, so with a duplicate key the later member wins: {"a":1,"a":4} reads as
    // a at 4.
    slots[std::move(m.key)] = count;
  }
  return VersionVector(std::move(slots));
}

Result<VersionVector> VersionVector::Scan(StoredType type, std::string_view value) {
  switch (type) {
    case StoredType::Null:
      return VersionVector();
    case StoredType::Text:
    case StoredType::Blob:
      // Both column types hold the same JSON text.
      return ParseJSON(value);
    default:
      return Unexpected(Errorf("syncstate: unsupported Scan type %s for VersionVector", TypeName(type)));
  }
}

}  // namespace tw::syncstate
