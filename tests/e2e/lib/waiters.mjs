// Waiting for an entry of a list that grows: what a phone received, the lines a program or an X
// client printed. Each wait looks from its own index on and ends when an entry matches, when the
// source has ended (if it says why), or when its time runs out.
import { patient } from './patience.mjs';

export class Waiters {
  #pending = [];

  // `items()` is the list to look through; `ended()` says why no more will come, or gives
  // nothing while more may.
  constructor(items, ended = () => null) {
    this.items = items;
    this.ended = ended;
  }

  // Resolves with the index of the first entry from `from` on that passes `match`. Rejects with
  // `failure(reason)`: reason is what `ended()` said, or null when the time ran out. The time is
  // `timeoutMs` stretched by the suite's patience.
  wait(match, { from = 0, timeoutMs, failure }) {
    return new Promise((resolve, reject) => {
      const w = { match, from, resolve, reject, failure };
      w.timer = setTimeout(() => {
        this.#pending = this.#pending.filter((x) => x !== w);
        reject(failure(null));
      }, patient(timeoutMs));
      this.#pending.push(w);
      this.check();
    });
  }

  // To be called whenever the list grew or the source ended.
  check() {
    const items = this.items();
    const ended = this.ended();
    this.#pending = this.#pending.filter((w) => {
      for (let i = w.from; i < items.length; i++) {
        if (!w.match(items[i])) continue;
        clearTimeout(w.timer);
        w.resolve(i);
        return false;
      }
      if (ended) {
        clearTimeout(w.timer);
        w.reject(w.failure(ended));
        return false;
      }
      return true;
    });
  }
}
