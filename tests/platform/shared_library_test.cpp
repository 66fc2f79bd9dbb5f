/*
 * Checks LazyLibrary with a table of one zlib function, in one case that works and three that
 * fail: a library that cannot be loaded, an entry it lacks, and a binder that throws. Each case
 * pairs a library name with a binder and the error to expect. get() runs before error() is read,
 * and runs twice to show that the answer stays the same.
 */
#include "platform/linux/shared_library.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct ZlibApi {
  const char* (*version)();
};

void bind_zlib(kiv::platform::SharedLibrary& l, ZlibApi& a) { l.bind("zlibVersion", a.version); }
void bind_missing_entry(kiv::platform::SharedLibrary& l, ZlibApi& a) { l.bind("kiv_no_such_entry", a.version); }
void refuse(kiv::platform::SharedLibrary&, ZlibApi&) { throw std::runtime_error("refused by its binder"); }

// What a library that cannot serve says, and that a good one is bound once.
TEST(LazyLibrary, GivesTheBoundTableOnceOrSaysWhyNot) {
  struct Case {
    const char* soname;
    kiv::platform::LazyLibrary<ZlibApi>::Binder bind;
    const char* error;  // nullptr: usable
  };
  const Case cases[] = {
      {"libz.so.1", &bind_zlib, nullptr},
      {"libkiv-no-such-library.so.1", &bind_zlib, "cannot load libkiv-no-such-library.so.1 for the test"},
      {"libz.so.1", &bind_missing_entry, "libz.so.1 has no kiv_no_such_entry"},
      {"libz.so.1", &refuse, "refused by its binder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.soname) + " / " + (c.error ? c.error : "usable"));
    kiv::platform::LazyLibrary<ZlibApi> lib(c.soname, "the test", c.bind);
    const ZlibApi* first = lib.get();
    // Holds for the failing cases too, where both calls give null.
    EXPECT_EQ(lib.get(), first);
    if (!c.error) {
      ASSERT_NE(first, nullptr) << lib.error();
      // Calling through the table shows that the pointer was really bound.
      EXPECT_EQ(std::string(first->version()).substr(0, 1), "1");
      EXPECT_EQ(lib.error(), "");
    } else {
      EXPECT_EQ(first, nullptr);
      EXPECT_NE(lib.error().find(c.error), std::string::npos) << lib.error();
    }
  }
}

}  // namespace
