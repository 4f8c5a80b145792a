/*
 * Pipes the JSON text through the jq program and returns its output; a failed run is recorded with
 * EXPECT, so the caller still gets whatever was printed.
 */
#include "testing/jq.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"

namespace qv::testing {

std::string jq(const std::string& json, const std::string& filter) {
    SpawnOptions opts;
    opts.in = Stdio::pipe();
    opts.out = Stdio::pipe();
    opts.err = Stdio::pipe();
    RunResult r;
    EXPECT_TRUE(run({"jq", "-r", filter}, opts, json, &r));
    EXPECT_EQ(r.status.code(), 0) << "jq " << filter << " on: " << json << "\n" << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

}  // namespace qv::testing
