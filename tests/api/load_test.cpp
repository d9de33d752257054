// The program under a low limit of threads: requests that find no thread get an envelope,
// the program keeps serving, and a download of thousands of links queues without threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "api_fixture.h"

namespace dabori::test {

namespace {

// A user of its own, so that the limit counts this program's threads and processes alone
// (a limit binds no root process).
uid_t spare_user() { return static_cast<uid_t>(61000 + ::getpid() % 4000); }

void give_to(const fs::path& root, uid_t user) {
  ASSERT_EQ(::chown(root.c_str(), user, user), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// Connections that send nothing.
std::vector<int> idle_connections(int port, int count) {
  std::vector<int> fds;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) fds.push_back(fd);
    else ::close(fd);
  }
  return fds;
}

class LowThreadLimit : public ApiTest {
 protected:
  void SetUp() override {
    write_text(home.folders.config, R"({"concurrency": 1})");
    give_to(home.root, spare_user());
    const std::string id = std::to_string(spare_user());
    wrapper = {"prlimit", "--nproc=" + std::to_string(THREAD_LIMIT), "--",
               "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
    extra_env = {{"ASAN_OPTIONS", "detect_leaks=0"}};  // the leak check itself needs a thread
    restart();
  }

  static constexpr int THREAD_LIMIT = 48;
};

TEST_F(LowThreadLimit, KeepsServingAndQueuesThousandsOfJobsInOrder) {
  const std::vector<int> idle = idle_connections(program_port(), 300);
  EXPECT_EQ(idle.size(), 300u);

  // Probes wait their turn on a thread each: more of them than threads can be had. The
  // three that run start first, while their engines can still be started.
  constexpr int PROBES = 80;
  std::atomic<int> enveloped{0}, refused{0};
  std::vector<std::thread> clients;
  auto probe = [&](int i) {
    clients.emplace_back([&, port = program_port(), i] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(120);
      const auto reply = client.Post("/api/info", Json{{"url", "https://v.test/gated" + std::to_string(i)}}.dump(),
                                     "application/json");
      if (!reply) return;
      const Json body = Json::parse(reply->body, nullptr, false);
      if (body.is_object() && body.contains("ok")) ++enveloped;
      if (reply->status == 503) ++refused;
    });
  };
  for (int i = 0; i < 3; ++i) probe(i);
  EXPECT_TRUE(wait_for([&] { return pids_named("pid.gated").size() == 3; }));
  for (int i = 3; i < PROBES; ++i) probe(i);
  EXPECT_TRUE(wait_for([&] { return refused > 0; }, std::chrono::seconds(60))) << "no request met the limit";
  open_gate("probe");
  for (auto& client : clients) client.join();
  EXPECT_EQ(enveloped, PROBES) << "every request gets an envelope, with a thread or without";

  EXPECT_EQ(get("/api/jobs").status, 200);
  Json links = Json::array();
  for (int i = 0; i < 2000; ++i) links.push_back("https://v.test/q" + std::to_string(10000 + i));
  const Answer queued = post("/api/download", {{"urls", links}});
  ASSERT_EQ(queued.status, 200) << queued.body;
  ASSERT_EQ(queued.body["ids"].size(), 2000u);

  // Right after the flood the program's idle threads may still fill the limit, so an engine
  // can fail to start: that job fails alone, with a message. The engines that do start
  // start in queued order.
  auto settled = [&] {
    const Json jobs = get("/api/jobs").body["jobs"];
    return std::all_of(jobs.begin(), jobs.end(), [](const Json& job) { return job["state"] != "queued"; });
  };
  ASSERT_TRUE(wait_for([&] { return runs_with("v.test/q").size() >= 40 || settled(); }, std::chrono::seconds(180)));
  int previous = 0;
  for (const std::string& run : runs_with("v.test/q")) {
    const int number = std::stoi(run.substr(run.rfind("v.test/q") + 8));
    EXPECT_GT(number, previous) << run;
    previous = number;
  }
  const Answer listed = get("/api/jobs");
  ASSERT_EQ(listed.status, 200);
  // Finished jobs past the table's limit give way to newer ones; the rest wait their turn.
  for (const Json& job : listed.body["jobs"]) {
    if (job["state"] == "error") {
      EXPECT_NE(job["error"], "") << job.dump();
    }
  }
  for (int fd : idle) ::close(fd);
}

}  // namespace

}  // namespace dabori::test
