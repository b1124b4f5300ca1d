#pragma once
// The sanitizer a test runs under, for the cases that cannot hold under one: each is
// skipped there with its reason.

// gcc names its sanitizers by macros, clang by features.
#if defined(__has_feature)
#define KORVU_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define KORVU_TEST_HAS_FEATURE(x) 0
#endif

namespace korvu_test {

#if defined(__SANITIZE_ADDRESS__) || KORVU_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || KORVU_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

inline constexpr bool kSanitized = kAddressSanitized || kThreadSanitized;

}  // namespace korvu_test
