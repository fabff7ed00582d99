// The seven per-draw call sites on the simulated game, whose image holds the game's own calls
// there: the install through the relay page, each refusal, a failure part-way and the unload's
// put-back. Natively only: the simulated Windows records and refuses protection changes.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstring>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn-rt/sim_win32_test_support.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/per_draw_sites.hpp"
#include "sim/game/sim_ped_draw.hpp"

using namespace sembla;

namespace {

using DrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint32_t);

// Gives each case a simulated game with the original calls in place and an empty install state.
// The simulated Windows is a member, so it exists before the constructor body resolves the
// function table through it.
class PerDrawSites : public quarn::testing::GameTest {
protected:
    PerDrawSites() {
        quarn::rt::resolve_win32_api(api);
        // The calls have to be written before `site_bytes` records them as the originals at the
        // end of this constructor.
        draw.write_call_sites();
        // The install state and the detours' game base belong to the process, not to the fixture,
        // so they are cleared here and again in the destructor.
        reset_per_draw_sites_for_tests();
        per_draw_tables().game_base.store(0);
        originals = site_bytes();
    }
    ~PerDrawSites() override {
        reset_per_draw_sites_for_tests();
        per_draw_tables().game_base.store(0);
    }

    std::vector<CallBytes> site_bytes() const {
        std::vector<CallBytes> out;
        for (const PerDrawSite& s : per_draw_sites()) {
            CallBytes bytes{};
            game.peek(game.address(s.site), bytes.data(), bytes.size());
            out.push_back(bytes);
        }
        return out;
    }
    // Where the five-byte call at the site leads.
    std::uint64_t call_target(std::uint64_t site) const {
        // The distance is signed and counts from the end of the five-byte call, hence the 5 added
        // to the site's address; a negative value leads backwards.
        std::int32_t distance = 0;
        game.peek(game.address(site) + 1, &distance, 4);
        return game.address(site) + 5 + static_cast<std::int64_t>(distance);
    }
    std::expected<void, std::string> install() {
        const auto sites = per_draw_sites();
        return install_per_draw_sites(&api, game.image_base(), sites);
    }

    quarn::test::SimWin32 sim{game};
    quarn::rt::Win32Api api{};
    quarn::sim::SimPedDraw draw{game};
    std::vector<CallBytes> originals;
};

TEST_F(PerDrawSites, SitesCallTheirStubsWhichLeadToTheDetours) {
    // The low byte comes first, so the distance is 0xFFEE5345, or -0x11ACBB. From the end of the
    // call at 0x3AE8C6, which is 0x3AE8CB, that leads to offset 0x293C10.
    ASSERT_EQ(originals[0], (CallBytes{0xE8, 0x45, 0x53, 0xEE, 0xFF})) << "the game's own call";
    const auto done = install();
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(per_draw_site_state().installed.load());
    EXPECT_EQ(per_draw_game_base(), game.image_base());

    const auto sites = per_draw_sites();
    const std::uint64_t page = per_draw_site_state().relay_page;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t stub = page + 16 * i;
        EXPECT_EQ(call_target(sites[i].site), stub);
        std::array<std::uint8_t, 16> bytes{};
        game.peek(stub, bytes.data(), bytes.size());
        EXPECT_EQ(bytes, relay_stub(sites[i].handler));
        EXPECT_EQ(per_draw_site_state().saved[i], originals[i]);
    }
    // The address appears low byte first, directly after the six bytes of the jump.
    EXPECT_EQ(relay_stub(0x1122334455667788),
              (std::array<std::uint8_t, 16>{0xFF, 0x25, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44,
                                            0x33, 0x22, 0x11, 0xCC, 0xCC}));
    EXPECT_EQ(quarn::rt::query_memory(page).protect, quarn::rt::k_page_execute_read);
    // The first site's stub runs the draw detour, which calls the game's draw function.
    EXPECT_EQ(reinterpret_cast<DrawFn>(call_target(sites[0].site))(1, 0xB000, 3),
              quarn::sim::k_sim_ped_draw_answer);
    EXPECT_EQ(game.calls_to(quarn::sim::k_sim_fn_ped_draw).size(), 1u);

    // An unchanged count of protection changes shows that the second install touched neither a
    // page nor a site.
    const std::size_t protects = sim.state().protects.size();
    EXPECT_TRUE(install()) << "installed once";
    EXPECT_EQ(sim.state().protects.size(), protects);
}

TEST_F(PerDrawSites, RefusalsLeaveEverySiteAsTheGameHasIt) {
    struct Row {
        const char* name;
        std::string expected;
        void (*prepare)(quarn::sim::SimGame&, quarn::test::SimWin32State&,
                        std::vector<PerDrawSite>&);
    };
    // The second draw site calls the same function as the first from 0x67 bytes further on, so its
    // distance is 0x67 smaller: 0x52DE in the low half instead of 0x5345.
    const std::string mismatch = "site 0x3ae92d mismatch: expected [e8, de, 52, ee, ff], found "
                                 "[90, 90, 90, 90, 90]";
    const Row rows[] = {
        {"first site jumps elsewhere", "texture setter calls already redirected",
         [](quarn::sim::SimGame& g, quarn::test::SimWin32State&, std::vector<PerDrawSite>&) {
             // A relative jump differs from the expected call and sits at the first site, which
             // together select the redirected text.
             const std::uint8_t jump[] = {0xE9, 0x00, 0x10, 0x00, 0x00};
             g.write_code(0x3AE8C6, jump);
         }},
        {"other bytes at a site", mismatch,
         [](quarn::sim::SimGame& g, quarn::test::SimWin32State&, std::vector<PerDrawSite>&) {
             // These bytes begin with neither a call nor a jump opcode, and the site is not the
             // first, so the general mismatch text is expected.
             const std::uint8_t nops[] = {0x90, 0x90, 0x90, 0x90, 0x90};
             g.write_code(0x3AE92D, nops);
         }},
        {"site past the image", "site RVA 0xb06cffc outside image",
         [](quarn::sim::SimGame&, quarn::test::SimWin32State&, std::vector<PerDrawSite>& sites) {
             // Five bytes from here would end at 0xB06D000, the same offset the next row uses as a
             // target outside the image.
             sites[3].site = 0xB06CFFC;
         }},
        {"target past the image", "original target RVA 0xb06d000 outside image",
         [](quarn::sim::SimGame&, quarn::test::SimWin32State&, std::vector<PerDrawSite>& sites) {
             sites[6].original = 0xB06D000;
         }},
        {"site the image does not map", "site 0x7000000 not readable",
         [](quarn::sim::SimGame&, quarn::test::SimWin32State&, std::vector<PerDrawSite>& sites) {
             // This offset passes the range check, so the refusal has to come from the memory map
             // when the site is read.
             sites[5].site = 0x7000000;
         }},
        {"relay page stays writable", "VirtualProtect(RX) on relay page failed",
         [](quarn::sim::SimGame&, quarn::test::SimWin32State& w, std::vector<PerDrawSite>&) {
             // The relay page's change to executable is the first protection change of an install,
             // so a single refusal hits it before any site is written.
             w.refuse_protects = 1;
         }},
        {"no relay page", "could not allocate executable relay page within 2 GiB of game image",
         [](quarn::sim::SimGame&, quarn::test::SimWin32State& w, std::vector<PerDrawSite>&) {
             w.refuse_allocs = -1;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows change code, state and simulated Windows, so all three are set up afresh before the
        // row's own preparation.
        draw.write_call_sites();
        reset_per_draw_sites_for_tests();
        sim.state() = {.game = &game};
        const auto seven = per_draw_sites();
        std::vector<PerDrawSite> sites(seven.begin(), seven.end());
        row.prepare(game, sim.state(), sites);
        // Taken after the preparation, because some rows alter the sites themselves; the originals
        // would be the wrong thing to compare with.
        const std::vector<CallBytes> before = site_bytes();
        const auto done = install_per_draw_sites(&api, game.image_base(), sites);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), row.expected);
        EXPECT_EQ(site_bytes(), before);
        EXPECT_FALSE(per_draw_site_state().installed.load());
    }
    const auto seven = per_draw_sites();
    // The missing function table is refused before any site is looked at.
    EXPECT_EQ(install_per_draw_sites(nullptr, game.image_base(), seven).error(),
              "host Win32 APIs unavailable");
}

// Protection changes of one install: the relay page (0), then two per site (site 0: 1 and 2).
constexpr std::size_t protect_of_site(std::size_t site) {
    // For site 3 this gives 7: call 0 for the page and calls 1 to 6 for the three sites before it.
    return 1 + 2 * site;
}

TEST_F(PerDrawSites, AFailureAtTheFourthSitePutsTheFirstThreeBack) {
    sim.state().refuse_protect_calls = {protect_of_site(3)};
    const auto failed = install();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              quarn::rt::format("VirtualProtect(RWX) at {:#x} failed", game.address(0x27A5F8E)));
    EXPECT_EQ(site_bytes(), originals);
    EXPECT_FALSE(per_draw_site_state().installed.load());

    const auto again = install();
    ASSERT_TRUE(again) << again.error();
    // The rollback cleared the recorded flags, so the second attempt saved the bytes again and
    // must have found the game's own calls.
    for (std::size_t i = 0; i < k_per_draw_site_count; ++i) {
        EXPECT_EQ(per_draw_site_state().saved[i], originals[i]) << i;
    }
    remove_per_draw_sites(&api);
    EXPECT_EQ(site_bytes(), originals);
}

TEST_F(PerDrawSites, ASiteThatWillNotGoBackStaysRecordedForTheUnload) {
    // The fourth site fails, and so does putting the second back (the rollback goes last first:
    // site 2, then site 1).
    sim.state().refuse_protect_calls = {protect_of_site(3), protect_of_site(3) + 1 + 2};
    // The refused calls are numbers 7 and 10. Call 7 stops the fourth site, calls 8 and 9 put site
    // 2 back, and call 10 is the first one needed for site 1. Site 0 still goes back afterwards,
    // since the rollback does not stop at a failure.
    ASSERT_FALSE(install());
    const PerDrawSiteState& state = per_draw_site_state();
    EXPECT_TRUE(state.installed.load()) << "game code still calls into the relay page";
    EXPECT_EQ(state.recorded,
              (std::array<bool, 7>{false, true, false, false, false, false, false}));
    std::vector<CallBytes> now = site_bytes();
    EXPECT_EQ(now[0], originals[0]);
    EXPECT_NE(now[1], originals[1]);
    EXPECT_EQ(now[2], originals[2]);
    EXPECT_EQ(state.saved[1], originals[1]);

    EXPECT_TRUE(install()) << "counted as installed: no second attempt over the saved bytes";
    EXPECT_EQ(state.saved[1], originals[1]);
    // Neither refused call number comes up again, so the one site still recorded gets its saved
    // bytes back now.
    remove_per_draw_sites(&api);
    EXPECT_EQ(site_bytes(), originals);
    EXPECT_FALSE(state.installed.load());
}

TEST_F(PerDrawSites, UnloadPutsBackOnlyTheSitesThatStillHoldOurCall) {
    ASSERT_TRUE(install());
    const std::uint8_t game_code[] = {0x0F, 0x1F, 0x44, 0x00, 0x00};
    game.write_code(0x27A5C41, game_code); // the game rewrote one site itself
    // Without the function table the removal must return before it clears the flag, or the real
    // removal below would do nothing.
    remove_per_draw_sites(nullptr);
    EXPECT_TRUE(per_draw_site_state().installed.load()) << "nothing can be written without Win32";
    remove_per_draw_sites(&api);
    std::vector<CallBytes> now = site_bytes();
    for (std::size_t i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(i);
        const CallBytes game_bytes = {0x0F, 0x1F, 0x44, 0x00, 0x00};
        // Index 5 is the first lookup site, the one overwritten above; its new bytes must survive
        // while the others return to the game's calls.
        EXPECT_EQ(now[i], i == 5 ? game_bytes : originals[i]);
    }
    EXPECT_FALSE(per_draw_site_state().installed.load());
    const std::size_t protects = sim.state().protects.size();
    // The flag is already cleared, so this call returns before it tries any write.
    remove_per_draw_sites(&api);
    EXPECT_EQ(sim.state().protects.size(), protects) << "taken out once";
}

} // namespace

#endif
