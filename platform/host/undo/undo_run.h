// qvpatch --undo=FILE: the bytes a run recorded in its undo file put back,
// the last record first, over the DISKETTEs the file names or, for a drive
// whose device is now named otherwise, those given on the command line
// (each recorded DISKETTE is the first given one of its volume: the same
// size, serial number and label; or, for a folder, the first given folder
// holding its files).
//
// Every record is first checked against the DISKETTEs, held for reading
// alone (undo_reader.h); only when all pass are they held again for
// writing, and checked again. Each record is then judged by what its place
// holds: its new bytes are put back to the old ones; its old bytes are
// already undone; a site holding some of each (a write cut part way) is
// put back whole; anything else has changed since the run, and then
// nothing of that DISKETTE is written. A folder's file gets its time
// before the run back, unless its time is not the one the run left it
// with (another program changed it since: its time is kept), and an undo
// cut between a file's bytes and its time is finished. One line per target
// tells what became of it; with check, what would, and nothing is written.
//
// The records are taken DISKETTE by DISKETTE, each the volume its records
// name, so that the DISKETTEs may later be asked for in turn.
#pragma once

// Returns the exit status: kExitPatched when every record is undone or
// was already, kExitStopped when one is not or an account line could not
// be written, kExitRefused when FILE is no undo file or a DISKETTE or a
// record is refused.
int RunUndo(const char* undoFile, bool check, const char* const* diskettes, int disketteCount);

// An interruption while RunUndo runs: the line that says what is undone
// and what is not, under cause ("SIGINT"); false when no undo runs. Safe in
// a signal handler: the line is made before each key awaited and after each
// diskette undone.
bool UndoInterrupted(const char* cause);
