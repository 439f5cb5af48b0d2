// Runs one host command headless and prints its answer:
//   lumora-invoke COMMAND ['{json args}']
// JSON answer on stdout and exit 0, or the error string on stderr and exit 1.
#include <iostream>

#include "app/dispatch.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: lumora-invoke COMMAND ['{json args}']\n";
    return 2;
  }
  lumora::json args = nullptr;
  if (argc == 3) {
    args = lumora::json::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "arguments are not valid JSON\n";
      return 2;
    }
  }
  // No windows: window commands answer null.
  const lumora::HostContext context = lumora::host_context_from_environment();
  auto result = lumora::invoke_now(argv[1], args, context);
  if (!result.ok()) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << *result->json_text() << "\n";
  return 0;
}
