/*
 * Binds entry points of the installed zlib through small table types and calls them. It then
 * checks that a library or entry point that cannot be found comes back as an error text naming it.
 */
#include "core/util/library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace velmar {
namespace {

#define ZLIB_ENTRIES(X) X(zlibVersion) X(crc32)
struct ZlibTable {
  static constexpr const char* file = "libz.so.1";
  VELMAR_LIBRARY_ENTRIES(ZLIB_ENTRIES)
};

// One entry point zlib has and one it lacks.
struct LackingTable {
  decltype(&::zlibVersion) present = nullptr;
  decltype(&::zlibVersion) absent = nullptr;
  // Hands over each name with the pointer itself, not a copy, so that the binder can fill it in.
  void each(auto&& f) {
    f("zlibVersion", present);
    f("velmar_not_in_zlib", absent);
  }
};

TEST(LibraryTest, BindsEveryEntryPointOnceAndTheyWork) {
  const auto first = bound_library<ZlibTable>();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value(), bound_library<ZlibTable>().value());
  EXPECT_STREQ((*first)->zlibVersion(), zlibVersion());
  const unsigned char bytes[] = "123456789";
  // The array has ten bytes with its closing NUL; only the nine digits are summed.
  EXPECT_EQ((*first)->crc32(0, bytes, 9), 0xCBF43926u);  // the standard check value
}

TEST(LibraryTest, AMissingLibraryOrEntryPointIsReportedNotBound) {
  const auto missing = open_library("libvelmar-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libvelmar-no-such-library.so.1"), std::string::npos);

  const auto zlib = open_library(ZlibTable::file);
  ASSERT_TRUE(zlib);
  EXPECT_EQ(open_library(ZlibTable::file).value(), *zlib);
  LackingTable table;
  // The result is the name that was not found; present was bound before it.
  EXPECT_EQ(bind_entries(*zlib, table), "velmar_not_in_zlib");
  EXPECT_NE(table.present, nullptr);
  const auto lacking = bind_library<LackingTable>(ZlibTable::file);
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error(), "cannot load libz.so.1: it has no entry point velmar_not_in_zlib");
}

}  // namespace
}  // namespace velmar
