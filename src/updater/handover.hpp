// Handing over to a newly installed version only once it is known to run. The old version
// starts the new one with the write end of a pipe as a numbered descriptor (named in
// SELVARO_UPDATE_READY_FD); the new one writes "ready" there once its window has shown the start
// page and its song service answers, or closes it without a word when it cannot. The old
// version ends only after "ready"; silence, a closed pipe, an exit or a failed start within the
// limit stop the new version again so the old one can stay.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/result.hpp"

namespace selvaro::shell {

inline constexpr const char* kReadyFdVariable = "SELVARO_UPDATE_READY_FD";
inline constexpr int kReadyFd = 3;

// Starts `executable` and calls `done` once, from the main loop: success when it reported ready
// within `limit` (it then keeps running), else the reason, after the process was stopped and
// reaped (terminated, then killed when it ignores that for `grace`).
void start_and_await_ready(const std::filesystem::path& executable, std::chrono::milliseconds limit,
                           std::function<void(Result<>)> done,
                           std::chrono::milliseconds grace = std::chrono::seconds(5));

// The new version's side. Takes the descriptor the old version handed over (nothing when this
// start is not a hand-over), so that no child of ours inherits it: the old version must see the
// pipe close when this process ends.
std::optional<int> take_ready_descriptor();

// Writes "ready" when `up`, then closes the descriptor either way.
void report_ready(int fd, bool up);

}  // namespace selvaro::shell
