/*
 * Redirects a fixed set of game calls to detours and can undo it. An install first compares every
 * site with the call it expects, then builds one stub per site on a relay page, records everything
 * in the process-wide state and only then writes the sites. The index of a site is the key
 * throughout: it picks the stub, the saved bytes, the written bytes and the recorded flag.
 * Rollback and removal both go through the same put-back step, which relies on those records, so
 * the state must be filled before the first write.
 */
#include "sembla/per_draw_sites.hpp"

#include <cstring>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"

namespace sembla {

namespace {

namespace po = quarn::offsets::per_draw;
using quarn::rt::format;

constexpr std::uint32_t k_mem_release = 0x8000;
// The indirect jump through the eight bytes after it, and the filler behind the address.
constexpr std::uint8_t k_stub_jump[] = {0xFF, 0x25, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t k_stub_fill = 0xCC;

std::uint64_t address_of(auto* function) {
    return reinterpret_cast<std::uint64_t>(function);
}

// The five bytes at the site, when the memory map lets them be read.
std::optional<CallBytes> read_site(std::uint64_t address) {
    CallBytes bytes{};
    if (!quarn::read_bytes_checked(address, std::as_writable_bytes(std::span(bytes)))) {
        return std::nullopt;
    }
    return bytes;
}

// The site's relative call or jump leads somewhere other than its original target.
bool redirected_elsewhere(const CallBytes& found, const CallBytes& original_call) {
    // Equality is tested first because the game's own call also begins with the call opcode; the
    // opcode alone would not tell the two apart.
    return found != original_call && (found[0] == quarn::rt::k_opcode_call_rel32 ||
                                      found[0] == quarn::rt::k_opcode_jmp_rel32);
}

// Steps 2 to 4: every site in the image, holding exactly the game's call to its original.
std::expected<std::vector<CallBytes>, std::string> check_sites(std::uint64_t base,
                                                               std::span<const PerDrawSite> sites) {
    if (sites.size() > k_max_branch_redirects) {
        return std::unexpected(format("too many branch redirects ({})", sites.size()));
    }
    std::vector<CallBytes> calls;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const PerDrawSite& s = sites[i];
        // Subtracting on the constant side keeps a huge offset from wrapping round in an addition.
        // The largest offset accepted is the one whose five bytes still end inside the image.
        if (s.site > quarn::rt::k_game_image_span - k_call_size) {
            return std::unexpected(format("site RVA {:#x} outside image", s.site));
        }
        if (s.original > quarn::rt::k_game_image_span - k_call_size) {
            return std::unexpected(format("original target RVA {:#x} outside image", s.original));
        }
        // The expected bytes are computed, not stored. A relative call holds the distance from its
        // own end to the target, so the image base cancels out and the same bytes are expected
        // wherever the image is loaded.
        const auto call = quarn::rt::encode_rel32(base + s.site, base + s.original,
                                                  quarn::rt::k_opcode_call_rel32);
        if (!call) {
            return std::unexpected(std::string("original target out of rel32 range"));
        }
        const std::optional<CallBytes> found = read_site(base + s.site);
        if (!found) {
            return std::unexpected(format("site {:#x} not readable", s.site));
        }
        // Only the first site gets this wording. A redirected call at a later site is reported as
        // a mismatch, with both byte lists.
        if (i == 0 && redirected_elsewhere(*found, *call)) {
            return std::unexpected(std::string("texture setter calls already redirected"));
        }
        if (*found != *call) {
            return std::unexpected(format("site {:#x} mismatch: expected {}, found {}", s.site,
                                          quarn::rt::byte_list(*call),
                                          quarn::rt::byte_list(*found)));
        }
        // Equal to the bytes just read, so this list later serves as the saved originals.
        calls.push_back(*call);
    }
    return calls;
}

void free_page(const quarn::rt::Win32Api* api, std::uint64_t page) {
    // With the release flag Windows requires a size of zero and frees the whole reservation, so
    // the address must be the start of the page.
    api->VirtualFree(reinterpret_cast<void*>(page), 0, k_mem_release);
}

// Steps 5 and 6: the stubs on a page near the image, made executable and read-only, and each
// site's call to its stub.
std::expected<std::vector<CallBytes>, std::string> build_relay(const quarn::rt::Win32Api* api,
                                                               std::uint64_t base,
                                                               std::span<const PerDrawSite> sites,
                                                               std::uint64_t& out_page) {
    const auto page = quarn::rt::alloc_relay_page(api, base);
    if (!page) {
        return std::unexpected(page.error());
    }
    std::vector<CallBytes> calls;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        // Stubs lie side by side in site order: site 0 at the page's start, site 3 at 48 bytes in.
        const std::uint64_t stub = *page + i * k_relay_stub_size;
        const auto call =
            quarn::rt::encode_rel32(base + sites[i].site, stub, quarn::rt::k_opcode_call_rel32);
        // No site has been changed yet at this point, so freeing the page undoes the whole
        // attempt.
        if (!call) {
            free_page(api, *page);
            return std::unexpected(
                format("relay {:#x} out of rel32 range from {:#x}", stub, base + sites[i].site));
        }
        // The stub has to be copied while the page is still writable; after the protection change
        // below, a write here would fault.
        const auto bytes = relay_stub(sites[i].handler);
        std::memcpy(reinterpret_cast<void*>(stub), bytes.data(), bytes.size());
        calls.push_back(*call);
    }
    void* address = reinterpret_cast<void*>(*page);
    std::uint32_t old = 0;
    if (api->VirtualProtect(address, quarn::rt::k_relay_page_size, quarn::rt::k_page_execute_read,
                            &old) == 0) {
        free_page(api, *page);
        return std::unexpected(std::string("VirtualProtect(RX) on relay page failed"));
    }
    // Makes the processor drop any stale instructions it holds for this range before a game call
    // can arrive there.
    api->FlushInstructionCache(api->GetCurrentProcess(), address, quarn::rt::k_relay_page_size);
    // Set only on success. On each failure after the allocation the page has already been freed,
    // so the caller has nothing to release.
    out_page = *page;
    return calls;
}

// Puts a recorded site back only while it still holds our call; answers whether the site is
// ours no longer.
bool put_back(const quarn::rt::Win32Api* api, PerDrawSiteState& state, std::size_t i) {
    // The last two arguments are swapped compared with the install: the saved bytes go in, and our
    // own call is what must be found there.
    const auto done = quarn::rt::patch_bytes(api, state.image_base, state.sites[i].site,
                                             state.saved[i], state.written[i]);
    if (done) {
        state.recorded[i] = false;
        return true;
    }
    // The game wrote there itself: nothing of ours is left to undo.
    const std::optional<CallBytes> now = read_site(state.image_base + state.sites[i].site);
    // A site that cannot be read, or that still holds our call because the write failed, falls
    // through and stays recorded.
    if (now && *now != state.written[i]) {
        state.recorded[i] = false;
        return true;
    }
    return false;
}

// Step 7 for one attempt: each site written in order; on a failure the sites written so far go
// back at once, last first. Answers the failure's text.
std::expected<void, std::string> write_sites(const quarn::rt::Win32Api* api,
                                             PerDrawSiteState& state, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The saved bytes are passed as the expected content, so a site that changed since the
        // check is not overwritten.
        const auto done = quarn::rt::patch_bytes(api, state.image_base, state.sites[i].site,
                                                 state.written[i], state.saved[i]);
        if (done) {
            state.recorded[i] = true;
            continue;
        }
        bool all_back = true;
        // For a failure at index 3 this visits 2, 1 and 0; for a failure at index 0 it visits
        // nothing. The put-back stands left of the `&&` so that it runs for the remaining sites
        // even after one of them has failed.
        for (std::size_t k = i; k-- > 0;) {
            all_back = put_back(api, state, k) && all_back;
        }
        if (all_back) {
            // The page may go only when no site written in this attempt leads into it any more;
            // otherwise the game would call into freed memory.
            free_page(api, state.relay_page);
            state.relay_page = 0;
        } else {
            // Some game code still calls into the relay page: it stays, and so do the records.
            state.installed.store(true, std::memory_order_release);
        }
        return std::unexpected(done.error());
    }
    return {};
}

} // namespace

std::array<PerDrawSite, k_per_draw_site_count> per_draw_sites() {
    const std::uint64_t draw = address_of(&ped_draw_detour);
    const std::uint64_t part_setup = address_of(&ped_shader_group_detour);
    const std::uint64_t lookup = address_of(&ped_texture_lookup_detour);
    return {{
        {po::k_draw_sites[0], po::k_fn_draw, draw},
        {po::k_draw_sites[1], po::k_fn_draw, draw},
        {po::k_draw_sites[2], po::k_fn_draw, draw},
        {po::k_part_setup_sites[0], po::k_fn_part_setup, part_setup},
        {po::k_part_setup_sites[1], po::k_fn_part_setup, part_setup},
        {po::k_lookup_sites[0], po::k_fn_lookup, lookup},
        {po::k_lookup_sites[1], po::k_fn_lookup, lookup},
    }};
}

PerDrawSiteState& per_draw_site_state() {
    // Constant initialisation means the state exists before any code runs and needs no first-use
    // guard.
    static constinit PerDrawSiteState state;
    return state;
}

// The jump takes bytes 0 to 5, the handler's address bytes 6 to 13 and the filler bytes 14 and 15.
// The jump's zero displacement counts from its own end, so it reads the address at byte 6. A full
// eight-byte address lets the stub reach a detour that lies too far away for the site's own
// relative call.
std::array<std::uint8_t, k_relay_stub_size> relay_stub(std::uint64_t handler) {
    std::array<std::uint8_t, k_relay_stub_size> stub{};
    std::memcpy(stub.data(), k_stub_jump, sizeof(k_stub_jump));
    std::memcpy(stub.data() + sizeof(k_stub_jump), &handler, sizeof(handler));
    stub[14] = k_stub_fill;
    stub[15] = k_stub_fill;
    return stub;
}

std::expected<void, std::string> install_per_draw_sites(const quarn::rt::Win32Api* api,
                                                        std::uint64_t image_base,
                                                        std::span<const PerDrawSite> sites) {
    PerDrawSiteState& state = per_draw_site_state();
    // The flag is also set after a rollback that could not finish, which keeps a second attempt
    // from running over the saved bytes.
    if (state.installed.load(std::memory_order_acquire)) {
        return {};
    }
    if (api == nullptr) {
        return std::unexpected(std::string("host Win32 APIs unavailable"));
    }
    // The state's arrays have this many entries and are indexed by site below, so a longer list
    // would write past them. A shorter list is accepted.
    if (sites.size() > k_per_draw_site_count) {
        return std::unexpected(format("too many branch redirects ({})", sites.size()));
    }
    // All sites are checked before a page is allocated or a byte written, so a refusal here leaves
    // nothing to undo.
    const auto originals = check_sites(image_base, sites);
    if (!originals) {
        return std::unexpected(originals.error());
    }
    std::uint64_t page = 0;
    const auto calls = build_relay(api, image_base, sites, page);
    if (!calls) {
        return std::unexpected(calls.error());
    }
    // The records must be complete before `write_sites` runs, because both its writes and its
    // rollback take their addresses and bytes from the state.
    state.image_base = image_base;
    state.relay_page = page;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        state.sites[i] = sites[i];
        // Step 1's bytes; a site still recorded from an earlier attempt keeps what it saved.
        if (!state.recorded[i]) {
            state.saved[i] = (*originals)[i];
        }
        state.written[i] = (*calls)[i];
    }
    const auto written = write_sites(api, state, sites.size());
    if (!written) {
        return written;
    }
    set_per_draw_game_base(image_base);
    state.installed.store(true, std::memory_order_release);
    return {};
}

void ensure_per_draw_hooks() {
    if (per_draw_site_state().installed.load(std::memory_order_acquire)) {
        return;
    }
    const std::uint64_t base = quarn::game_image_base();
    if (base == 0) {
        quarn::rt::log("sembla: per-draw ped textures not hooked: {}", "no game image");
        return;
    }
    const auto sites = per_draw_sites();
    const auto done = install_per_draw_sites(quarn::rt::win32_api(), base, sites);
    if (!done) {
        quarn::rt::log("sembla: per-draw ped textures not hooked: {}", done.error());
    }
}

void remove_per_draw_sites(const quarn::rt::Win32Api* api) {
    PerDrawSiteState& state = per_draw_site_state();
    // The null test comes first so that the flag is not cleared when nothing can be written. The
    // exchange lets one caller through, and a second call returns here.
    if (api == nullptr || !state.installed.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    for (std::size_t i = state.sites.size(); i-- > 0;) {
        if (state.recorded[i]) {
            (void)put_back(api, state, i);
        }
    }
}

void reset_per_draw_sites_for_tests() {
    // Clears the records only. It writes no site and frees no page, so a test that needs the
    // game's calls back must restore them itself.
    PerDrawSiteState& state = per_draw_site_state();
    state.sites = {};
    state.saved = {};
    state.written = {};
    state.recorded = {};
    state.image_base = 0;
    state.relay_page = 0;
    state.installed.store(false);
}

} // namespace sembla
