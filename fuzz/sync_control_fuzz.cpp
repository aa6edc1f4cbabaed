// Datagrams arriving on the sync socket and candidate lists relayed by peers: the control
// path must sort every datagram without crashing, and what it reads must survive being
// written back out.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nodesync/control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nodesync = tw::nodesync;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view payload;
  if (nodesync::IsControl(input, &payload)) {
    if (payload.size() != size - nodesync::kControlMarker.size()) std::abort();
    (void)nodesync::ParseSTUNResponse(payload);
    if (auto probe = nodesync::ParseProbe(payload)) {
      auto again = nodesync::ParseProbe(nodesync::ProbeJSON(*probe));
      if (!again || again->type.empty()) std::abort();
    }
  }
  if (auto candidates = nodesync::ParseAddressPayload(input)) {
    if (!nodesync::ParseAddressPayload(nodesync::AddressPayload(*candidates))) std::abort();
  }
  return 0;
}
