#pragma once
// PPTX reader: slide texts and pictures of a local .pptx.
#include <string>

#include "lib/result.h"

namespace lumora {

// Command body of `parse_pptx_file`: the slide deck record or its error text.
CommandResult parse_pptx_file(const std::string& path);

}  // namespace lumora
