// Out of memory: the allocations of this test program can be made to fail from a given size on,
// so that the -60 paths run for real.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "loader/bsl_host.h"
#include "loader/builtin_image.h"
#include "loader_fixture.h"

namespace {
std::atomic<size_t> gFailFrom{0};  // 0: allocations succeed

void* Allocate(size_t n) {
  if (gFailFrom != 0 && n >= gFailFrom) return nullptr;
  return malloc(n ? n : 1);
}

struct FailFrom {
  explicit FailFrom(size_t n) { gFailFrom = n; }
  ~FailFrom() { gFailFrom = 0; }
};
}  // namespace

// These replace the global allocation functions as a pair over malloc and free, which the
// compiler's new/delete matching cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

TEST(OutOfMemory, ConstructionStatusWhenBuffersOrImageCannotBeHad) {
  {
    FailFrom fail(kBSLFrameBufferSize);
    HalvBSLHost host(nullptr);
    EXPECT_EQ(host.constructionStatus, -60);
  }
  {
    FailFrom fail(kBuiltinImageLength);
    HalvBSLHost host(nullptr);
    EXPECT_EQ(host.constructionStatus, -60);
    EXPECT_EQ(host.imageLength, 0u);
  }
  HalvBSLHost host(nullptr);
  EXPECT_EQ(host.constructionStatus, 0);
  // No image: nothing is uploaded, and nothing is erased for it.
  host.imageText.clear();
  host.imageLength = 0;
  EXPECT_EQ(BSLSendFirmware(&host, kAddress16), -10);
  EXPECT_EQ(BSLEraseINFO(&host, 0x1000, 2, 0x80, kAddress16), -10);
  EXPECT_EQ(BSLEraseFlash(&host, 0x1100, 0xF9FF, kAddress16), -10);
}

TEST(OutOfMemory, LoadingAFileKeepsTheImage) {
  const std::string path = ::testing::TempDir() + "QP-9-99.txt";
  std::string file = "@1100\n";
  for (int i = 0; i < 20000; ++i) file += "01 02 03 04 05 06 07 08\n";
  file += "@FFFE\n74 12\nq\n";
  ASSERT_TRUE(loadertest::WriteFile(path, file));
  HalvBSLHost host(nullptr);
  {
    FailFrom fail(256 * 1024);
    EXPECT_EQ(BSLLoadTIFile(&host, path.c_str()), -60);
  }
  EXPECT_STREQ(host.label, "QP 1.26");
  EXPECT_EQ(host.imageLength, kBuiltinImageLength);
  EXPECT_EQ(BSLLoadTIFile(&host, path.c_str()), 1);
  EXPECT_STREQ(host.label, "QP-9.99");
}

}  // namespace
