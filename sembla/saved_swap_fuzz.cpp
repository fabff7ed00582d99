// libFuzzer target: the remember writer's text edit and the saved swap's readers on arbitrary
// bytes. The writer must agree with the settings reader: after the edit the reader finds the new
// value, and every other `[mod]` pair it read before, in order. A sibling's store and any saved
// texts always make one rule, a mesh rule with at least one file and no empty one, and the
// migration's test never fails.
// fuzz-options: -max_len=16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"
#include "sembla/mod_settings.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/settings_writer.hpp"

using namespace sembla;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool is_remember(const ModSetting& pair) {
    return quarn::rt::ascii_eq_ci(pair.key, "remember");
}

void check_writer(std::string_view text, bool remember) {
    const std::string written = with_remember_line(text, remember);
    check(!written.empty() && written.back() == '\n');
    const ModSettings after = parse_mod_settings(written);
    check(after.get_bool("remember") == remember);

    // The pairs before and after differ by the one remember line, replaced or added.
    const std::vector<ModSetting>& old_pairs = parse_mod_settings(text).pairs;
    const std::vector<ModSetting>& new_pairs = after.pairs;
    check(new_pairs.size() == old_pairs.size() || new_pairs.size() == old_pairs.size() + 1);
    std::size_t i = 0;
    while (i < old_pairs.size() && old_pairs[i] == new_pairs[i]) {
        ++i;
    }
    if (i == new_pairs.size()) {
        return; // the text read as it was: it already said so
    }
    check(is_remember(new_pairs[i]));
    const std::size_t skip = new_pairs.size() == old_pairs.size() ? 1 : 0;
    if (skip == 1) {
        check(is_remember(old_pairs[i]));
    }
    for (std::size_t j = i + skip; j < old_pairs.size(); ++j) {
        check(old_pairs[j] == new_pairs[j + 1 - skip]);
    }
}

void check_rule(const ReplacementRule& rule) {
    if (const MeshRule* mesh = std::get_if<MeshRule>(&rule)) {
        check(!mesh->files.empty());
        for (const std::string& file : mesh->files) {
            check(!file.empty());
        }
    }
}

void check_swap(std::string_view text) {
    const std::optional<SavedSwap> swap = sibling_saved_swap(text);
    const TargetSpec fallback = quarn::TargetPedsExcept{{k_jason_model}};
    if (swap) {
        check(!swap->source);
        check_rule(rule_from_saved_swap(*swap, fallback, GlbOptions{}));
        (void)saved_by_older_version(*swap, {});
    }
    // The same bytes as each of the saved texts.
    SavedSwap raw;
    raw.from = std::string(text);
    raw.to = std::string(text);
    raw.clothing_kind = "items";
    raw.clothing_val = std::string(text);
    check_rule(rule_from_saved_swap(raw, fallback, GlbOptions{}));
    const GildoraPreset preset{"p", {{1, 2}}, 0};
    (void)saved_by_older_version(raw, {&preset, 1});
    raw.clothing_kind = "model_asset";
    check_rule(rule_from_saved_swap(raw, fallback, GlbOptions{}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The writer never takes text that is not UTF-8.
    if (quarn::rt::is_valid_utf8(text)) {
        check_writer(text, size % 2 == 0);
    }
    check_swap(text);
    return 0;
}
