// RDAP replies: whatever a 200 carries, the name is taken only by a domain object for the very
// name asked, and never free; a 404 is free whatever its body.
// Input: one byte choosing the status (odd: 404), then the name asked, a zero byte, the body.

#include <cstdint>
#include <string>

#include "pipeline/rdap_source.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Expect;
  if (size > 1 << 16) return 0;
  dh::fuzz::FuzzInput input(data, size);
  const bool notFound = (input.Byte() & 1) != 0;
  const std::string name(input.Text());
  const std::string body(input.Rest());

  dh::WebFailure failure;
  if (notFound) failure = {.kind = dh::WebFailureKind::HttpStatus, .status = 404};
  const dh::RdapAnswer answer = dh::ReadRdapAnswer(name, failure, body);
  const char* kinds[] = {"free", "taken", "failed", "not asked"};
  const std::string got = kinds[static_cast<int>(answer.kind)];
  if (notFound) {
    Expect(answer.kind == dh::RdapAnswer::Kind::Free, "a 404 is free", got, body);
    return 0;
  }
  Expect(answer.kind == dh::RdapAnswer::Kind::Taken || answer.kind == dh::RdapAnswer::Kind::Failed,
         "a 200 is taken or failed", got, body);
  if (answer.kind == dh::RdapAnswer::Kind::Failed) {
    Expect(answer.failure.reason == "unreadable RDAP reply", "an unreadable reply says so",
           answer.failure.reason, body);
  } else {
    const std::optional<dh::RdapDomainReply> reply = dh::ReadRdapDomainReply(body);
    Expect(reply && reply->domain, "taken by a domain object", got, body);
  }
  return 0;
}
