// Test support for the mod's menu: the simulated world with the mod's state, a `ModMenu` on it
// and the pages of one open menu, driven by keys through the menu model as the framework does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quarn/i18n/translate.hpp"
#include "sembla/mod_menu.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla::testing {

class MenuTest : public ModWorldTest {
protected:
    MenuTest() { host.folder().make_dir("mods"); }

    static std::string tr(std::string_view key) { return quarn::tr(mod_catalog(), key); }
    static std::string tr_args(std::string_view key, std::initializer_list<quarn::TextArg> args) {
        return quarn::tr_args(mod_catalog(), key, args);
    }

    void open() {
        pages.clear();
        quarn::Result<quarn::MenuPage> root = menu.open(ctx());
        ASSERT_TRUE(root.has_value());
        pages.push_back(*root);
    }
    // One key through the menu model; its event, if any, to the handler.
    quarn::Result<> press(quarn::MenuKey key) {
        const std::optional<quarn::MenuEvent> event = quarn::apply_menu_key(pages, key);
        if (!event) {
            return {};
        }
        return menu.on_event(ctx(), pages, *event);
    }
    // Moves the selection to `row` with Down presses from the top and chooses it.
    quarn::Result<> choose(std::size_t row) {
        while (pages.back().selected > 0) {
            (void)press(quarn::MenuKey::Up);
        }
        for (std::size_t i = 0; i < row; ++i) {
            (void)press(quarn::MenuKey::Down);
        }
        EXPECT_EQ(pages.back().selected, row);
        return press(quarn::MenuKey::Select);
    }
    void type(std::string_view text) {
        for (const char c : text) {
            (void)press(quarn::menu_char(static_cast<char32_t>(c)));
        }
    }
    void frame() { menu.on_frame(ctx(), pages); }
    std::uint32_t top_id() const { return pages.back().page_id; }
    const std::string& last_notification() const {
        static const std::string none;
        return world.notifications().empty() ? none : world.notifications().back();
    }
    bool logged(std::string_view text) const {
        for (const std::string& line : log_texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    void write_file(std::string_view path, std::string_view text) {
        host.folder().write(std::string(path), text);
    }

    ModMenu menu{state};
    quarn::PageStack pages;
};

} // namespace sembla::testing
