#include "pptx.h"

namespace lumora {

CommandResult parse_pptx_file(const std::string&) {
  return CommandResult::failure("该命令尚未提供: parse_pptx_file");
}

}  // namespace lumora
