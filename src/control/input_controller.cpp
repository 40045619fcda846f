#include "control/input_controller.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/log.h"
#include "control/input_keys.h"
#include "platform/clipboard.h"
#include "platform/input_injector.h"
#include "platform/keysyms.h"

namespace quillon {
namespace {

namespace ks = platform::keysym;
using platform::InputInjector;

// A wheel delta in lines: a third of it, but at least one line either way.
std::int32_t wheel_lines(std::int32_t delta) {
  if (delta >= 3 || delta <= -3) return delta / 3;
  return delta > 0 ? 1 : -1;
}

std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find('+');
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The key that gives one character in the current keyboard map, taken as it is: the key of
// "C" is the C key, with no Shift.
Result<std::uint32_t> character_key(InputInjector& injector, char c) {
  auto sym = ks::for_character(c);
  if (!sym || !injector.has_key(*sym))
    return err(fmt::format("no key gives the character U+{:04X}", static_cast<unsigned char>(c)));
  return *sym;
}

Status press_with_modifier(InputInjector& injector, std::uint32_t modifier, std::uint32_t key) {
  return injector.press_combination({modifier, key});
}

Status move_then(InputInjector& injector, std::int32_t x, std::int32_t y, const auto& button_step) {
  if (auto s = injector.move_to(x, y); !s) return s;
  return button_step();
}

Status perform(InputInjector& injector, const input::MouseMove& e) {
  return injector.move_to(e.x, e.y);
}

Status perform(InputInjector& injector, const input::MouseClick& e) {
  return move_then(injector, e.x, e.y, [&]() -> Status {
    const auto b = parse_mouse_button(e.button);
    if (auto s = injector.button(b, true); !s) return s;
    return injector.button(b, false);
  });
}

Status perform(InputInjector& injector, const input::MouseDown& e) {
  return move_then(injector, e.x, e.y,
                   [&] { return injector.button(parse_mouse_button(e.button), true); });
}

Status perform(InputInjector& injector, const input::MouseUp& e) {
  return move_then(injector, e.x, e.y,
                   [&] { return injector.button(parse_mouse_button(e.button), false); });
}

Status perform(InputInjector& injector, const input::MouseScroll& e) {
  log_out("[InputController] MouseScroll: delta_x={}, delta_y={}", e.delta_x, e.delta_y);
  if (e.delta_y != 0) {
    const std::int32_t lines = wheel_lines(e.delta_y);
    log_out("[InputController] Scrolling vertical: {} lines", lines);
    // A positive delta turns the wheel towards the user: the content moves down.
    if (auto s = injector.wheel(-lines, 0); !s) return s;
  }
  if (e.delta_x != 0) {
    const std::int32_t lines = wheel_lines(e.delta_x);
    log_out("[InputController] Scrolling horizontal: {} lines", lines);
    if (auto s = injector.wheel(0, lines); !s) return s;
  }
  return {};
}

Status perform(InputInjector& injector, const input::KeyPress& e) {
  const auto parts = split_plus(e.key);
  if (parts.size() != 2) {
    if (auto key = parse_key(e.key)) return injector.press_combination({*key});
    return {};
  }
  const auto modifier = parse_modifier(parts[0]);
  if (!modifier) return {};
  if (auto key = parse_key(parts[1])) return press_with_modifier(injector, *modifier, *key);
  if (parts[1].size() != 1) return {};
  // The key is found before the modifier goes down, so a character without a key leaves no
  // modifier held.
  auto key = character_key(injector, parts[1][0]);
  if (!key) return err(key.error());
  return press_with_modifier(injector, *modifier, *key);
}

Status perform(InputInjector& injector, const input::KeyType& e) {
  if (e.text.empty()) return {};
  const bool ascii = std::all_of(e.text.begin(), e.text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return injector.type_text(e.text);
  // Other text is pasted: the key map cannot type every character of every script. A NUL is
  // refused here too, as the typing of ASCII refuses it, rather than handed to the clipboard.
  if (e.text.find('\0') != std::string::npos) return err("the text contained a null byte");
  // The clipboard is ours once this returns (the server has answered who owns it), so the
  // paste can follow at once.
  if (auto s = platform::set_clipboard_text(e.text); !s) return s;
  auto v = character_key(injector, 'v');
  if (!v) return err(v.error());
  return press_with_modifier(injector, ks::kControlL, *v);
}

}  // namespace

void run_input_controller(InputReceiver rx) {
  std::unique_ptr<InputInjector> injector;
  while (auto event = rx.receive()) {
    // Opened on the first event, and again after a failure: the display may come later.
    if (!injector) {
      auto opened = platform::open_input_injector();
      if (!opened) {
        log_err("Input error: {}", opened.error());
        continue;
      }
      injector = std::move(*opened);
    }
    const Status s = std::visit([&](const auto& e) { return perform(*injector, e); }, *event);
    if (!s) log_err("Input error: {}", s.error());
  }
}

void handle_scroll(InputSender input_tx, std::string_view direction, std::int32_t amount) {
  // The one amount without a negative (the most negative) turns into the largest positive one.
  const std::int32_t negated = amount == std::numeric_limits<std::int32_t>::min()
                                   ? std::numeric_limits<std::int32_t>::max()
                                   : -amount;
  input::MouseScroll scroll;
  if (direction == "up") {
    scroll.delta_y = amount;
  } else if (direction == "down") {
    scroll.delta_y = negated;
  } else if (direction == "left") {
    scroll.delta_x = amount;
  } else if (direction == "right") {
    scroll.delta_x = negated;
  } else {
    log_err("Unknown scroll direction: {}", outside(direction));
    return;
  }
  input_tx.try_send(scroll);  // fails only when the controller is gone
}

}  // namespace quillon
