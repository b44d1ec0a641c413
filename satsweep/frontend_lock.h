// SPDX-License-Identifier: MIT
// One blind scan per frontend: a run holds an flock(2) on
// /tmp/satsweep-frontendN.lock from before its start command until it
// exits, so the kernel releases it however the run ends.
#pragma once

inline constexpr int frontend_claimed = 0;
inline constexpr int frontend_busy = 1;
inline constexpr int frontend_claim_cancelled = 2;

// Waits `delay_ms` milliseconds, taking the frontend's lock as soon as it is
// free. Returns frontend_claimed when it was taken (or cannot be had at all:
// no usable lock file, which leaves the run unguarded as before),
// frontend_busy after reporting that another scan still holds it at the end
// of the wait, frontend_claim_cancelled when a signal cut the wait short.
int claim_frontend(int fe, long delay_ms);
