/*
 * Sorts the offered menus once, at construction, shows a row for each and routes the chosen row to
 * its owner. The page and the event handler share the sorted list, which doesn't change
 * afterwards, so a row's index is also its entry's index. Choosing this mod's own row only leaves
 * a request in Services, while another mod's entry function is called on the spot, once the borrow
 * of Services has ended.
 */
#include "quarn/ui/pad_menu_picker.hpp"

#include <algorithm>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/bus_entry.hpp"
#include "quarn/core/services.hpp"
#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/translate.hpp"

namespace quarn {

namespace {

constexpr std::int32_t k_entry_done = 0;

// Asks the mod behind `entry` to open its menu: its entry function is looked up under the bus
// lock, and called only after the lock is given back, since it may take the lock itself.
bool ask_to_open(const rt::BusAttachment& bus, const PadMenuEntry& entry, std::uint64_t now) {
    if (bus.state == rt::BusState::NoBus || bus.region == nullptr) {
        return false;
    }
    const std::optional<rt::BusEntryFn> function =
        rt::bus_mod_entry(bus.region, entry.owner_slot, now);
    if (!function) {
        return false;
    }
    std::uint64_t length = 0;
    const auto* name = reinterpret_cast<const std::uint8_t*>(entry.export_name.data());
    const std::int32_t code = (*function)(k_bus_queue_action, name, entry.export_name.size(),
                                          nullptr, 0, nullptr, 0, &length);
    return code == k_entry_done;
}

} // namespace

PadMenuPicker::PadMenuPicker(std::vector<PadMenuEntry> entries, std::uint32_t own_slot)
    : own_slot_(own_slot) {
    struct Keyed {
        std::string key; // the lower-cased label, compared byte by byte
        PadMenuEntry entry;
    };
    std::vector<Keyed> keyed;
    for (PadMenuEntry& entry : entries) {
        // Braces evaluate left to right, so the label is read before its entry is moved away.
        keyed.push_back({rt::lower_unicode(entry.label), std::move(entry)});
    }
    // Stable, so menus with equal labels, such as two copies of one mod, stay in bus order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (Keyed& k : keyed) {
        entries_.push_back(std::move(k.entry));
    }
}

Result<MenuPage> PadMenuPicker::open(const Ctx&) {
    MenuPage page;
    page.title = tr(framework_catalog(), "pad.picker_title");
    page.page_id = k_picker_page_id;
    page.page_kind = k_page_plain;
    for (const PadMenuEntry& entry : entries_) {
        page.rows.push_back({entry.label, "", "", RowKind::Submenu});
    }
    return page;
}

Result<> PadMenuPicker::on_event(const Ctx& ctx, PageStack& pages, const MenuEvent& event) {
    if (event.kind != MenuEventKind::Activated || event.row >= entries_.size()) {
        return {};
    }
    // Closed before the outcome is known, so the picker is gone even if the other mod then
    // refuses.
    pages.clear();
    const PadMenuEntry& entry = entries_[event.row];
    rt::BusAttachment bus;
    {
        // The bus attachment is copied out inside this scope so that Services is free again before
        // the other mod's code runs.
        auto services = ctx.services->borrow_mut();
        if (entry.owner_slot == own_slot_) {
            services->open_first_menu = 1;
            return {};
        }
        bus = services->bus;
    }
    if (!ask_to_open(bus, entry, ctx.now_ms)) {
        rt::log("pad menu: {} didn't open its menu", entry.owner);
    }
    return {};
}

} // namespace quarn
