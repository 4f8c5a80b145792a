// quelvane-unshare: a rootless container runtime with an image store.
#include "unshare/cli.hpp"

int main(int argc, char** argv) { return unshare::run(argc, argv); }
