/*
 * Sends each event to the process-wide sink or, while a Capture is in force on the thread, into
 * that capture's list for replay() to deliver later. The span stack and the current capture belong
 * to each thread, so work on another thread sees none of the caller's spans; replay() adds those.
 */
#include "log/log.h"

namespace tessellon::log {
namespace {

struct SinkState {
  SinkFn sink;
  EnabledFn enabled;
};

SinkState& state() {
  static SinkState s;
  return s;
}

struct ActiveSpan {
  std::string name;
  std::vector<Field> fields;
};

thread_local std::vector<ActiveSpan> spans;
thread_local Capture* capture = nullptr;

bool ask_sink(Level level, std::string_view target) {
  const SinkState& s = state();
  if (!s.sink) return false;
  return !s.enabled || s.enabled(level, target);
}

// The fields of the spans open on this thread since the capture in force
// began (all of them without one), outermost first.
std::vector<Field> span_fields_here() {
  std::vector<Field> fields;
  // With one span open before the capture and one opened inside it, the base is 1: the inner
  // span's fields are kept here and replay() supplies the outer ones.
  for (std::size_t i = capture ? capture->span_base() : 0; i < spans.size(); ++i)
    for (const Field& f : spans[i].fields) fields.push_back(f);
  return fields;
}

}  // namespace

void set_sink(SinkFn sink, EnabledFn enabled_fn) {
  state().sink = std::move(sink);
  state().enabled = std::move(enabled_fn);
}

bool enabled(Level level, std::string_view target) {
  if (capture) return capture->answers_.enabled(level, target);
  return ask_sink(level, target);
}

void emit(Event event) {
  if (!state().sink) return;
  if (capture) {
    // The event only views its target, so the text is copied; replay() points the view at the copy
    // again.
    std::string target(event.target);
    capture->kept_.push_back(Capture::Kept{std::move(event), std::move(target), span_fields_here()});
    return;
  }
  for (const ActiveSpan& span : spans)
    for (const Field& f : span.fields) event.fields.push_back(f);
  state().sink(event);
}

bool EnabledAnswers::enabled(Level level, std::string_view target) {
  auto find = [&](std::size_t count) -> const Answer* {
    for (std::size_t i = 0; i < count; ++i)
      if (answers_[i].level == level && answers_[i].target == target) return &answers_[i];
    return nullptr;
  };
  // Pairs with the release store below: slots under the published count are fully written, so they
  // can be read without the lock.
  if (const Answer* a = find(published_.load(std::memory_order_acquire))) return a->enabled;
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t count = published_.load(std::memory_order_relaxed);
  // Another thread may have published this pair while this one waited for the lock.
  if (const Answer* a = find(count)) return a->enabled;
  const bool answer = ask_sink(level, target);
  // Once the table is full, a new pair is asked of the sink on each call.
  if (count < kKept) {
    answers_[count] = Answer{level, std::string(target), answer};
    published_.store(count + 1, std::memory_order_release);
  }
  return answer;
}

Capture::Capture(EnabledAnswers& answers)
    : answers_(answers), outer_(capture), span_base_(spans.size()) {
  capture = this;
}

Capture::~Capture() { capture = outer_; }

void replay(std::vector<Capture::Kept> kept) {
  if (!state().sink) return;
  for (Capture::Kept& k : kept) {
    k.event.target = k.target;
    std::vector<Field> span_fields = span_fields_here();
    for (Field& f : k.span_fields) span_fields.push_back(std::move(f));
    if (capture) {
      // Replayed inside another capture: kept again, to be replayed later.
      capture->kept_.push_back(
          Capture::Kept{std::move(k.event), std::move(k.target), std::move(span_fields)});
      continue;
    }
    for (Field& f : span_fields) k.event.fields.push_back(std::move(f));
    state().sink(k.event);
  }
}

Span::Span(std::string_view target, std::string name, std::vector<Field> fields)
    : active_(enabled(Level::Debug, target)) {
  if (active_) spans.push_back(ActiveSpan{std::move(name), std::move(fields)});
}

// Pops only what its constructor pushed, whatever the sink would answer now; spans must end in
// reverse order on their own thread.
Span::~Span() {
  if (active_ && !spans.empty()) spans.pop_back();
}

}  // namespace tessellon::log
