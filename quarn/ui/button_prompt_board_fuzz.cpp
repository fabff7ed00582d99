// libFuzzer target: the prompt board as another mod may leave it, and the help line made of it.
// The input's first 1416 bytes are the board (zero-padded when shorter), the next 8 the time.
// fuzz-options: -max_len=1432
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn-rt/utf8.hpp"
#include "quarn/ui/button_prompt_board.hpp"

using namespace quarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ButtonPromptBoard board;
    std::memset(&board, 0, sizeof board);
    std::memcpy(&board, data, size < sizeof board ? size : sizeof board);
    std::uint64_t now = 0;
    if (size > sizeof board) {
        std::memcpy(&now, data + sizeof board,
                    size - sizeof board < sizeof now ? size - sizeof board : sizeof now);
    }
    const std::vector<LiveBoardPrompt> live = live_button_prompts(board, now);
    for (std::size_t i = 0; i < live.size(); ++i) {
        const LiveBoardPrompt& p = live[i];
        // Only checked values come out: an owner, a button 1..14 or none, texts within their
        // fields in UTF-8, in display order.
        if (p.owner == 0 || p.button > 14 || now >= p.expiry_ms || p.label.size() > 48 ||
            p.key.size() > 24 || !rt::is_valid_utf8(p.label) || !rt::is_valid_utf8(p.key)) {
            std::abort();
        }
        if (i > 0 && (live[i - 1].priority < p.priority ||
                      (live[i - 1].priority == p.priority && live[i - 1].button > p.button))) {
            std::abort();
        }
    }
    for (const bool pad_mode : {false, true}) {
        if (!rt::is_valid_utf8(pad_help_line(live, pad_mode, pad_mode))) {
            std::abort();
        }
    }
    std::vector<PressedItem> items;
    for (std::uint8_t b = 0; b <= 15; ++b) {
        items.push_back({b, b});
    }
    for (const std::uint16_t owner : {std::uint16_t{1}, board.entries[0].owner}) {
        for (const PressedItem& hit : ButtonPromptBoard::hits(items, board, owner, now)) {
            if (hit.button < 1 || hit.button > 14 || !board.ours()) {
                std::abort();
            }
        }
    }
    return 0;
}
