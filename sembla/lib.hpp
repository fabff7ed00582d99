// The mod's start: its `ModInfo` and its initialisation, reached by the framework through
// `quarn::init_mod` (quarn/core/mod_entry.hpp). Its id and version are the package's
// (quarn/core/version.hpp).
#pragma once

namespace sembla {

inline constexpr char k_mod_author[] = "Quarn";
inline constexpr char k_mod_description[] =
    "Sembla and tandrel: replace any ped, vehicle, or object with another in-game model (forced "
    "outfits, Gildora presets, copy the nearest NPC) or an external .glb / .vrm 3D mesh, plus "
    "native facial expression control.";

} // namespace sembla
