/*
 * Builds the errors that end or accompany a resolution walk, renders them as text, and folds a
 * collected list into one result. Simple kinds carry a path or location in their text, while merge
 * conflicts, nested error lists and node names sit in a separately allocated constant detail. The
 * accessors work for every kind, since an error without a detail answers with empty values. A list
 * of several errors becomes a single error that holds the list.
 */
#include <utility>

#include "inventory/interpolation/interpolation.h"

namespace tessellon::inventory::interpolation {

struct Error::Detail {
  value_merge::MergeConflict conflict;
  ResolveErrorList errors;
  std::string node;  // AnswerTooLarge
};

namespace {

// A static object, because the accessor returns a reference that must outlive the call.
const value_merge::MergeConflict& no_conflict() {
  static const value_merge::MergeConflict none{};
  return none;
}

const ResolveErrorList& no_errors() {
  static const ResolveErrorList none{};
  return none;
}

const std::string& no_node() {
  static const std::string none;
  return none;
}

}  // namespace

Error::Error() = default;

Error Error::with_text(Kind kind, std::string text) {
  Error e;
  e.kind_ = kind;
  e.text_ = std::move(text);
  return e;
}

Error Error::circular_reference(std::string chain) {
  return with_text(Kind::CircularReference, std::move(chain));
}

Error Error::reference_not_found(std::string path) {
  return with_text(Kind::ReferenceNotFound, std::move(path));
}

Error Error::constant_modified(std::string location) {
  return with_text(Kind::ConstantModified, std::move(location));
}

Error Error::type_conflict(value_merge::MergeConflict conflict) {
  Error e;
  e.kind_ = Kind::TypeConflict;
  e.detail_ = std::make_shared<const Detail>(Detail{std::move(conflict), {}, {}});
  return e;
}

Error Error::multiple(ResolveErrorList errors) {
  Error e;
  e.kind_ = Kind::Multiple;
  e.detail_ = std::make_shared<const Detail>(Detail{{}, std::move(errors), {}});
  return e;
}

Error Error::nesting_too_deep(std::string path) {
  return with_text(Kind::NestingTooDeep, std::move(path));
}

Error Error::answer_too_large(std::string location) {
  return with_text(Kind::AnswerTooLarge, std::move(location));
}

// A failure travels from the innermost level outwards, so each new segment goes in front: "2",
// then "b", then "a" gives "a:b:2". The first segment is stored without a colon.
void Error::prepend_location(std::string_view segment) {
  if (text_.empty()) {
    text_ = segment;
    return;
  }
  std::string located;
  located.reserve(segment.size() + 1 + text_.size());
  located += segment;
  located += ':';
  located += text_;
  text_ = std::move(located);
}

// Replaces the whole detail, so a conflict or error list held before is lost. The detail is
// constant, hence a new one instead of an edit.
void Error::set_node(std::string node) {
  detail_ = std::make_shared<const Detail>(Detail{{}, {}, std::move(node)});
}

const std::string& Error::node() const { return detail_ ? detail_->node : no_node(); }

const value_merge::MergeConflict& Error::conflict() const {
  return detail_ ? detail_->conflict : no_conflict();
}

const ResolveErrorList& Error::errors() const { return detail_ ? detail_->errors : no_errors(); }

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::CircularReference: return "circular reference: " + text_;
    case Kind::ReferenceNotFound: return "reference not found: " + text_;
    case Kind::ConstantModified: return "constant parameter was modified at " + text_;
    // The text leaves out what clashed; callers get that from conflict().
    case Kind::TypeConflict: return "type conflict while resolving references";
    case Kind::Multiple: return "multiple resolve errors:\n" + errors().to_string();
    case Kind::NestingTooDeep:
      return "reference nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels at " +
             (text_.empty() ? std::string("the top level") : text_);
    case Kind::AnswerTooLarge: {
      std::string out = node().empty() ? std::string("answer too large")
                                       : "answer of node '" + node() + "' too large";
      out += ": references expand it to more than " + std::to_string(kMaxReferencedValues) +
             " values (at ";
      out += text_.empty() ? std::string("the top level") : text_;
      out += ')';
      return out;
    }
  }
  return {};
}

// Keeps the order: the other list's errors follow those already here.
void ResolveErrorList::merge(ResolveErrorList other) {
  if (errors_.empty()) {
    errors_ = std::move(other.errors_);
    return;
  }
  errors_.reserve(errors_.size() + other.errors_.size());
  for (Error& e : other.errors_) errors_.push_back(std::move(e));
}

// Consumes the list. No errors means success, a lone error is returned as itself and keeps its
// kind, and two or more are wrapped as Multiple.
Result<void, Error> ResolveErrorList::into_result() && {
  if (errors_.empty()) return {};
  if (errors_.size() == 1) return err(std::move(errors_.front()));
  return err(Error::multiple(std::move(*this)));
}

// One indented line per simple error, with no newline after the last.
std::string ResolveErrorList::to_string() const {
  std::string out;
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    if (i) out += '\n';
    out += "  ";
    out += errors_[i].to_string();
  }
  return out;
}

}  // namespace tessellon::inventory::interpolation
