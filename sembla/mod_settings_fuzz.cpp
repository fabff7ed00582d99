// libFuzzer target: the mod's settings reader, the rule grammar and the list parsers on arbitrary
// bytes. Whatever they read must keep the promises of their headers: pairs hold no line break
// and no more bytes than the text, a mesh rule names at least one file and no empty one, a list
// never has more entries than pieces, and hash lists written back read back the same.
// fuzz-options: -max_len=65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sembla/mod_settings.hpp"
#include "sembla/rules.hpp"
#include "sembla/setting_values.hpp"

using namespace sembla;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void check_settings(std::string_view text) {
    const ModSettings settings = parse_mod_settings(text);
    std::size_t bytes = 0;
    for (const ModSetting& pair : settings.pairs) {
        check(pair.key.find('\n') == std::string::npos);
        check(pair.value.find('\n') == std::string::npos);
        check(settings.get(pair.key).has_value());
        bytes += pair.key.size() + pair.value.size() + 1; // each pair had its "="
    }
    check(bytes <= text.size());
    (void)settings.get_bool("enabled");
    (void)settings.get_u8("body_muscle");
}

void check_rule(std::string_view text) {
    const std::optional<ReplacementRule> rule = parse_rule(text, GlbOptions{});
    if (!rule) {
        return;
    }
    const TargetSpec* target = nullptr;
    if (const MeshRule* mesh = std::get_if<MeshRule>(&*rule)) {
        check(!mesh->files.empty());
        for (const std::string& file : mesh->files) {
            check(!file.empty() && file.find('|') == std::string::npos);
        }
        check(mesh->options == GlbOptions{});
        target = &mesh->target;
    } else {
        target = &std::get<ModelRule>(*rule).target;
    }
    // A text never names a list of models or a picked character.
    check(!std::holds_alternative<quarn::TargetModels>(*target));
    check(!std::holds_alternative<quarn::TargetEntity>(*target));
}

void check_lists(std::string_view text) {
    std::size_t pieces = 1;
    for (char c : text) {
        pieces += c == ',';
    }
    check(hex_arrow_pairs(text).size() <= pieces);
    check(u8_items(text).size() <= pieces);
    check(hex_u32_items(text).size() <= pieces);
    check(hex_plus_pairs(text).size() <= pieces);
    check(hex_colon_pairs(text).size() <= pieces);
    check(glb_name_items(text).size() <= pieces);
    check(parse_item_list(text).size() <= pieces);
    const std::vector<std::uint64_t> hashes = hex_u64_items(text);
    check(hashes.size() <= pieces);
    check(hex_u64_items(join_hex_u64(hashes)) == hashes);
    (void)value_of_key(text, text.substr(0, text.find('\t')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_settings(text);
    check_lists(text);
    // Rules come one per piece of the rules value; the whole text is one more.
    check_rule(text);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        check_rule(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return 0;
}
