#include "cli/demo.h"

#include "demo/fake_endpoints.h"

namespace dh {

Demo::Demo(CommandLine& line) : fakes_(std::make_unique<FakeEndpoints>()) {
  if (!fakes_->valid()) return;
  line.settings.ExpiredListHost = fakes_->host();
  line.settings.AvailabilityCheckHost = fakes_->host();
  line.settings.FilingSearchHost = fakes_->host();
  line.web.caFile = fakes_->caFile();
}

Demo::~Demo() = default;

bool Demo::ok() const {
  return fakes_ && fakes_->valid();
}

}  // namespace dh
