#include "sembla/debug_actions.hpp"

#include "quarn-rt/log.hpp"

namespace sembla::debug_actions {
namespace {

void not_built(std::string_view key) {
    quarn::rt::log("sembla: {}: not built yet", key);
}

} // namespace

void silence_abs(ModState&, const quarn::Ctx&, std::span<const std::uint64_t>) {
    not_built("silence_abs");
}

void hide_abs(ModState&, const quarn::Ctx&, std::span<const std::uint64_t>) {
    not_built("hide_abs");
}

void md_zero(ModState&, const quarn::Ctx&, std::span<const std::uint64_t>) {
    not_built("md_zero");
}

void wanted(ModState&, const quarn::Ctx&, std::uint32_t) {
    not_built("wanted");
}

void unstick(ModState&, const quarn::Ctx&) {
    not_built("unstick");
}

void npc_glbs(ModState&, const quarn::Ctx&, std::span<const std::string>) {
    not_built("npc_glbs");
}

void vehicle_alias(ModState&, const quarn::Ctx&) {
    not_built("vehicle_alias");
}

void list_items(ModState&, const quarn::Ctx&) {
    not_built("list_items");
}

void strip_item(ModState&, const quarn::Ctx&, std::string_view) {
    not_built("strip_item");
}

void restore_outfit(ModState&, const quarn::Ctx&) {
    not_built("restore_outfit");
}

void native_vb_test(ModState&, const quarn::Ctx&, std::uint32_t) {
    not_built("native_vb_test");
}

void native_meshlet_test(ModState&, const quarn::Ctx&, bool) {
    not_built("native_meshlet_test");
}

} // namespace sembla::debug_actions
