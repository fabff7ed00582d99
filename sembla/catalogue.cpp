#include "sembla/catalogue.hpp"

#include "sembla/rules.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {

std::string model_display_name(std::uint64_t model) {
    for (const StoryCharacter& character : story_characters) {
        if (character.model == model) {
            return std::string(character.name);
        }
    }
    return upper_hex(model, 16);
}

} // namespace sembla
