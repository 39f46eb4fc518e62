// A Salt master's configuration, read as the master reads it. First the
// named file; then the files that its default_include names (master.d/*.conf
// when it does not say) and then those of its include, each a glob or a list
// of globs relative to the directory of the file that names it ("~" is the
// home directory), whose matches are read in sorted order. The files of one
// such list merge into each other in order: mappings key by key, lists by
// appending the items they do not yet hold, any other value replaced; an
// included file first takes in the files of its own include. What a list
// brings then replaces the named file's options key by key. Named as the
// default /etc/salt/master, the file read is the one SALT_MASTER_CONFIG (or
// SALT_CONFIG_DIR/master) names when that is a file, the globs still
// relative to /etc/salt.
//
// The master skips an included file that is not YAML or not a mapping, and
// so does the reader, with a warning; the named file must be readable, YAML
// and a mapping. An include that leads back to a file that includes it is
// an error, and includes nest at most kMaxIncludeDepth deep. Merging walks
// the values recursively, one level per level of nesting, which the YAML
// reader bounds (parser::yaml::kMaxDepth).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::cli {

inline constexpr std::size_t kMaxIncludeDepth = 64;

// The log target of the reading, the choice of the entry and its settings.
inline constexpr std::string_view kSaltConfigTarget = "tessellon::cli::salt_config";

// The file the master reads when started without -c.
inline constexpr std::string_view kDefaultMasterConfig = "/etc/salt/master";

struct SaltConfigFile {
  std::string path;               // absolute
  inventory::value::Map options;  // as written in the file
};

struct SaltConfig {
  std::string path;               // the file named (absolute)
  inventory::value::Map options;  // the options the master ends up with
  // Every file read, in the order read, each with its own options (to say
  // where an option was written).
  std::vector<SaltConfigFile> files;
};

// `path` names the master's configuration file, or a directory holding one
// named "master" (as salt-master -c takes it). The error says what went
// wrong and where, with absolute paths.
Result<SaltConfig, std::string> read_salt_config(std::string_view path);

// Whether two configuration values are equal as the master compares them:
// mappings whatever their order, true and 1 alike.
bool config_values_equal(const inventory::value::Value& a, const inventory::value::Value& b);

// A configuration value in words for messages: "a mapping", "a list",
// "the text 'x'", "the number 5", "true", "null".
std::string describe_config_value(const inventory::value::Value& value);

}  // namespace tessellon::cli
