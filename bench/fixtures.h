// Seeded fixtures for the benchmarks: an engine log and a rolling auto-caption SRT, the
// same on every run and every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dabori::bench {

// The output of one engine run over a playlist of `items` videos: ordinary messages,
// download and post-processing progress, final files, subtitles, skips and errors.
std::vector<std::string> engine_log(std::uint64_t seed, int items);

// An engine run that fails and says why at length: `lines` ERROR lines, each naming a video
// and a reason in Korean and English words.
std::vector<std::string> error_log(std::uint64_t seed, int lines);

// An SRT file of automatic captions that roll word by word, `seconds` long.
std::string rolling_srt(std::uint64_t seed, int seconds);

inline constexpr std::uint64_t LOG_SEED = 13;
inline constexpr int LOG_ITEMS = 340;
inline constexpr int ERROR_LINES = 20000;
inline constexpr std::uint64_t SRT_SEED = 13;
inline constexpr int SRT_SECONDS = 3 * 3600;

}  // namespace dabori::bench
