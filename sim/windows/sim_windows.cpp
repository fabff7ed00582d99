/*
 * Lays out a fake process block, its loader data and a record per module, then links each record
 * into three circular lists that a reader can walk as in a real process. The constructor closes
 * the empty lists on themselves, which appending relies on. An image is built before its module is
 * added, because the build yields the base address. Memory comes from the game when there is one,
 * otherwise from blocks owned here.
 */
#include "sim/windows/sim_windows.hpp"

#include <cstring>

#include "sim/game/sim_game.hpp"
#include "sim/sim_text.hpp"

namespace quarn::sim {

namespace {

constexpr std::u16string_view k_system_folder = u"C:\\Windows\\System32\\";

// Works on an empty list too: head.blink is then the head itself, so the head's flink becomes the
// new entry. The old tail has to be reached through head.blink before the last step replaces it.
void link_last(ListEntry& head, ListEntry& entry) {
    entry.flink = &head;
    entry.blink = head.blink;
    head.blink->flink = &entry;
    head.blink = &entry;
}

} // namespace

SimWindows::SimWindows(SimGame* game) : game_(game) {
    peb_ = static_cast<Peb*>(allocate(sizeof(Peb)));
    ldr_ = static_cast<PebLdrData*>(allocate(sizeof(PebLdrData)));
    ldr_->length = sizeof(PebLdrData);
    ldr_->initialized = 1;
    for (ListEntry* head :
         {&ldr_->in_load_order, &ldr_->in_memory_order, &ldr_->in_initialization_order}) {
        head->flink = head;
        head->blink = head;
    }
    peb_->ldr = ldr_;
    peb_->image_base_address = game != nullptr ? game->image_base() : 0;
}

SimWindows::~SimWindows() = default;

void* SimWindows::allocate(std::size_t size) {
    if (game_ != nullptr) {
        return game_->game_alloc(size, 16);
    }
    // The vector may move its owners as it grows, but the arrays stay put, so pointers already
    // handed out remain valid.
    own_blocks_.push_back(std::make_unique<std::uint8_t[]>(size));
    std::memset(own_blocks_.back().get(), 0, size);
    return own_blocks_.back().get();
}

LdrDataTableEntry* SimWindows::add_module(std::uint64_t base, std::u16string_view base_name,
                                          std::u16string_view full_name,
                                          std::uint32_t size_of_image) {
    std::u16string full(full_name);
    if (full.empty()) {
        full = std::u16string(k_system_folder) + std::u16string(base_name);
    }
    auto* entry = static_cast<LdrDataTableEntry*>(allocate(sizeof(LdrDataTableEntry)));
    auto* full_text = static_cast<char16_t*>(allocate(2 * (full.size() + 1)));
    std::memcpy(full_text, full.data(), 2 * full.size());
    entry->dll_base = base;
    entry->size_of_image = size_of_image;
    entry->full_dll_name = {static_cast<std::uint16_t>(2 * full.size()),
                            static_cast<std::uint16_t>(2 * full.size() + 2), 0, full_text};
    // As in Windows, the base name is the tail of the full name's buffer.
    char16_t* base_text = full_text + (full.size() - base_name.size());
    // A full name that does not end in exactly this base name, case included, gets a separate
    // buffer for the base name.
    if (full.size() < base_name.size() ||
        std::u16string_view(base_text, base_name.size()) != base_name) {
        base_text = static_cast<char16_t*>(allocate(2 * (base_name.size() + 1)));
        std::memcpy(base_text, base_name.data(), 2 * base_name.size());
    }
    // Lengths count bytes: kernel32.dll has 12 units, giving length 24 and maximum length 26 with
    // the NUL.
    entry->base_dll_name = {static_cast<std::uint16_t>(2 * base_name.size()),
                            static_cast<std::uint16_t>(2 * base_name.size() + 2), 0, base_text};
    link_last(ldr_->in_load_order, entry->in_load_order_links);
    link_last(ldr_->in_memory_order, entry->in_memory_order_links);
    link_last(ldr_->in_initialization_order, entry->in_initialization_order_links);
    entries_.push_back(entry);
    return entry;
}

PeImage& SimWindows::add_image(std::unique_ptr<PeImage> image, std::u16string_view base_name) {
    const std::uint64_t base = image->build(game_);
    add_module(base, base_name, {}, image->size_of_image());
    if (game_ != nullptr) {
        std::string ascii;
        for (char16_t c : base_name) {
            // Each unit is cut to one byte, so only ASCII names survive intact.
            ascii.push_back(static_cast<char>(c));
        }
        game_->add_loadable_module(ascii, base);
    }
    images_.push_back(std::move(image));
    return *images_.back();
}

std::uint64_t find_module_by_hand(const Peb* peb, std::u16string_view name) {
    const ListEntry* head = &peb->ldr->in_load_order;
    for (const ListEntry* link = head->flink; link != nullptr && link != head; link = link->flink) {
        // The load order links are the entry's first field, so both share one address; the other
        // lists would need an offset subtracted.
        const auto* entry = reinterpret_cast<const LdrDataTableEntry*>(link);
        const std::size_t units = entry->base_dll_name.length / 2;
        if (entry->base_dll_name.buffer == nullptr || units != name.size()) {
            continue;
        }
        if (same_name(std::u16string_view(entry->base_dll_name.buffer, units), name)) {
            return entry->dll_base;
        }
    }
    return 0;
}

} // namespace quarn::sim
