#pragma once
// Whether this build runs under AddressSanitizer, which takes heap memory its own way (a shadow
// byte for every eight, blocks watched only when they come from its allocator).

namespace vorqa {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitizerBuild = true;
#else
inline constexpr bool addressSanitizerBuild = false;
#endif
#else
inline constexpr bool addressSanitizerBuild = false;
#endif

} // namespace vorqa
