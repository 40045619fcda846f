// How much longer than a quiet machine needs a test waits before it gives up. A deadline is where
// a test stops waiting, never what it measures: a loaded machine (CI's may have 2 cores and other
// work beside) makes the suite slower, not red. QUILLON_TEST_PATIENCE sets the factor.
export const PATIENCE = Number(process.env.QUILLON_TEST_PATIENCE ?? 4);

// A deadline of `ms` on a quiet machine, stretched by the factor.
export const patient = (ms) => ms * PATIENCE;
