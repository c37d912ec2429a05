#include "cli/demo.h"

#include "demo/fake_endpoints.h"
#include "demo/fake_rdap.h"

namespace dh {

Demo::Demo(CommandLine& line)
    : fakes_(std::make_unique<FakeEndpoints>()), rdap_(std::make_unique<FakeRdap>()) {
  if (!ok()) return;
  line.settings.ExpiredListHost = fakes_->host();
  line.settings.AvailabilityCheckHost = fakes_->host();
  line.settings.FilingSearchHost = fakes_->host();
  line.web.caFile = fakes_->caFile();
  // The demo shows the source a fresh install uses; the reseller's fake still answers when it is
  // chosen.
  if (line.settings.AvailabilityFrom == AvailabilitySource::Unset) {
    line.settings.AvailabilityFrom = AvailabilitySource::Rdap;
  }
  line.settings.RdapBootstrap = rdap_->bootstrapUrl();
}

Demo::~Demo() = default;

bool Demo::ok() const {
  return fakes_ && fakes_->valid() && rdap_ && rdap_->valid();
}

}  // namespace dh
