#pragma once

namespace helpers {

// The address sanitizer needs descriptors and memory of its own, so tests
// that squeeze either cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
inline constexpr bool sanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool sanitized = false;
#endif

} // namespace helpers
