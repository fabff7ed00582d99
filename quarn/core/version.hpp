// The versions this library is built as, in one place: the framework's own (the start-up banner)
// and the mod package it carries, whose id names the mod's folder under `mods`, its log file when
// several mods run, its bus slot and its store, and which the mod registers as its own.
#pragma once

namespace quarn {

inline constexpr char k_framework_version[] = "0.2.27-beta.1";
inline constexpr char k_package_id[] = "quarn-sembla";
inline constexpr char k_package_version[] = "0.3.22";

} // namespace quarn
