#include "cli/demo.h"

#include <chrono>
#include <cstdlib>

#include "demo/fake_endpoints.h"

namespace dh {

Demo::Demo(CommandLine& line) : fakes_(std::make_unique<FakeEndpoints>()) {
  if (!fakes_->valid()) return;
  line.settings.ExpiredListHost = fakes_->host();
  line.settings.AvailabilityCheckHost = fakes_->host();
  line.settings.FilingSearchHost = fakes_->host();
  line.web.caFile = fakes_->caFile();
  // For tests of the window: an availability check that never answers while the program runs.
  if (const char* stall = std::getenv("DH_DEMO_STALL_AVAILABILITY"); stall && *stall == '1') {
    fakes_->SetLatency(Endpoint::Availability, std::chrono::hours(1));
  }
}

Demo::~Demo() = default;

bool Demo::ok() const {
  return fakes_ && fakes_->valid();
}

}  // namespace dh
