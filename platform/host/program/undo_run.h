// qvpatch --undo=FILE: the bytes a run recorded in its undo file put back,
// the last record first, over the DISKETTEs the file names or, for a drive
// whose device is now named otherwise, those given on the command line
// (each recorded DISKETTE is the first given one of its volume: the same
// size, serial number and label; or, for a folder, the first given folder
// holding its files).
//
// Every DISKETTE is opened, checked and locked as a run does before any
// byte is written. Each record is then checked against what its place
// holds: its new bytes are put back to the old ones; its old bytes are
// already undone; a site holding some of each (a write cut part way) is
// put back whole; anything else has changed since the run, and then
// nothing of that DISKETTE is written. One line per target tells what
// became of it; with check, what would, and nothing is written.
#pragma once

// Returns the exit status: kExitPatched when every record is undone or
// was already, kExitStopped when one is not, kExitRefused when FILE is no
// undo file or a DISKETTE is refused.
int RunUndo(const char* undoFile, bool check, const char* const* diskettes, int disketteCount);
