// Pillar: the parameters of a merged node in the shape a Salt master gets
// them: every parameter in the node's order, then "__layrix__" as the last
// entry, holding whatever hash the node itself had under that key followed
// by nodename, classes, applications and environment of this node (entries
// of those names that the node had are replaced and move behind the others).
// The node's maps are only read; the result shares their subtrees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/value.h"

namespace tessellon::request {

inline constexpr std::string_view kPillarMetadataKey = "__layrix__";

inventory::value::Map pillar_parameters(const inventory::value::Map& parameters,
                                        std::string_view node_name,
                                        const std::vector<std::string>& classes,
                                        const std::vector<std::string>& applications,
                                        std::string_view environment);

}  // namespace tessellon::request
