// Internal to the Linux wave-out layer: what tests need beyond the API.
#pragma once

namespace winmm {

// Stops and forgets every open device without touching its buffers (their
// owner may be gone), so that each test starts with no device open.
void ResetForTests();

}  // namespace winmm
