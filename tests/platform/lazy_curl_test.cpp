#include "platform/lazy_curl.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A library that cannot be opened, or that is not libcurl, is named in the error rather than
// crashing the first request.
TEST(LazyCurl, ALibraryThatIsMissingOrNotLibcurlIsNamed) {
  struct Case {
    const char* soname;
    const char* says;
  };
  const Case cases[] = {
      {"libkiv-no-such-curl.so.4", "cannot load libkiv-no-such-curl.so.4 for HTTP requests"},
      {"libz.so.1", "libz.so.1 has no curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      kiv::libcurl::open_api(c.soname);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(LazyCurl, TheInstalledLibraryIsOpenedOnceAndWorks) {
  const auto& first = kiv::libcurl::api();
  EXPECT_EQ(&first, &kiv::libcurl::api());
  CURL* handle = kiv::libcurl::easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(kiv::libcurl::easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  kiv::libcurl::easy_cleanup(handle);
  EXPECT_STREQ(kiv::libcurl::easy_strerror(CURLE_OK), "No error");
}

}  // namespace
