// The value parsers and list parsers of the mod's settings file, and the two stored-text
// operations its neighbours share: hash lists written by the saved swap (`join_hex_u64`) and the
// store's key TAB value lines read from a sibling mod's store (`value_of_key`).
//
// Every value parser trims Unicode white space first. A list parser cuts the whole value at every
// comma, trims each piece and skips a piece that does not parse: a bad piece is never an error.
// Numbers that do not fit their width fail. The lower-case "0x" is the only prefix the list
// parsers remove; a piece written with "0X" is skipped there.
//
// Safe on untrusted input: the texts come from players' files and stores. Every parser is one
// linear pass bounded by its text and allocates no more than the text's length in results.
// Invalid UTF-8 is not checked here; it is simply not white space and not a digit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sembla {

// How an external mesh is animated.
enum class RigKind : std::uint8_t { Rigid = 1, Quadruped = 2, Humanoid = 3 };
// Whose face the facial expression poses.
enum class FacialTarget : std::uint8_t { Off = 0, Player = 1, AllPeds = 2 };
// Whose body shape the mod changes.
enum class BodyTarget : std::uint8_t { Off = 0, Player = 1, PickedCharacter = 2, NearbyPeds = 3 };

// What `parse_u32_or_off` answers for none: all 32 bits set.
inline constexpr std::uint32_t k_u32_none = 0xFFFFFFFF;
// The partner of a `hex_plus_pairs` piece written without "+".
inline constexpr std::uint64_t k_no_second_hash = ~std::uint64_t{0};

// Value parsers.

// A decimal float (sign, fraction, exponent), correctly rounded to 32 bits; the words for
// infinity and not-a-number and values that overflow are refused.
std::optional<float> parse_finite_f32(std::string_view text);
// "ped", "humanoid", "humanoid6bone", "skeleton", "bones", "native_skeleton": humanoid;
// "quadruped", "quadrupedgallop", "horse": quadruped; anything else rigid (any ASCII case).
RigKind parse_rig_kind(std::string_view text);
// "bones", "skeleton" or "native_skeleton" (any ASCII case): the mesh follows the game's own
// skeleton.
bool is_skeleton_rig(std::string_view text);
// "none", "off", "disabled": off; "*", "all", "all_peds", "everyone": all peds; else player.
FacialTarget parse_facial_target(std::string_view text);
// "me", "player": player; "pick", "picked", "character": the picked character; "*", "all",
// "all_peds", "everyone", "nearby": nearby peds; anything else off.
BodyTarget parse_body_target(std::string_view text);
// Hexadecimal after one "0x" or "0X", else decimal; an optional "+" after the prefix; at least
// one digit; 64 bits. "0x+1F" is 31; "1_000" and a bare "0x" fail.
std::optional<std::uint64_t> parse_rule_number(std::string_view text);
// Every leading "0x", then every leading "0X", removed; an optional "+"; hexadecimal digits
// fitting 32 bits. "0x0x1F" is 31; "0X0x1F" fails.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);
// "0x" or "0X" (required, removed once), an optional "+", hexadecimal digits fitting 64 bits.
std::optional<std::uint64_t> parse_hex_u64_prefixed(std::string_view text);
// Surrounding double quotes removed after the trim; empty text or exactly `off_word`
// (case-sensitive) gives `k_u32_none`; else a decimal number with an optional "+" fitting 32 bits;
// anything else `k_u32_none`.
std::uint32_t parse_u32_or_off(std::string_view text, std::string_view off_word);
// Decimal 0..255 with an optional "+" and leading zeros, after the trim.
std::optional<std::uint8_t> parse_decimal_u8(std::string_view text);
// Decimal with an optional "+" and leading zeros, after the trim, at most `max`.
std::optional<std::uint64_t> parse_decimal_max(std::string_view text, std::uint64_t max);
// Hexadecimal without prefix, an optional "+", fitting 32 bits, after the trim.
std::optional<std::uint32_t> parse_plain_hex_u32(std::string_view text);

// List parsers.

// "A->B" pieces of hexadecimal numbers (each side: leading "0x"s removed, optional "+").
std::vector<std::pair<std::uint64_t, std::uint64_t>> hex_arrow_pairs(std::string_view text);
// Hexadecimal numbers, leading "0x"s removed, optional "+".
std::vector<std::uint64_t> hex_u64_items(std::string_view text);
// Decimal 0..255, optional "+".
std::vector<std::uint8_t> u8_items(std::string_view text);
// Decimal numbers fitting 32 bits, optional "+".
std::vector<std::uint32_t> decimal_u32_items(std::string_view text);
// Finite decimal floats as `parse_finite_f32` reads them.
std::vector<float> f32_items(std::string_view text);
// Hexadecimal numbers fitting 32 bits with an optional "+" and no prefix.
std::vector<std::uint32_t> hex_u32_items(std::string_view text);
// "A+B" pieces, each side as in `hex_u64_items`; a piece without "+" is (A, k_no_second_hash).
std::vector<std::pair<std::uint64_t, std::uint64_t>> hex_plus_pairs(std::string_view text);
// "A:B" pieces, each side through `parse_hex_u32`; a piece without ":" is skipped.
std::vector<std::pair<std::uint32_t, std::uint32_t>> hex_colon_pairs(std::string_view text);
// Names with every leading "glb:" removed; an empty name and exactly "off" are dropped.
std::vector<std::string> glb_name_items(std::string_view text);

// Stored texts.

// `digits` upper-case hexadecimal digits of the low bits of `value`, zero-padded, no prefix
// (`digits` at most 16).
std::string upper_hex(std::uint64_t value, int digits);
// Each number as "0x" and 16 upper-case digits, joined with "," and no blanks.
std::string join_hex_u64(std::span<const std::uint64_t> values);
// The rest of the last line "key TAB rest" whose key equals `key` byte for byte; lines end at LF
// with trailing CRs removed; lines without TAB are skipped.
std::optional<std::string> value_of_key(std::string_view text, std::string_view key);

} // namespace sembla
