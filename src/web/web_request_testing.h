#pragma once
// Seams for tests of WebRequest only.

#include <chrono>
#include <cstddef>

namespace dh {

// While set, no request handle can be had (RequestObject::Create gives null, the pool gives
// none), as when the handle cannot be made.
void SetRequestObjectCreationFails(bool fails);

// How long a kept connection may sit idle before the pool closes it (20 s unless a test says).
void SetConnectionMaxIdle(std::chrono::milliseconds idle);

// Request handles kept in the pool with their connections, waiting for the next request.
std::size_t IdleConnectionHandles();

}  // namespace dh
