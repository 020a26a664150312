#pragma once

// The address sanitizer needs descriptors and memory of its own, so tests
// that squeeze either cannot run under it. GCC says so with a macro of its
// own, clang through __has_feature; the macro is for code that must not
// even name the sanitizer's functions without it.
#if defined(__SANITIZE_ADDRESS__)
#define HELPERS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HELPERS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HELPERS_ADDRESS_SANITIZER
#define HELPERS_ADDRESS_SANITIZER 0
#endif

namespace helpers {

inline constexpr bool sanitized = HELPERS_ADDRESS_SANITIZER;

} // namespace helpers
