// An engine that a site has outgrown, brought up to date once for every job that failed so.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace dabori {

// What the job manager asks of the tools' upkeep, which sits above it; the composition root
// hands it in.
class EngineUpkeep {
 public:
  virtual ~EngineUpkeep() = default;
  // Whether the release check knows a newer engine than the one installed.
  virtual bool engine_outdated() = 0;
  // Updates the engine and waits for the update's end; whether the engine's version changed.
  virtual bool update_engine_and_wait() = 0;
};

// One engine update for however many jobs fail at once: the first that asks starts it, the
// others wait for it, and after it none starts again within the spacing.
class EngineRenewal : public std::enable_shared_from_this<EngineRenewal> {
 public:
  using Clock = std::function<double()>;  // seconds that never run backwards
  static constexpr double SPACING = 3600;

  static std::shared_ptr<EngineRenewal> make(std::shared_ptr<EngineUpkeep> upkeep, Clock clock = {},
                                             double spacing = SPACING);
  EngineRenewal(const EngineRenewal&) = delete;
  EngineRenewal& operator=(const EngineRenewal&) = delete;

  EngineUpkeep& upkeep() { return *upkeep_; }
  // How many updates so far changed the engine: a run notes it as it starts.
  std::uint64_t changes() const;
  // For a run that started at `seen` changes and failed for the engine's age: whether the
  // engine has changed since, after the update that this or another failure started (none
  // when one started within the spacing). False as soon as given_up() says so.
  bool renewed_since(std::uint64_t seen, const std::function<bool()>& given_up);

 private:
  EngineRenewal(std::shared_ptr<EngineUpkeep> upkeep, Clock clock, double spacing);
  void start_locked();
  void update();

  const std::shared_ptr<EngineUpkeep> upkeep_;
  const Clock clock_;
  const double spacing_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t changes_ = 0;
  bool running_ = false;
  bool started_ = false;   // an update has started in this run of the program
  double last_start_ = 0;  // when, by clock_
};

}  // namespace dabori
