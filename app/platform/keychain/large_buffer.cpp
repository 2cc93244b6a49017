/*
 * Allocates uninitialised Qt buffers, then advises the kernel to back their interior with huge
 * pages before anything writes to them.
 */
#include "platform/keychain/large_buffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace orvel {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// Advice only: the whole 2 MiB pages inside the untouched range.
void adviseHugePages(const void *data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // The start is rounded up and the end rounded down to 2 MiB. For example, a 5 MiB buffer at
  // 0x1F0000 gives 0x200000 to 0x600000, which is two whole pages.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

} // namespace

QByteArray LargeBuffer::bytes(qsizetype size) {
  QByteArray out(size, Qt::Uninitialized);
  adviseHugePages(out.constData(), static_cast<std::size_t>(size));
  return out;
}

QString LargeBuffer::text(qsizetype size) {
  QString out(size, Qt::Uninitialized);
  adviseHugePages(out.constData(), static_cast<std::size_t>(size) * sizeof(QChar));
  return out;
}

} // namespace orvel
