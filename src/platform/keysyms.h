// X keysyms of the keys the program names, and the keysym of an ASCII character.
//
// The numbers are those of the X protocol, so callers need no X headers. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::platform::keysym {

inline constexpr std::uint32_t kBackSpace = 0xff08;
inline constexpr std::uint32_t kTab = 0xff09;
inline constexpr std::uint32_t kReturn = 0xff0d;
inline constexpr std::uint32_t kEscape = 0xff1b;
inline constexpr std::uint32_t kHome = 0xff50;
inline constexpr std::uint32_t kLeft = 0xff51;
inline constexpr std::uint32_t kUp = 0xff52;
inline constexpr std::uint32_t kRight = 0xff53;
inline constexpr std::uint32_t kDown = 0xff54;
inline constexpr std::uint32_t kPageUp = 0xff55;
inline constexpr std::uint32_t kPageDown = 0xff56;
inline constexpr std::uint32_t kEnd = 0xff57;
inline constexpr std::uint32_t kF1 = 0xffbe;  // F1 to F12 follow in order
inline constexpr std::uint32_t kShiftL = 0xffe1;
inline constexpr std::uint32_t kControlL = 0xffe3;
inline constexpr std::uint32_t kAltL = 0xffe9;
inline constexpr std::uint32_t kSuperL = 0xffeb;
inline constexpr std::uint32_t kDelete = 0xffff;
inline constexpr std::uint32_t kSpace = 0x20;

// Printable ASCII has the keysym of its own code; the control characters that a keyboard
// produces map to their keys (carriage return and line feed to Return). Others have none.
constexpr std::optional<std::uint32_t> for_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return u;
  switch (u) {
    case '\r':
    case '\n':
      return kReturn;
    case '\t':
      return kTab;
    case '\b':
      return kBackSpace;
    case 0x1b:
      return kEscape;
    case 0x7f:
      return kDelete;
    default:
      return std::nullopt;
  }
}

}  // namespace quillon::platform::keysym
