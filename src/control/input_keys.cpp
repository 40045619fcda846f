#include "control/input_keys.h"

#include <string>
#include <unordered_map>

#include "base/utf8.h"
#include "platform/keysyms.h"

namespace quillon {
namespace ks = platform::keysym;

platform::MouseButton parse_mouse_button(std::string_view name) {
  const std::string lower = unicode_lower(name);
  if (lower == "middle") return platform::MouseButton::kMiddle;
  if (lower == "right") return platform::MouseButton::kRight;
  return platform::MouseButton::kLeft;
}

std::optional<std::uint32_t> parse_key(std::string_view name) {
  // Never destroyed: the input thread reads it until the process ends, after main has returned.
  static const auto& keys = *new std::unordered_map<std::string, std::uint32_t>([] {
    // The arrows, Home, End, the page keys and Delete are the keys beside the keypad, not
    // the keypad's own.
    std::unordered_map<std::string, std::uint32_t> k = {{"up", ks::kUp},
                                                        {"down", ks::kDown},
                                                        {"left", ks::kLeft},
                                                        {"right", ks::kRight},
                                                        {"home", ks::kHome},
                                                        {"end", ks::kEnd},
                                                        {"pageup", ks::kPageUp},
                                                        {"pagedown", ks::kPageDown},
                                                        {"delete", ks::kDelete},
                                                        {"tab", ks::kTab},
                                                        {"esc", ks::kEscape},
                                                        {"escape", ks::kEscape},
                                                        {"enter", ks::kReturn},
                                                        {"return", ks::kReturn},
                                                        {"space", ks::kSpace},
                                                        {"backspace", ks::kBackSpace},
                                                        {"shift", ks::kShiftL},
                                                        {"ctrl", ks::kControlL},
                                                        {"control", ks::kControlL},
                                                        {"alt", ks::kAltL},
                                                        {"option", ks::kAltL},
                                                        {"cmd", ks::kSuperL},
                                                        {"command", ks::kSuperL},
                                                        {"meta", ks::kSuperL}};
    for (std::uint32_t i = 0; i < 12; ++i) k["f" + std::to_string(i + 1)] = ks::kF1 + i;
    return k;
  }());
  auto it = keys.find(unicode_lower(name));
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> parse_modifier(std::string_view name) {
  const std::string lower = unicode_lower(name);
  if (lower == "alt" || lower == "option") return ks::kAltL;
  if (lower == "ctrl" || lower == "control") return ks::kControlL;
  if (lower == "shift") return ks::kShiftL;
  if (lower == "cmd" || lower == "command" || lower == "meta") return ks::kSuperL;
  return std::nullopt;
}

}  // namespace quillon
