// Work spread over threads answers exactly as the same work on one thread.
// OrderedWork hands results, exceptions and log events to the caller in
// index order and drops what is never taken; captured log events replay as
// if emitted on the replaying thread, inside its spans; and a generated
// inventory (many classes and nodes, references, queries, class mappings,
// failing nodes) loads and merges to the same store, the same merged nodes
// and errors and the same log events with 1, 2 and 8 threads. Nothing here
// waits on a clock: where tasks must overlap, they wait for each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory_fixture.h"
#include "log/log.h"
#include "log_recorder.h"
#include "parallel/ordered_work.h"
#include "temp_tree.h"

namespace tessellon {
namespace {

namespace options = inventory::options;
using inventory::Inventory;
using testing::LogRecorder;
using testing::TempTree;

constexpr std::string_view kTarget = "tessellon::test";

std::string numbered(const char* text, std::size_t i) { return text + std::to_string(i); }

// ---- OrderedWork ------------------------------------------------------------------------

// Every task runs once and its result comes out at its index, however many
// tasks and threads; the result type is move-only, so taking never copies.
TEST(OrderedWork, ResultsComeInIndexOrderEachTaskRunOnce) {
  for (std::size_t threads : {1, 2, 3, 8}) {
    for (std::size_t count : {0, 1, 2, 7, 300}) {
      SCOPED_TRACE(numbered("threads ", threads) + numbered(", tasks ", count));
      std::vector<std::atomic<int>> runs(count);
      {
        using Text = std::unique_ptr<std::string>;
        parallel::OrderedWork<Text> work(count, threads, [&](std::size_t i) {
          runs[i].fetch_add(1);
          return std::make_unique<std::string>(numbered("task ", i));
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(*work.take(i), numbered("task ", i));
      }
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

// A failing task's events are delivered before its exception comes out.
TEST(OrderedWork, ATaskExceptionIsRethrownByTakeAtItsIndexAndTheRestGoOn) {
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(numbered("threads ", threads));
    LogRecorder log;
    parallel::OrderedWork<int> work(6, threads, [](std::size_t i) -> int {
      log::warn(kTarget, numbered("task ", i));
      if (i == 2 || i == 4) throw std::runtime_error(numbered("task failed: ", i));
      return static_cast<int>(i) * 10;
    });
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < 6; ++i) {
      try {
        seen.push_back(std::to_string(work.take(i)));
      } catch (const std::runtime_error& e) {
        seen.push_back(e.what());
      }
      seen.push_back(numbered("events ", log.warnings().size()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "events 1", "10", "events 2", "task failed: 2",
                                              "events 3", "30", "events 4", "task failed: 4",
                                              "events 5", "50", "events 6"}));
    const std::string task = std::string(kTarget) + ": task ";
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{task + "0", task + "1", task + "2",
                                                        task + "3", task + "4", task + "5"}));
  }
}

// Each take delivers the events of its own task, fields and order kept; the
// events of tasks never taken never reach the sink, whether they ran or not.
TEST(OrderedWork, TaskLogEventsArriveAtTakeInTaskOrderAndUntakenOnesNever) {
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(numbered("threads ", threads));
    LogRecorder log;
    std::vector<std::string> expected;
    {
      parallel::OrderedWork<std::size_t> work(40, threads, [](std::size_t i) {
        log::warn(kTarget, numbered("begin ", i), {{"task", std::to_string(i)}});
        log::debug(kTarget, numbered("end ", i));
        return i;
      });
      EXPECT_EQ(log.events(), expected);
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(work.take(i), i);
        expected.push_back(std::string(kTarget) + "|WARN|begin " + std::to_string(i) +
                           "|task=" + std::to_string(i));
        expected.push_back(std::string(kTarget) + "|DEBUG|end " + std::to_string(i));
        EXPECT_EQ(log.events(), expected);
      }
    }
    EXPECT_EQ(log.events(), expected);
  }
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// With one thread nothing runs ahead: task i runs inside take(i), on the
// caller's thread, and its events reach the sink while it runs.
TEST(OrderedWork, OneThreadStartsNoThreadAndRunsEachTaskInsideItsTake) {
  LogRecorder log;
  const std::size_t before = threads_of_this_process();
  std::vector<std::thread::id> ran_on;
  std::vector<std::size_t> events_seen;
  parallel::OrderedWork<std::size_t> work(5, 1, [&](std::size_t i) {
    EXPECT_EQ(threads_of_this_process(), before);
    ran_on.push_back(std::this_thread::get_id());
    log::warn(kTarget, numbered("task ", i));
    events_seen.push_back(log.events().size());
    return i;
  });
  EXPECT_EQ(threads_of_this_process(), before);
  EXPECT_TRUE(ran_on.empty());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(work.take(i), i);
    EXPECT_EQ(ran_on.size(), i + 1);
  }
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, std::this_thread::get_id()));
  EXPECT_EQ(events_seen, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
}

// With n threads, n - 1 helpers start at once and run tasks side by side
// before anything is taken: here each task holds its helper until both
// helpers hold one, so two tasks are seen running together, on two threads
// that are not the caller's.
TEST(OrderedWork, ThreadsBeyondTheCallersRunTasksSideBySide) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::vector<std::thread::id> ran_on(6);
  parallel::OrderedWork<int> work(6, 3, [&](std::size_t i) {
    ran_on[i] = std::this_thread::get_id();
    started.fetch_add(1);
    started.notify_all();
    release.wait(false);
    return static_cast<int>(i);
  });
  for (int seen = started.load(); seen < 2; seen = started.load()) started.wait(seen);
  // Both helpers are held inside a task: no third task can have begun.
  EXPECT_EQ(started.load(), 2);
  std::vector<std::thread::id> helpers;
  for (const std::thread::id& id : ran_on)
    if (id != std::thread::id()) helpers.push_back(id);
  ASSERT_EQ(helpers.size(), 2u);
  EXPECT_NE(helpers[0], helpers[1]);
  for (const std::thread::id& id : helpers) EXPECT_NE(id, std::this_thread::get_id());
  release.store(true);
  release.notify_all();
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(work.take(i), static_cast<int>(i));
}

// Destroyed with tasks left: the tasks running then are waited for, the
// results not taken are dropped, their events never delivered; with one
// thread the tasks not taken never ran.
TEST(OrderedWork, DestroyedWithTasksLeftWaitsForRunningOnesAndDropsTheRest) {
  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(numbered("threads ", threads));
    LogRecorder log;
    std::atomic<int> started{0}, finished{0};
    auto result = std::make_shared<int>(0);
    {
      parallel::OrderedWork<std::shared_ptr<int>> work(200, threads, [&](std::size_t i) {
        started.fetch_add(1);
        log::warn(kTarget, numbered("task ", i));
        finished.fetch_add(1);
        return result;
      });
      EXPECT_EQ(work.take(0), result);
      EXPECT_EQ(work.take(1), result);
    }
    EXPECT_EQ(finished.load(), started.load());
    EXPECT_EQ(result.use_count(), 1);  // no result outlives the work
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{std::string(kTarget) + ": task 0",
                                                        std::string(kTarget) + ": task 1"}));
    if (threads == 1) {
      EXPECT_EQ(started.load(), 2);
    }
  }
}

// Work inside a task of other work: each task of the outer work spreads its
// own tasks inside a span, each inner task opening a span too. Results,
// events and span fields come out as running everything on one thread
// gives them.
std::vector<std::string> nested_work(std::size_t outer_threads, std::size_t inner_threads) {
  LogRecorder log;
  std::vector<std::string> results;
  parallel::OrderedWork<std::string> outer(5, outer_threads, [&](std::size_t i) {
    log::Span span(kTarget, "outer", {{"outer", std::to_string(i)}});
    log::warn(kTarget, numbered("outer begins ", i));
    parallel::OrderedWork<std::string> inner(4, inner_threads, [i](std::size_t j) {
      log::Span inner_span(kTarget, "inner", {{"inner", std::to_string(j)}});
      log::warn(kTarget, numbered("inner ", j), {{"pair", std::to_string(i * 10 + j)}});
      return std::to_string(i) + "." + std::to_string(j);
    });
    std::string joined;
    for (std::size_t j = 0; j < 4; ++j) joined += inner.take(j) + " ";
    log::warn(kTarget, numbered("outer ends ", i));
    return joined;
  });
  for (std::size_t i = 0; i < 5; ++i) results.push_back(outer.take(i));
  for (const std::string& e : log.events()) results.push_back(e);
  return results;
}

TEST(OrderedWork, WorkInsideATaskComesOutAsOnOneThread) {
  const std::vector<std::string> one = nested_work(1, 1);
  ASSERT_EQ(one.size(), 5u + 5u * 6u);
  EXPECT_EQ(one[0], "0.0 0.1 0.2 0.3 ");
  EXPECT_EQ(one[5], std::string(kTarget) + "|WARN|outer begins 0|outer=0");
  EXPECT_EQ(one[6], std::string(kTarget) + "|WARN|inner 0|pair=0|outer=0|inner=0");
  EXPECT_EQ(one[34], std::string(kTarget) + "|WARN|outer ends 4|outer=4");
  for (auto [outer_threads, inner_threads] :
       {std::pair<std::size_t, std::size_t>{1, 3}, {3, 1}, {2, 2}, {8, 8}}) {
    EXPECT_EQ(nested_work(outer_threads, inner_threads), one)
        << outer_threads << " outer threads, " << inner_threads << " inner";
  }
}

// ---- log::Capture and log::replay -------------------------------------------------------

// What the sink receives from `body` run on this thread inside a span
// {r=1}.
std::vector<std::string> emitted_inline(const std::function<void()>& body) {
  LogRecorder log;
  log::Span replaying(kTarget, "replaying", {{"r", "1"}});
  body();
  return log.events();
}

// What the sink receives from `capture_on_worker` run on a thread of its
// own (returning the events it captured there), those events replayed on
// this thread inside a span {r=1}. Nothing reaches the sink before that.
std::vector<std::string> captured_then_replayed(
    const std::function<std::vector<log::Capture::Kept>(log::EnabledAnswers&)>&
        capture_on_worker) {
  LogRecorder log;
  log::EnabledAnswers answers;
  std::vector<log::Capture::Kept> kept;
  std::thread worker([&] { kept = capture_on_worker(answers); });
  worker.join();
  EXPECT_TRUE(log.events().empty());
  log::Span replaying(kTarget, "replaying", {{"r", "1"}});
  log::replay(std::move(kept));
  return log.events();
}

// A captured event is delivered with its own fields, then the fields of
// the spans open on the replaying thread, then those of the spans opened
// inside the capture: as if it had been emitted inside all of them. Spans
// open on the capturing thread before the capture began are not its own.
TEST(LogCapture, ReplayPutsTheReplayingThreadsSpansBetweenTheEventsFieldsAndItsOwnSpans) {
  const std::vector<std::string> inline_events = emitted_inline([] {
    log::Span inside(kTarget, "inside", {{"s", "2"}, {"more", "3"}});
    log::warn(kTarget, "hello", {{"e", "4"}});
  });
  ASSERT_EQ(inline_events,
            std::vector<std::string>{std::string(kTarget) + "|WARN|hello|e=4|r=1|s=2|more=3"});
  EXPECT_EQ(captured_then_replayed([](log::EnabledAnswers& answers) {
              log::Span before(kTarget, "before", {{"before", "0"}});
              log::Capture capture(answers);
              log::Span inside(kTarget, "inside", {{"s", "2"}, {"more", "3"}});
              log::warn(kTarget, "hello", {{"e", "4"}});
              return capture.take();
            }),
            inline_events);
}

// Events captured inside a capture and replayed inside the outer one are
// kept again there, and delivered at last as one thread running it all
// inline would have delivered them.
TEST(LogCapture, ACaptureInsideACaptureReplaysThroughTheOuterOne) {
  const std::vector<std::string> inline_events = emitted_inline([] {
    log::Span outer_span(kTarget, "outer", {{"s1", "2"}});
    {
      log::Span inner_span(kTarget, "inner", {{"s2", "3"}});
      log::warn(kTarget, "deep", {{"e", "4"}});
    }
    log::warn(kTarget, "shallow", {{"e", "5"}});
  });
  ASSERT_EQ(inline_events, (std::vector<std::string>{
                               std::string(kTarget) + "|WARN|deep|e=4|r=1|s1=2|s2=3",
                               std::string(kTarget) + "|WARN|shallow|e=5|r=1|s1=2"}));
  EXPECT_EQ(captured_then_replayed([](log::EnabledAnswers& answers) {
              log::Capture outer(answers);
              log::Span outer_span(kTarget, "outer", {{"s1", "2"}});
              std::vector<log::Capture::Kept> inner_kept;
              {
                log::Capture inner(answers);
                log::Span inner_span(kTarget, "inner", {{"s2", "3"}});
                log::warn(kTarget, "deep", {{"e", "4"}});
                inner_kept = inner.take();
              }
              log::replay(std::move(inner_kept));
              log::warn(kTarget, "shallow", {{"e", "5"}});
              return outer.take();
            }),
            inline_events);
}

// A kept event names its target even when the text the target was given in
// is gone by the time it is replayed.
TEST(LogCapture, AKeptEventKeepsItsTargetBeyondTheTextItWasGivenIn) {
  LogRecorder log;
  log::EnabledAnswers answers;
  std::vector<log::Capture::Kept> kept;
  {
    log::Capture capture(answers);
    for (char letter : {'a', 'b'}) {
      std::string target = "tessellon::made::" + std::string(40, letter);
      log::warn(target, std::string(1, letter));
      target.assign(target.size(), '#');
    }
    kept = capture.take();
  }
  log::replay(std::move(kept));
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{"tessellon::made::" + std::string(40, 'a') + ": a",
                                      "tessellon::made::" + std::string(40, 'b') + ": b"}));
}

// The threads of one piece of work ask the host whether a level is enabled
// once per level and target between them; what it refuses is never kept.
TEST(LogCapture, TheThreadsOfOneWorkAskTheSinkOncePerLevelAndTarget) {
  std::map<std::pair<log::Level, std::string>, int> asked;
  std::vector<std::string> delivered;
  log::set_sink(
      [&](const log::Event& e) { delivered.push_back(std::string(e.target) + " " + e.message); },
      [&](log::Level level, std::string_view target) {
        ++asked[{level, std::string(target)}];
        return level != log::Level::Debug;
      });
  std::vector<std::string> expected;
  {
    parallel::OrderedWork<int> work(50, 4, [](std::size_t i) {
      log::debug("a", numbered("debug ", i));
      log::warn("a", numbered("warn ", i));
      log::warn("b", numbered("warn ", i));
      return 0;
    });
    for (std::size_t i = 0; i < 50; ++i) {
      work.take(i);
      expected.push_back(numbered("a warn ", i));
      expected.push_back(numbered("b warn ", i));
    }
  }
  log::set_sink({});
  EXPECT_EQ(delivered, expected);
  EXPECT_EQ(asked, (std::map<std::pair<log::Level, std::string>, int>{
                       {{log::Level::Debug, "a"}, 1},
                       {{log::Level::Warn, "a"}, 1},
                       {{log::Level::Warn, "b"}, 1}}));
}

// ---- a generated inventory, loaded and merged with several thread counts ----------------

// Pseudo-random numbers from a seed, the same on every machine.
class Draw {
 public:
  explicit Draw(unsigned seed) : state_(seed) {}
  unsigned below(unsigned n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) % n;
  }
  bool one_in(unsigned n) { return below(n) == 0; }

 private:
  unsigned state_;
};

constexpr int kLibraryClasses = 60;
constexpr int kNodes = 150;
constexpr const char* kRoles[] = {"web", "db", "cache", "misc"};

// Writes an inventory: a class every node gets by mapping (common; an
// anchor and its alias, a block scalar and text beyond ASCII among its
// values), role classes mapped from node names, a library of classes that include later
// ones (shared bases, diamonds; some as a directory's init.yml) with
// references between their parameters, and classes for the failures
// (a cycle, a reference to nothing, a reference a node overwrites). Nodes
// in several directories list library classes; some query the exports,
// some list a missing class (an error, or skipped with a warning when its
// name is optional.*). Files that are not definitions lie among them.
void write_inventory(const TempTree& tree, unsigned seed) {
  Draw draw(seed);
  const std::string site = numbered("site", seed);
  tree.write("classes/common.yml",
             "parameters:\n"
             "  site: {name: " + site + ", dns: [10.0.0.53]}\n"
             "  greeting: hello ${_layrix_:name:short}\n"
             "  tags: [common]\n"
             "  defaults: &defaults {retries: 3, timeout: 1.5, enabled: true, nothing: null}\n"
             "  copied: *defaults\n"
             "  motd: |\n"
             "    welcome to ${site:name}\n"
             "    \u00e9t\u00e9 \u65e5\u672c\n"
             "  quoted: 'single ${site:name}'\n");
  for (int r = 0; r < 3; ++r) {
    const std::string role = kRoles[r];
    tree.write("classes/role/" + role + ".yml",
               "applications: [" + role + "]\n"
               "parameters:\n"
               "  role: " + role + "\n"
               "  net: {address: unset, port: " + std::to_string(8000 + r) + "}\n"
               "  tags: [role-" + role + "]\n"
               "exports:\n"
               "  role: " + role + "\n"
               "  ip: ${net:address}\n"
               "  port: ${net:port}\n");
  }
  tree.write("classes/loop/a.yml", "classes: [loop.b]\nparameters: {loop: a}\n");
  tree.write("classes/loop/b.yml", "classes: [loop.a]\nparameters: {loop: b}\n");
  tree.write("classes/bad/ref.yml", "parameters:\n  broken: ${missing:key}\n");
  tree.write("classes/warn/overwritten.yml", "parameters:\n  late: ${nowhere:at_all}\n");
  tree.write("classes/lib/README.txt", "not a class\n");
  tree.write("classes/notes.md", "# not a class either\n");
  tree.write("classes/lib/LICENSE", "no extension: passed over in silence\n");

  for (int i = 0; i < kLibraryClasses; ++i) {
    const std::string name = numbered("c", i);
    std::string includes, text;
    std::optional<int> included;
    const int count = static_cast<int>(draw.below(4));
    for (int k = 0; k < count && i + 1 < kLibraryClasses; ++k) {
      const unsigned later = static_cast<unsigned>(kLibraryClasses - i - 1);
      const int j = i + 1 + static_cast<int>(draw.below(later));
      includes += (includes.empty() ? "lib.c" : ", lib.c") + std::to_string(j);
      included = j;
    }
    if (!includes.empty()) text += "classes: [" + includes + "]\n";
    text += "applications: [" + numbered("app", i) +
            (draw.one_in(3) ? numbered(", ~app", draw.below(kLibraryClasses)) : "") + "]\n";
    if (draw.one_in(9)) text += "environment: prod\n";
    text += "parameters:\n";
    text += "  p" + std::to_string(i) + ": v" + std::to_string(i) + "-${site:name}\n";
    text += "  shared: {" + numbered("k", draw.below(6)) + ": " + name + "}\n";
    text += "  tags: [" + name + "]\n";
    if (included) text += "  ref" + std::to_string(i) + ": ${p" + std::to_string(*included) + "}\n";
    if (draw.one_in(4)) text += "  ~" + numbered("over", i % 3) + ": {from: " + name + "}\n";
    text += "exports:\n  e" + std::to_string(i) + ": ${p" + std::to_string(i) + "}\n";
    tree.write(i % 7 == 0 ? "classes/lib/" + name + "/init.yml" : "classes/lib/" + name + ".yml",
               text);
  }

  tree.write("nodes/README.txt", "not a node\n");
  for (int i = 0; i < kNodes; ++i) {
    const std::string name = kRoles[i % 4] + std::to_string(i);
    const int first = static_cast<int>(draw.below(kLibraryClasses));
    std::string classes = numbered("lib.c", first);
    for (unsigned k = draw.below(3); k > 0; --k)
      classes += numbered(", lib.c", draw.below(kLibraryClasses));
    std::string parameters = "  own: " + name + "\n" +
                             "  net: {address: 10." + std::to_string(seed) + "." +
                             std::to_string(i / 200) + "." + std::to_string(i % 200) + "}\n" +
                             "  from_class: ${p" + std::to_string(first) + "}\n";
    switch (draw.below(16)) {
      case 0: classes += numbered(", absent.c", i); break;
      case 1: classes += ", bad.ref"; break;
      case 2: classes += ", loop.a"; break;
      case 3: classes += numbered(", optional.gone", i); break;
      case 4:
      case 5:
        classes += ", warn.overwritten";
        parameters += "  late: fixed\n";
        break;
      default: break;
    }
    if (draw.one_in(6)) {
      parameters +=
          "  peers: $[ exports:ip ]\n"
          "  webs: $[ if exports:role == web ]\n"
          "  web_ips: $[ exports:ip if exports:role == web ]\n"
          "  everywhere: $[ +allenvs exports:port ]\n";
    }
    std::string text = "classes: [" + classes + "]\n";
    if (i % 3 == 0) text += "environment: prod\n";
    text += "parameters:\n" + parameters + "exports:\n  name: ${_layrix_:name:full}\n";
    tree.write("nodes/" + numbered("group", i % 5) + "/" + name + ".yml", text);
  }
}

const std::vector<std::string> kClassMappings = {"* common",
                                                 R"(/(^|\.)(web|db|cache)\d+$/ role.\2)"};

// The settings vary with the seed: failing nodes end the merge of every
// node (odd seeds) or are left out of it (even seeds); from seed 3 on,
// node names take in their directories.
options::Options inventory_options(const TempTree& tree, unsigned seed) {
  options::Options o;
  o.storage.yaml_fs.inventory_base_uri = tree.root().string();
  o.storage.yaml_fs.compose_node_name = seed >= 3;
  o.ignore_class_notfound = true;
  o.ignore_class_notfound_patterns = {"^optional\\."};
  o.warn_on_ignored_class = true;
  o.tolerate_overwritten_missing_refs = true;
  o.skip_failed_nodes = seed % 2 == 0;
  return o;
}

// The thread count reaches the merge of every node here alone.
Result<void, inventory::Error> merge_every_node(const Inventory& inv, std::size_t threads,
                                                const inventory::merge::EveryNodeSink& sink) {
  return inventory::merge::merge_every_node(inv, sink, threads);
}

std::string merge_text(const Result<inventory::elements::Node, inventory::Error>& merged) {
  return merged.ok() ? testing::merged_dump(merged.value()) : "error: " + merged.error().describe();
}

// Everything a load with `threads` threads and the merges of its nodes give,
// in order: the store as read, each node merged alone (queries left as they
// are, then evaluated), every node merged at once; after each step the log
// events it emitted. Beside the lines, each node's evaluated merge and what
// the merge of every node gave for it (a dump, or its error).
struct Transcript {
  std::vector<std::string> lines;
  std::map<std::string, std::string> evaluated;
  std::map<std::string, std::string> every;
};

Transcript transcript(options::Options settings, std::size_t threads) {
  LogRecorder log;
  Transcript out;
  std::vector<std::string>& lines = out.lines;
  auto step_done = [&](const std::string& step) {
    lines.push_back("-- " + step);
    for (const std::string& e : log.events()) lines.push_back("event " + e);
    log.clear();
  };
  settings.threads = threads;
  auto loaded = inventory::load(settings);
  step_done("load");
  if (!loaded) {
    lines.push_back("load failed: " + loaded.error().describe());
    return out;
  }
  Inventory inv = std::move(loaded).value();
  for (auto entry : inv.classes) {
    const auto& c = entry.value;
    lines.push_back("class " + entry.key + " | " + c.name + " | " + c.uri().value_or("-") + " | " +
                    c.environment.str() + " | " + testing::fields_dump(c));
  }
  for (auto entry : inv.nodes) {
    const auto& n = entry.value;
    lines.push_back("node " + entry.key + " | " + n.uri().value_or("-") + " | " +
                    n.short_name.value_or("-") + " | " + n.path.value_or("-") + " | " +
                    testing::merged_dump(n));
  }
  inv.merge_config = settings.build_merge_config();
  inv.merge_config.compile_regexps();
  for (const std::string& text : kClassMappings) {
    auto mapping = inventory::class_mapping::ClassMapping::parse(text);
    EXPECT_TRUE(mapping.ok()) << text;
    if (mapping.ok()) inv.class_mappings.push_back(std::move(mapping).value());
  }

  for (auto entry : inv.nodes) {
    lines.push_back("alone " + merge_text(inv.merge_node(entry.key)));
    step_done("merged " + entry.key);
  }
  std::optional<inventory::inv_query::ExportsInventory> exports;
  for (auto entry : inv.nodes) {
    std::string& text = out.evaluated[entry.key];
    text = merge_text(
        inventory::merge::merge_node_evaluating_queries(inv, entry.key, exports, nullptr, threads));
    lines.push_back("evaluated " + text);
    step_done("evaluated " + entry.key);
  }
  inventory::merge::EveryNodeSink sink;
  // Dumps keep no value of a node: the merges are short-lived unless told
  // otherwise, which two threads are (the transcripts agree either way).
  sink.keeps_values = threads == 2;
  sink.take = [&](std::size_t position, const std::string& key, inventory::elements::Node node) {
    std::string& text = out.every[key];
    text = testing::merged_dump(node);
    lines.push_back("every " + std::to_string(position) + " " + text);
  };
  sink.failed = [&](const std::string& key) { lines.push_back("every failed " + key); };
  sink.skipped = [&](const std::string& key, const inventory::Error& error) {
    std::string& text = out.every[key];
    text = "error: " + error.describe();
    lines.push_back("every skipped " + key + " " + text);
  };
  sink.query_skipped = [&](const std::string& key, const inventory::Error& error) {
    lines.push_back("every query skipped " + key + ": " + error.describe());
  };
  auto every = merge_every_node(inv, threads, sink);
  lines.push_back(every.ok() ? "every done" : "every error: " + every.error().describe());
  step_done("every node");
  return out;
}

// "" when the transcripts agree; else where they part.
std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return "line " + std::to_string(i) + ":\n  " + a[i] + "\n  " + b[i];
  if (a.size() != b.size())
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  return "";
}

std::size_t lines_holding(const std::vector<std::string>& lines, std::string_view text) {
  std::size_t count = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

TEST(ParallelStress, LoadAndMergesAnswerTheSameWithAnyThreadCount) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(numbered("seed ", seed));
    TempTree tree;
    write_inventory(tree, seed);
    const options::Options settings = inventory_options(tree, seed);
    const bool skip_failed_nodes = settings.skip_failed_nodes;
    const Transcript one = transcript(settings, 1);
    // The inventory shows what it is meant to: loading and walking events,
    // each kind of failure, warnings of both kinds, queries answered (or,
    // failed nodes not skipped, failing for the node that failed).
    for (const char* shown :
         {"|DEBUG|loading class|path=", "|DEBUG|loading node|path=", "|DEBUG|ignoring file ",
          "error: class 'absent.c", "error: reference not found: missing:key",
          "error: class inheritance cycle: loop.a -> loop.b -> loop.a",
          "Class not found: 'optional.gone",
          "Reference 'nowhere:at_all' undefined (overwritten by later class)",
          skip_failed_nodes ? "String(\"peers\"): Hash({String(\"" : "' not found\ncaused by: "}) {
      EXPECT_GT(lines_holding(one.lines, shown), 0u) << shown;
    }
    EXPECT_EQ(lines_holding(one.lines, "load failed"), 0u);
    // Every node merged at once as each alone, queries evaluated.
    if (skip_failed_nodes) {
      EXPECT_EQ(one.every, one.evaluated);
    }
    for (std::size_t threads : {2, 8}) {
      EXPECT_EQ(first_difference(one.lines, transcript(settings, threads).lines), "")
          << numbered("threads ", threads);
    }
  }
}

// A chain of directories below `parent` whose last one's path is longer
// than the system takes (each name 200 bytes, `levels` deep), holding a
// definition; made and removed through directory handles, as no path
// reaches its end.
class TooDeepChain {
 public:
  TooDeepChain(const std::filesystem::path& parent, std::size_t levels) {
    int at = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < levels && at >= 0; ++i) {
      EXPECT_EQ(::mkdirat(at, name_.c_str(), 0700), 0);
      fds_.push_back(at);
      at = ::openat(at, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    EXPECT_GE(at, 0);
    const int file = ::openat(at, "c.yml", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    fds_.push_back(at);
  }
  ~TooDeepChain() {
    ::unlinkat(fds_.back(), "c.yml", 0);
    ::close(fds_.back());
    fds_.pop_back();
    for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) {
      ::unlinkat(*it, name_.c_str(), AT_REMOVEDIR);
      ::close(*it);
    }
  }
  TooDeepChain(const TooDeepChain&) = delete;
  TooDeepChain& operator=(const TooDeepChain&) = delete;

 private:
  std::string name_ = std::string(200, 'd');
  std::vector<int> fds_;  // each directory of the chain's parent, outermost first
};

// A directory the walk cannot open ends the walk at the same place, with
// the same error, with any thread count: the classes met before it are
// read, none after it.
TEST(ParallelStress, AWalkThatFailsEndsTheSameWithAnyThreadCount) {
  TempTree tree;
  write_inventory(tree, 2);
  TooDeepChain chain(tree / "classes/lib", 25);
  const options::Options settings = inventory_options(tree, 2);
  const std::vector<std::string> one = transcript(settings, 1).lines;
  ASSERT_FALSE(one.empty());
  EXPECT_NE(one.back().find("load failed: "), std::string::npos) << one.back();
  EXPECT_NE(one.back().find("File name too long"), std::string::npos) << one.back();
  EXPECT_GT(lines_holding(one, "|DEBUG|loading class|path="), 0u);
  for (std::size_t threads : {2, 8}) {
    EXPECT_EQ(first_difference(one, transcript(settings, threads).lines), "")
        << numbered("threads ", threads);
  }
}

// A load that fails ends with the same error and the same events with any
// thread count, the files read ahead beyond the failure leaving no trace.
TEST(ParallelStress, AFailedLoadFailsTheSameWithAnyThreadCount) {
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a class that is not YAML", "classes/lib/c31.yml", "parameters: [unclosed\n", "c31.yml"},
      {"a node that is not YAML", "nodes/group0/web40.yml", "classes: {\n", "web40.yml"},
      {"a class that is not a mapping", "classes/lib/c5.yml", "- a list\n", "c5.yml"},
      {"two nodes of one name", "nodes/group9/db13.yml", "parameters: {x: 1}\n",
       "node 'db13' defined in both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    write_inventory(tree, 2);
    tree.write(c.file, c.text);
    const options::Options settings = inventory_options(tree, 2);
    const std::vector<std::string> one = transcript(settings, 1).lines;
    ASSERT_FALSE(one.empty());
    EXPECT_NE(one.back().find("load failed: "), std::string::npos) << one.back();
    EXPECT_NE(one.back().find(c.error), std::string::npos) << one.back();
    for (std::size_t threads : {2, 8}) {
      EXPECT_EQ(first_difference(one, transcript(settings, threads).lines), "")
          << numbered("threads ", threads);
    }
  }
}

}  // namespace
}  // namespace tessellon
