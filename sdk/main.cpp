// quelvane-sdk: runs the agent headless and prints its messages (--print), or
// launches it in a quelvane-unshare container (--agent).
#include "sdk/cli.hpp"

int main(int argc, char** argv) {
    return sdk::run(argc, argv);
}
