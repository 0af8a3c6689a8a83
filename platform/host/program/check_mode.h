// qvpatch --check: each target looked up once on the DISKETTEs, read as a
// run reads it, and what a run would do with it told on standard output,
// one line per file and per overlay member. Nothing is written or stamped.
#pragma once

// Runs the check over the DISKETTEs already set; returns the exit status:
// kExitPatched when a run would succeed, kExitStopped when it would fail.
int RunCheck();
