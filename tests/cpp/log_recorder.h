// LogRecorder: collects every event of the logging facade while it lives
// (all levels and targets enabled), then removes its sink. Events are kept in
// emission order as "target|LEVEL|message|field=value|..." lines, so a test
// can compare sequences of events, fields and span fields included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace tessellon::testing {

class LogRecorder {
 public:
  LogRecorder() {
    log::set_sink(
        [this](const log::Event& e) {
          events_.push_back(render(e));
          kept_.push_back(Kept{e.level, std::string(e.target), e.message});
        },
        [](log::Level, std::string_view) { return true; });
  }
  ~LogRecorder() { log::set_sink({}); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  const std::vector<std::string>& events() const { return events_; }

  // The events whose target is `target`, in order.
  std::vector<std::string> events_of(std::string_view target) const {
    std::vector<std::string> out;
    std::string prefix = std::string(target) + "|";
    for (const std::string& e : events_)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }

  // The WARN events as "target: message", in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const Kept& k : kept_)
      if (k.level == log::Level::Warn) out.push_back(k.target + ": " + k.message);
    return out;
  }

  void clear() {
    events_.clear();
    kept_.clear();
  }

 private:
  static std::string render(const log::Event& e) {
    static constexpr const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string out =
        std::string(e.target) + "|" + kLevels[static_cast<int>(e.level)] + "|" + e.message;
    for (const log::Field& f : e.fields) out += "|" + f.name + "=" + f.value;
    return out;
  }

  struct Kept {
    log::Level level;
    std::string target;
    std::string message;
  };
  std::vector<std::string> events_;
  std::vector<Kept> kept_;
};

}  // namespace tessellon::testing
