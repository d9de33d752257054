// The question a window asks before it closes while downloads go on: a careless click on
// the close button would otherwise stop them. A stop signal or the system's end never asks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace dabori::ui {

// What closing now would stop.
struct Unfinished {
  std::size_t jobs = 0;            // running or waiting for a slot
  bool resumed_at_start = true;    // the next start takes them up again by itself
};
using UnfinishedJobs = std::function<Unfinished()>;

inline constexpr const char* QUIT_ANSWER = "끝내기";
inline constexpr const char* STAY_ANSWER = "취소";

// The question in two sentences: what runs, and what closing does to it.
struct QuestionText {
  std::string headline;
  std::string detail;
};

inline QuestionText close_question_text(const Unfinished& unfinished) {
  return {"받는 중인 작업 " + std::to_string(unfinished.jobs) + "개가 있습니다.",
          unfinished.resumed_at_start ? "끝내면 멈추고, 다음에 열 때 이어 받습니다."
                                      : "끝내면 멈추고, 다음에 열면 [이어 받기]로 이어 받을 수 있습니다."};
}

// Asks in a dialog of the system's toolkit, on the loop's thread, over `owner` (the
// toolkit's window: GtkWindow*, HWND; may be null). on_quit runs there when the answer is
// 끝내기; 취소 and closing the dialog change nothing. While one question shows, asking again
// brings it to the front.
void ask_before_closing(void* owner, const Unfinished& unfinished, std::function<void()> on_quit);

// True when the window may close now; otherwise the question is asked and `close_now` runs
// once the answer is 끝내기.
inline bool may_close(const UnfinishedJobs& unfinished_jobs, void* owner, std::function<void()> close_now) {
  const Unfinished unfinished = unfinished_jobs ? unfinished_jobs() : Unfinished{};
  if (unfinished.jobs == 0) return true;
  ask_before_closing(owner, unfinished, std::move(close_now));
  return false;
}

}  // namespace dabori::ui
