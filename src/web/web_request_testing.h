#pragma once
// Seams for tests of WebRequest only.

namespace dh {

// While set, RequestObject::Create gives null, as when the handle cannot be made.
void SetRequestObjectCreationFails(bool fails);

}  // namespace dh
