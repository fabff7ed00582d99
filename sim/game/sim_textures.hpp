// The simulated game's texture dictionaries, as far as the library reaches them: the function
// that gives a dictionary name its key, the name table (u32 bucket heads over 16-byte entries:
// u64 key, u32 slot word whose low 22 bits are the slot, u32 next entry), the store's slots (an
// 8-byte entry pointer at the start of each), and the store object with its register and
// release functions and the game-string pair a register request carries its name in.
//
//   SimTextureStore textures(game);
//   textures.load("vehicle_generic");      // a dictionary the game loaded itself
//   ... library registers a texture ...
//   EXPECT_EQ(textures.registrations().size(), 1u);
//
// The simulation's own choices where the game's are not known: a name's key is the 64-bit FNV-1a
// hash of its bytes; the 64-byte register request is read as u64 key (+0), game string (+8:
// u64 text address, u32 length), u64 buffer address (+0x18), u64 length (+0x20), u32 flags (+0x28,
// +0x2C); the register function answers 4 and the new slot, or 0 (slot untouched) for an empty
// name, a buffer shorter than a DDS header or a file that does not start with "DDS ", a name
// already registered, a full store, or when told to fail; the release frees the slot and takes the
// name out of its chain. Every register and release call is recorded, whatever it answered.
//
// One SimTextureStore is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::sim {

class SimGame;

// Image offsets of the game build (stated here from the documents, not taken from the library).
inline constexpr std::uint64_t k_sim_fn_texture_key = 0x4F66800;
inline constexpr std::uint64_t k_sim_texture_slots = 0xAB42EC0;     // u64 address of the slots
inline constexpr std::uint64_t k_sim_texture_stride = 0xAB42EC8;    // u32 bytes per slot
inline constexpr std::uint64_t k_sim_texture_count = 0xAB42ECC;     // u32 slot count
inline constexpr std::uint64_t k_sim_texture_names = 0xAB42F08;     // u64 address of the entries
inline constexpr std::uint64_t k_sim_texture_heads = 0xAB42F18;     // u64 address of the heads
inline constexpr std::uint64_t k_sim_texture_buckets = 0xAB42F20;   // u32 bucket count
inline constexpr std::uint64_t k_sim_texture_registrar = 0x78D5450; // u64 address of the store
inline constexpr std::uint64_t k_sim_fn_texture_register = 0x274DD60;
inline constexpr std::uint64_t k_sim_fn_texture_release = 0x274D7F0;
inline constexpr std::uint64_t k_sim_fn_make_texture_name = 0x1BD1F0;
inline constexpr std::uint64_t k_sim_fn_release_texture_name = 0x3C9020;

struct SimTextureOptions {
    std::uint32_t buckets = 16;
    std::uint32_t slots = 64;
    std::uint32_t names = 256; // entries of the name table
};

class SimTextureStore {
public:
    explicit SimTextureStore(SimGame& game, SimTextureOptions options = {});
    ~SimTextureStore();
    SimTextureStore(const SimTextureStore&) = delete;
    SimTextureStore& operator=(const SimTextureStore&) = delete;

    static SimTextureStore* active();
    static std::uint64_t key_of(std::string_view name);

    // A register call as the store saw it.
    struct Registration {
        std::uint64_t store = 0;
        std::uint64_t key = 0;
        std::string name;
        std::uint64_t buffer = 0;
        std::uint64_t length = 0;
        std::uint32_t flag_a = 0;
        std::uint32_t flag_b = 0;
        std::uint32_t answer = 0;
        std::int32_t slot = -1; // what it wrote to the out slot
    };
    struct Release {
        std::uint64_t store = 0;
        std::int32_t slot = -1;
    };
    std::vector<Registration> registrations() const { return registrations_; }
    std::vector<Release> releases() const { return releases_; }

    // A dictionary the game loaded itself: in the name table with a store slot. Its slot.
    std::int32_t load(std::string_view name);
    // Whether `name` is in the name table with a live slot.
    bool loaded(std::string_view name) const;
    // The next `count` register calls answer 0 however good the request.
    void fail_next(int count) { fail_next_ = count; }
    // The store pointer as the game keeps it; 0 or an odd value makes it implausible.
    void set_registrar(std::uint64_t value);
    std::uint64_t registrar() const { return store_; }
    // Game strings made and not yet released.
    int live_strings() const { return live_strings_; }

    // Called by the simulated functions.
    std::uint32_t register_request(std::uint64_t store, std::int32_t* out_slot,
                                   const std::uint8_t* request);
    void release(std::uint64_t store, std::int32_t slot);
    void make_string(std::uint64_t* field, const char* text);
    void release_string(std::uint64_t* field);

private:
    std::int32_t add(std::uint64_t key);
    std::uint64_t* name_entry(std::uint32_t index) const;
    std::uint32_t* head(std::uint64_t key) const;
    std::uint64_t* slot_entry(std::int32_t slot) const;

    SimGame& game_;
    SimTextureStore* outer_ = nullptr;
    SimTextureOptions options_;
    std::uint64_t store_ = 0;
    std::uint64_t names_ = 0;
    std::uint64_t heads_ = 0;
    std::uint64_t slots_ = 0;
    std::uint32_t next_name_ = 0;
    int fail_next_ = 0;
    int live_strings_ = 0;
    std::vector<Registration> registrations_;
    std::vector<Release> releases_;
};

} // namespace quarn::sim
