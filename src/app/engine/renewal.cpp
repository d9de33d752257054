#include "app/engine/renewal.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace dabori {

namespace {

// How often a waiting job looks whether it was cancelled.
constexpr auto GIVE_UP_CHECK = std::chrono::milliseconds(100);

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<EngineRenewal> EngineRenewal::make(std::shared_ptr<EngineUpkeep> upkeep, Clock clock,
                                                   double spacing) {
  return std::shared_ptr<EngineRenewal>(
      new EngineRenewal(std::move(upkeep), clock ? std::move(clock) : Clock(steady_seconds), spacing));
}

EngineRenewal::EngineRenewal(std::shared_ptr<EngineUpkeep> upkeep, Clock clock, double spacing)
    : upkeep_(std::move(upkeep)), clock_(std::move(clock)), spacing_(spacing) {}

std::uint64_t EngineRenewal::changes() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return changes_;
}

bool EngineRenewal::renewed_since(std::uint64_t seen, const std::function<bool()>& given_up) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (changes_ == seen && !running_ && !(started_ && clock_() - last_start_ < spacing_)) start_locked();
  // The update goes on for the others when this job gives up.
  while (running_ && !given_up()) ended_.wait_for(lock, GIVE_UP_CHECK);
  return changes_ != seen && !given_up();
}

void EngineRenewal::start_locked() {
  started_ = true;
  last_start_ = clock_();
  running_ = true;
  try {
    // On a thread of its own: a job that gives up does not take the update with it.
    std::thread([self = shared_from_this()] { self->update(); }).detach();
  } catch (const std::system_error&) {
    running_ = false;  // no thread to be had: no update, and none again within the spacing
  }
}

void EngineRenewal::update() {
  bool changed = false;
  try {
    changed = upkeep_->update_engine_and_wait();
  } catch (...) {
    // A failed update changed nothing.
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (changed) ++changes_;
  running_ = false;
  ended_.notify_all();
}

}  // namespace dabori
