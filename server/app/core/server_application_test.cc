/*
 * Runs whole applications in a temporary data folder, with recording components in place of real
 * ones. The components write their construction, start and destruction to a journal that outlives
 * the application, so most tests let the application go out of scope and then compare the journal,
 * the console or the log files. Failures and stops are injected by a component's short name. The
 * last test uses no components and checks how Stop and Run meet across threads.
 */
#include "server/app/core/server_application.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/base/file_path.h"
#include "common/base/stop_request.h"
#include "gtest/gtest.h"
#include "testing/loop_guard.h"
#include "testing/test_support.h"

namespace server {
namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::ScopedTempDir;

// Records what happens to it in a shared journal.
class RecordingComponent : public ServerComponent {
 public:
  // The two flags make Start throw, or ask for a stop and then return normally, so that the next
  // look in Init is what ends the start.
  RecordingComponent(std::string short_name, std::string title,
                     std::vector<std::string>* journal, bool fail_start = false,
                     bool stop_in_start = false)
      : ServerComponent(short_name, title),
        journal_(journal),
        fail_start_(fail_start),
        stop_in_start_(stop_in_start) {
    journal_->push_back("construct " + this->short_name());
  }
  ~RecordingComponent() override { journal_->push_back("destroy " + short_name()); }
  void Start() override {
    journal_->push_back("start " + short_name());
    // Comes out as "started with 100% of everything", the text looked for in the console and in
    // the log files.
    logger().Printf("started with %d%% of %s", 100, "everything");
    if (fail_start_) throw std::runtime_error("cannot start");
    // As a stop signal does, while the start is under way.
    if (stop_in_start_) base::RequestStop();
  }

 private:
  std::vector<std::string>* journal_;
  bool fail_start_;
  bool stop_in_start_;
};

class ServerApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    // An unnamed file stands in for the terminal, so that what was printed can be read back.
    console_ = tmpfile();
  }
  // A stop asked of an application is asked of the whole process: the
  // tests after this one start afresh.
  void TearDown() override {
    fclose(console_);
    base::ClearStopRequest();
  }

  ServerApplication::ComponentFactory Factory(const std::string& failing = "",
                                              const std::string& stopping = "") {
    // The names are captured by copy: Init calls the factory after the arguments of Factory are
    // gone.
    return [this, failing, stopping] {
      // Built in the order configuration, real-time, history, events.
      ServerComponents c;
      auto make = [&](const char* name, const char* title) {
        return std::make_unique<RecordingComponent>(name, title, &journal_, failing == name,
                                                    stopping == name);
      };
      c.configuration = make("cfg_server", "Configuration Server");
      c.real_time = make("rt-server", "Real-Time Server");
      c.history = make("history", "History Server");
      c.events = make("events", "Event Server");
      return c;
    };
  }

  // Flushes and rewinds the shared stream, so it is called once the application has been destroyed
  // and has finished writing.
  std::vector<std::string> ConsoleLines() {
    fflush(console_);
    rewind(console_);
    std::vector<std::string> lines;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, console_)) {
      // The prefix is 14 characters and the line end one: "12:34:56.789: x" with its line end is
      // 16 long, so one character is kept from position 14.
      std::string line = buffer;
      // Drop the "hh:mm:ss.mmm: " time prefix and the line end.
      lines.push_back(line.substr(14, line.size() - 15));
    }
    return lines;
  }

  // The order of these three matters: the folder's path comes from the directory object, and the
  // environment variable is set from that path.
  ScopedTempDir temp_dir_{"server_app_test"};
  const std::string folder_ = temp_dir_.path();
  ScopedEnv data_dir_{"SCADA_DATA_DIR", folder_.c_str()};
  FILE* console_ = nullptr;
  std::vector<std::string> journal_;
};

TEST_F(ServerApplicationTest, BuildsStartsAndDestroysComponentsInOrder) {
  {
    ServerApplication app(Factory(), console_);
    app.Init(0, nullptr);
    test_support::LoopGuard guard(app.loop(), 5000);
    // The quit is given before the loop runs, so this also checks that Run honours an earlier quit
    // and returns code 0.
    app.Stop();  // on "Main": returns at once, the run ends on the quit
    EXPECT_EQ(app.Run(), 0);
  }
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "construct cfg_server", "construct rt-server", "construct history",
                          "construct events", "start cfg_server", "start history",
                          "start events", "start rt-server", "destroy rt-server",
                          "destroy events", "destroy history", "destroy cfg_server"}));
  // Lines of the application itself carry no prefix; those of a component pass through its
  // prefixed logger. "Destroyed" follows "Stopping", which shows that the component's log still
  // works while it is being destroyed.
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{
                "Starting Configuration Server...",
                "[cfg_server] started with 100% of everything",
                "Starting History Server...",
                "[history] started with 100% of everything",
                "Starting Event Server...",
                "[events] started with 100% of everything",
                "Starting Real-Time Server...",
                "[rt-server] started with 100% of everything",
                "Stopping Real-Time Server...",
                "[rt-server] Destroyed",
                "Stopping Event Server...",
                "[events] Destroyed",
                "Stopping History Server...",
                "[history] Destroyed",
                "Stopping Configuration Server...",
                "[cfg_server] Destroyed",
            }));
}

TEST_F(ServerApplicationTest, EachComponentLogsToAFileOfItsOwn) {
  {
    ServerApplication app(Factory(), console_);
    app.Init(0, nullptr);
  }
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs")) {
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  // Just the four components have files: without a configuration database in the context, no
  // "audit" file is made.
  ASSERT_EQ(files.size(), 4u);
  for (const char* name : {"cfg_server", "rt-server", "history", "events"}) {
    SCOPED_TRACE(name);
    // File names go on after the short name and an underscore, so they are matched by their
    // beginning.
    auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) {
      return f.first.rfind(std::string(name) + "_", 0) == 0;
    });
    ASSERT_NE(it, files.end());
    const std::string& text = it->second;
    EXPECT_NE(text.find("| Version: 1.8.1505\r\n"), std::string::npos);
    // Without prefix in its own file, and "Destroyed" as the last line.
    EXPECT_NE(text.find("| started with 100% of everything\r\n"), std::string::npos);
    // The text compared is 13 characters long, with the carriage return and line feed.
    EXPECT_EQ(text.substr(text.size() - 13), "| Destroyed\r\n");
  }
}

TEST_F(ServerApplicationTest, AFailedStartLeavesInitAndTheDestructorReleasesEverything) {
  {
    ServerApplication app(Factory("events"), console_);
    // The exception leaves Init, but the application was fully constructed, so its destructor
    // still runs at the end of the block.
    EXPECT_THROW(app.Init(0, nullptr), std::runtime_error);
  }
  // The real-time server was never started; every component is destroyed.
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "construct cfg_server", "construct rt-server", "construct history",
                          "construct events", "start cfg_server", "start history",
                          "start events", "destroy rt-server", "destroy events",
                          "destroy history", "destroy cfg_server"}));
}

TEST_F(ServerApplicationTest, AStopDuringTheStartEndsItBeforeTheNextComponent) {
  {
    ServerApplication app(Factory("", "history"), console_);
    EXPECT_THROW(app.Init(0, nullptr), base::StopRequested);
  }
  // "start history" is in the journal because that Start ran to its end; the check before the
  // event server's turn then threw.
  EXPECT_EQ(journal_, (std::vector<std::string>{
                          "construct cfg_server", "construct rt-server", "construct history",
                          "construct events", "start cfg_server", "start history",
                          "destroy rt-server", "destroy events", "destroy history",
                          "destroy cfg_server"}));
  // A new application object starts afresh.
  journal_.clear();
  // The constructor clears the process-wide stop request, without which this Init would throw as
  // well.
  ServerApplication app(Factory(), console_);
  app.Init(0, nullptr);
  EXPECT_EQ(journal_.back(), "start rt-server");
}

TEST_F(ServerApplicationTest, StopFromAnotherThreadReturnsOnlyAfterRunHasEnded) {
  {
    // With a null factory there are no components, so the check after the empty start loop is the
    // one that throws.
    ServerApplication early(nullptr, console_);
    early.Stop();  // before Init: remembered, and the start gives up
    EXPECT_THROW(early.Init(0, nullptr), base::StopRequested);
  }
  ServerApplication app(nullptr, console_);
  app.Init(0, nullptr);
  test_support::LoopGuard guard(app.loop(), 5000);

  std::promise<void> running;
  // The task runs only inside the loop, so the promise proves that Run is under way. A Stop before
  // that would return at once and leave the wait untested.
  app.loop()->PostTask([&] { running.set_value(); });
  std::atomic<bool> late_task_ran{false};
  std::thread stopper([&] {
    running.get_future().wait();
    app.Stop();
    // Run has ended: nothing posted now runs any more.
    app.loop()->PostTask([&] { late_task_ran = true; });
  });
  EXPECT_EQ(app.Run(), 0);
  // Joined before the flag is read and before the application is destroyed, since the thread uses
  // both.
  stopper.join();
  app.Stop();  // after Run: returns at once
  // The task was posted after Stop had returned; had Stop returned while the loop was still
  // turning, it could have run.
  EXPECT_FALSE(late_task_ran);
}

}  // namespace
}  // namespace server
