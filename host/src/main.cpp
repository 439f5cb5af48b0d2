// Process entry: the host has no command line of its own.
namespace lumora {
int run();
}

int main() { return lumora::run(); }
