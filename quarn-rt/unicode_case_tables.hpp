// The Unicode case data behind quarn-rt/utf8's case mappings, generated at build time from the
// Unicode Character Database (quarn-rt/unicode_case.cmake). Constant tables, ascending by code
// point; read only by utf8.cpp and its tests.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::rt::unicode {

// The code points first, first + stride, ..., last map to themselves plus `delta`.
struct CaseRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride; // 1 or 2
    std::int32_t delta;
};

// An unconditional lower-case mapping to more than one code point.
struct SpecialLower {
    char32_t code_point;
    char32_t lower[3];
    std::uint8_t count;
};

struct CodePointRange {
    char32_t first;
    char32_t last; // included
};

// Simple mappings of UnicodeData.txt.
std::span<const CaseRun> upper_runs();
std::span<const CaseRun> lower_runs();
// SpecialCasing.txt's unconditional lower-case mappings longer than one code point.
std::span<const SpecialLower> special_lower();
// The Cased and Case_Ignorable properties of DerivedCoreProperties.txt, read by the final-sigma
// rule.
std::span<const CodePointRange> cased_ranges();
std::span<const CodePointRange> case_ignorable_ranges();

} // namespace quarn::rt::unicode
