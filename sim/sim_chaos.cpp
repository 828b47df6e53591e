// The chaos mode's dice and the values a chaos board reports. The dice are a seeded
// splitmix64, so one seed gives the same disturbances in the same order on every run.
#include <cstring>
#include <ctime>

#include "sim.h"

namespace sim
{

namespace
{

const char *const kind_names[chaos_cfg::KINDS] = {"right",   "silent",  "late",     "dup",
                                                  "nak",     "otherfn", "othersrc", "stray",
                                                  "dupnext", "slow",    "cut",      "otherindex"};

uint64_t next(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

bool chaos_kind(const std::string &name, chaos_cfg::kind_t &k)
{
    for (int i = 0; i < chaos_cfg::KINDS; i++)
        if (name == kind_names[i]) {
            k = static_cast<chaos_cfg::kind_t>(i);
            return true;
        }
    return false;
}

const char *chaos_name(chaos_cfg::kind_t k)
{
    return k >= 0 && k < chaos_cfg::KINDS ? kind_names[k] : "?";
}

void chaos_seed(chaos_cfg &c, uint64_t seed)
{
    c.rng = seed;
    c.seq = 0;
}

chaos_cfg::kind_t chaos_pick(chaos_cfg &c)
{
    // Two draws per request whatever is chosen, so the choice for request n depends only on
    // the seed and n.
    uint64_t a = next(c.rng), b = next(c.rng);
    int total = 0;
    for (int w : c.weight)
        total += w;
    if (total == 0 || static_cast<int>(a % 100) >= c.percent) return chaos_cfg::RIGHT;
    int roll = static_cast<int>(b % static_cast<uint64_t>(total));
    for (int i = 0; i < chaos_cfg::KINDS; i++) {
        if (roll < c.weight[i]) return static_cast<chaos_cfg::kind_t>(i);
        roll -= c.weight[i];
    }
    return chaos_cfg::RIGHT;
}

// Every value of the clock, version, frame rate and encoding quality moves with seq, so no
// two requests of a run (up to 65536 of them) get the same answer.
void chaos_vary(board &b, unsigned long seq)
{
    // From 2026-01-01 00:00:00 on, 1 h 1 min 1 s further per request.
    const long long base = 1767225600;
    b.clock_offset_s =
        base + static_cast<long long>(seq % 20000) * 3661 - static_cast<long long>(time(nullptr));
    b.version = static_cast<int32_t>(100000 + seq % 100000);
    for (int m = 0; m < MUX_COUNT; m++) {
        mux_t &x = b.mux[m];
        x.frame_rate_mode = static_cast<uint8_t>(seq >> 8);
        x.time_laps = static_cast<uint8_t>(seq + static_cast<unsigned long>(m));
        x.enc_mode = static_cast<uint8_t>(seq % 3);
        x.bitrate = static_cast<uint16_t>(seq + 1000u * static_cast<unsigned long>(m));
        x.gop = static_cast<uint8_t>(seq >> 8 ^ static_cast<unsigned long>(m));
    }
}

} // namespace sim
