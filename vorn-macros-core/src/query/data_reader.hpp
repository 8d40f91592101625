#pragma once
// The direct reader of query data: a document laid out the way query data is
// written (the members the format has, each once, strings without `\u`
// escapes) is read straight into its typed form, without a JSON DOM.
//
// It takes only documents that the general reader (`DynQueryData::
// from_any_json_text`) reads without error, for MySQL, and reads them to the
// same value; anything else it leaves to the general reader, which then gives
// the verdict and the message. So what is accepted and every error text stay
// those of the general reader.

#include <optional>
#include <string_view>

#include "vorn-macros-core/src/query/data.hpp"

namespace vorn::macros::query {

// The document, its description typed; nothing when it is not one this
// reader takes.
std::optional<DynQueryData> read_written_layout(std::string_view text);

}  // namespace vorn::macros::query
