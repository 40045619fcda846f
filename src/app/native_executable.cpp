/*
 * Checks the fixed start of an ELF header against this build's class, byte order and machine.
 * These values are chosen at compile time from the target processor, and a build for any other
 * processor fails to compile.
 */
#include "app/native_executable.h"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace quillon {
namespace {

#if defined(__x86_64__)
constexpr unsigned char kClass = ELFCLASS64;
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned char kClass = ELFCLASS64;
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned char kClass = ELFCLASS32;
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__i386__)
constexpr unsigned char kClass = ELFCLASS32;
constexpr std::uint16_t kMachine = EM_386;
#else
#error "no tunnel client is published for this processor"
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif

}  // namespace

bool is_native_executable(std::string_view head) {
  // e_ident, then e_type and e_machine, in the file's byte order (checked to be ours).
  constexpr size_t kNeeded = EI_NIDENT + 4;
  if (head.size() < kNeeded) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  if (std::memcmp(b, ELFMAG, SELFMAG) != 0) return false;
  if (b[EI_CLASS] != kClass || b[EI_DATA] != kData || b[EI_VERSION] != EV_CURRENT) return false;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  // The fields are read in host byte order, which is correct because EI_DATA was just checked to
  // match the host.
  std::memcpy(&type, b + EI_NIDENT, sizeof type);
  std::memcpy(&machine, b + EI_NIDENT + 2, sizeof machine);
  // Both fixed-address and position-independent executables pass; relocatable objects and core
  // files fail.
  return (type == ET_EXEC || type == ET_DYN) && machine == kMachine;
}

}  // namespace quillon
