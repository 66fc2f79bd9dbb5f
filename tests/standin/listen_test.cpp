// kiv-standin owns its port: a second server started on a port one already listens on must fail
// to start, never share the port and take half of the first one's traffic (tokens the other has
// never issued, sign-ins sent to a server the user did not start).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/standin_process.h"
#include "tests/support/test_util.h"

namespace {

TEST(StandinListen, ASecondServerOnATakenPortRefusesToStart) {
  kiv::test::StandinProcess first;
  ASSERT_GT(first.port(), 0);
  kiv::test::TempDir data;
  auto second = kiv::test::run_process({KIV_BINARY_DIR "/tools/standin/kiv-standin", "--port",
                                        std::to_string(first.port()), "--data", data.path().string()},
                                       "", std::chrono::seconds(20));
  EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("can't listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << second.err;
  EXPECT_EQ(second.out.find("listening on"), std::string::npos) << second.out;
}

}  // namespace
