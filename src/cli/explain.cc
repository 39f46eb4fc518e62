/*
 * Explains one node's merged parameters. explain splits the optional path, asks the provenance
 * code for the explanation and hands it to as_data for JSON or as_text for the terminal. Both
 * writers also accept an incomplete explanation, left by a merge that failed, and then add the
 * layers laid so far; explain attaches the error to the report in that case.
 */
#include "cli/explain.h"

#include <cstdio>
#include <utility>

#include "cli/error_report.h"
#include "cli/json_output.h"
#include "cli/terminal.h"
#include "provenance/definitions.h"
#include "provenance/explanation.h"
#include "request/error.h"

namespace tessellon::cli {
namespace {

namespace prov = provenance;
using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;
using inventory::value::ValueList;

// Cuts the text at each colon and keeps empty parts: a:b gives [a, b], and a: gives [a, ""]. The
// result has at least one part, even for empty text.
std::vector<std::string> split_path(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    out.push_back(
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// With the error of the merge, for an explanation up to a failure.
Value as_data(const prov::Explanation& e, const request::NotedError* error) {
  Map out;
  out.insert(Key("node"), Value::string(e.node));
  out.insert(Key("file"), Value::string(e.file));
  out.insert(Key("environment"), Value::string(e.environment));
  ValueList classes;
  for (const prov::ClassReason& c : e.classes) {
    Map m;
    m.insert(Key("name"), Value::string(c.name));
    m.insert(Key("reason"), Value::string(c.reason));
    classes.push_back(Value::hash(std::move(m)));
  }
  out.insert(Key("classes"), Value::array(std::move(classes)));
  ValueList parameters;
  for (const prov::ParameterExplanation& p : e.parameters) {
    Map m;
    m.insert(Key("path"), Value::string(prov::join_path(p.path)));
    m.insert(Key("value"), p.value);
    ValueList definitions;
    for (const prov::Contribution& c : p.contributions) {
      Map d;
      d.insert(Key("where"), Value::string(c.where));
      d.insert(Key("source"), Value::string(c.source));
      d.insert(Key("written"), Value::string(c.written));
      d.insert(Key("rule"), Value::string(c.rule));
      definitions.push_back(Value::hash(std::move(d)));
    }
    m.insert(Key("definitions"), Value::array(std::move(definitions)));
    parameters.push_back(Value::hash(std::move(m)));
  }
  out.insert(Key("parameters"), Value::array(std::move(parameters)));
  // The layers key exists only for an incomplete explanation, so a reader can tell from it that
  // the merge did not finish.
  if (!e.complete) {
    ValueList layers;
    for (const std::string& l : e.layers) layers.push_back(Value::string(l));
    out.insert(Key("layers"), Value::array(std::move(layers)));
  }
  if (error) out.insert(Key("error"), error_data(*error));
  return Value::hash(std::move(out));
}

// Keeps the order of classes, parameters and definitions it is given, and words its headings by
// whether the merge was complete.
std::string as_text(const prov::Explanation& e, const Style& style) {
  std::string out =
      style.bold("node " + e.node) + " (" + e.file + "), environment " + e.environment + "\n\n";
  if (!e.complete)
    out += style.red("the merge failed (the error is on standard error); this is how far it got") +
           "\n\n";
  out += style.bold(e.complete ? "classes, in merge order:" : "classes, in the order met:") + "\n";
  // Pads names so that the reasons line up. With names a and base the width is 4, so a is followed
  // by 5 spaces and base by 2. The padding is counted from the plain name, outside the styled
  // text, so colour codes do not shift the column.
  std::size_t width = 0;
  for (const prov::ClassReason& c : e.classes) width = std::max(width, c.name.size());
  for (const prov::ClassReason& c : e.classes)
    out +=
        "  " + style.cyan(c.name) + std::string(width - c.name.size() + 2, ' ') + c.reason + "\n";
  if (e.classes.empty()) out += "  (none)\n";
  if (!e.complete) {
    out += "\n" + style.bold("layers laid, oldest first:") + "\n";
    for (const std::string& l : e.layers) out += "  " + l + "\n";
    if (e.layers.empty()) out += "  (none)\n";
  }
  // No parameters in an incomplete explanation means the failure came before the merge of values,
  // so the text ends here instead of showing an empty list under a heading.
  if (!e.complete && e.parameters.empty()) {
    out += "\n" + style.bold("parameters: not merged (the merge failed while laying the layers)") +
           "\n";
    return out;
  }
  out += "\n" +
         style.bold(e.complete ? "parameters, each with its definitions, newest first:"
                               : "parameters as merged, before references and queries were "
                                 "resolved, each with its definitions, newest first:") +
         "\n";
  for (const prov::ParameterExplanation& p : e.parameters) {
    out += "  " + style.cyan(prov::join_path(p.path)) + " = " + style.bold(to_json_line(p.value)) +
           "\n";
    for (const prov::Contribution& c : p.contributions) {
      // The source is printed only when it differs from the place, to avoid showing the same text
      // twice.
      out += "    " + style.dim(c.where) + (c.where == c.source ? "" : "  " + c.source) + "\n";
      out += "      " + c.written + "\n";
      out += "      " + style.yellow(c.rule) + "\n";
    }
  }
  return out;
}

}  // namespace

// Needs `node_name` to be set, since it is dereferenced without a check. An absent path leaves
// `under` empty, which asks for all parameters.
Report explain(Session& session, const CommandLine& command_line) {
  std::vector<std::string> under;
  if (command_line.explain_path) under = split_path(*command_line.explain_path);
  auto explained = prov::explain_node(session.inventory(), *command_line.node_name, under);
  if (!explained.ok()) {
    prov::FailedExplanation& failed = explained.error();
    // Only the error is moved out of `failed`; its partial explanation is still read below.
    request::NotedError noted = request::merge_failure(session.inventory(), *command_line.node_name,
                                                       std::move(failed.error));
    // Without a partial explanation there is nothing to write, so the report carries the error
    // alone.
    if (!failed.partial) return Report{1, {}, {}, std::move(noted)};
    Report out{1, {}, {}, {}};
    if (command_line.json) {
      out.text = to_json(as_data(*failed.partial, &noted));
    } else {
      out.text = as_text(*failed.partial, Style(stdout, command_line.no_color));
    }
    // Moved last, because the JSON writer above reads the error through a pointer to `noted`.
    out.error = std::move(noted);
    return out;
  }
  const prov::Explanation& e = explained.value();
  // Reached only after a successful merge. An empty result for a given path is answered with a
  // message and status 1, while a node that simply has no parameters, asked without a path, is
  // still a success.
  if (command_line.explain_path && e.parameters.empty())
    return Report{
        1, "", "no parameter '" + *command_line.explain_path + "' in node '" + e.node + "'", {}};
  if (command_line.json) return Report{0, to_json(as_data(e, nullptr)), {}, {}};
  return Report{0, as_text(e, Style(stdout, command_line.no_color)), {}, {}};
}

}  // namespace tessellon::cli
