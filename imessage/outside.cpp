#include "imessage/outside.hpp"

namespace imessage {

bool run_outside(const std::vector<std::string>& argv, qv::SpawnOptions opts, qv::RunResult* result,
                 std::string* err) {
    // Its own group, so a program that started others is stopped with them.
    opts.new_session = true;
    return qv::run(argv, opts, {}, result, err, kOutsideTimeoutMs);
}

}  // namespace imessage
